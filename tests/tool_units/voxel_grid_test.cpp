// The voxel grid against plain references written from its definition: the
// cube index (floor(x / size) in double, within [-2^20, 2^20)) on and next to
// faces and on hostile values, and whole merges of random frames on many
// threads (per-frame sums in pixel order, then over frames in frame order,
// cubes in the order they were first occupied), bit for bit.
#include "frames/voxel_grid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "frames/voxel_merge.h"

namespace dt = depthcloud::tool;

namespace {

// The definition, on its own: floor(x / size) in double, refused outside the
// keys' reach (NaN and infinities fail the comparisons).
bool reference_index(float x, double size, int64_t* i) {
  const double q = std::floor(static_cast<double>(x) / size);
  if (!(q >= -1048576.0 && q < 1048576.0)) return false;
  *i = static_cast<int64_t>(q);
  return true;
}

// Checks one coordinate on every axis (the others 0.5 * size, well inside a
// cube) against the reference, through key_of and key_by_division.
void expect_index(float x, double size) {
  const dt::CubeIndex index(size);
  for (int axis = 0; axis < 3; ++axis) {
    float p[3] = {0.0f, 0.0f, 0.0f};
    p[axis] = x;
    int64_t want[3] = {0, 0, 0};
    bool ok = true;
    for (int a = 0; a < 3; ++a) ok = reference_index(p[a], size, want + a) && ok;
    uint64_t fast = 0;
    uint64_t slow = 0;
    ASSERT_EQ(index.key_of(p, &fast), ok) << x << " / " << size;
    ASSERT_EQ(index.key_by_division(p, &slow), ok) << x << " / " << size;
    if (!ok) continue;
    int64_t got[3];
    dt::CubeIndex::unpack(fast, got);
    for (int a = 0; a < 3; ++a) ASSERT_EQ(got[a], want[a]) << std::hexfloat << x << " / " << size << " axis " << a;
    ASSERT_EQ(fast, slow);
  }
}

const double kSizes[] = {1.0, 2.0, 2.5, 3.0, 5.0, 49.0, 0.7, 0.1, 1.0 / 3.0, 7.3e-3, 1e-3, 0.3, 10.0, 1e3, 1e-6, 1e6,
                         // hostile: a subnormal edge (its reciprocal is infinite), the smallest normal
                         // one, and edges whose reciprocal is subnormal or which hold every float at 0
                         4.9406564584124654e-324, 2.2250738585072014e-308, 1e-300, 1e300, 1.7976931348623157e308,
                         std::ldexp(1.0, 1023), 3.4028234663852886e38, std::ldexp(1.0, -149)};

TEST(CubeIndex, OnAndNextToFacesEqualsTheDivision) {
  const int64_t cubes[] = {0,
                           1,
                           -1,
                           2,
                           -2,
                           7,
                           -7,
                           1000,
                           -1000,
                           123457,
                           -123457,
                           1048575,
                           -1048575,
                           1048576,
                           -1048576,
                           1048577,
                           -1048577,
                           1 << 25,
                           -(1 << 25),
                           int64_t{1} << 30,
                           -(int64_t{1} << 30)};
  for (const double size : kSizes) {
    for (const int64_t k : cubes) {
      // The face k * size as the float nearest it, and its neighbours some
      // ulps either side.
      const float face = static_cast<float>(static_cast<double>(k) * size);
      float up = face;
      float down = face;
      expect_index(face, size);
      for (int ulps = 0; ulps < 4; ++ulps) {
        up = std::nextafter(up, std::numeric_limits<float>::infinity());
        down = std::nextafter(down, -std::numeric_limits<float>::infinity());
        expect_index(up, size);
        expect_index(down, size);
      }
      // Half-way inside, where the reciprocal decides.
      expect_index(static_cast<float>((static_cast<double>(k) + 0.5) * size), size);
    }
  }
}

TEST(CubeIndex, HostileValuesEqualTheDivision) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f,
                          -0.0f,
                          std::numeric_limits<float>::denorm_min(),
                          -std::numeric_limits<float>::denorm_min(),
                          std::ldexp(1.0f, -127),
                          -std::ldexp(1.0f, -127),
                          std::numeric_limits<float>::min(),
                          -std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(),
                          inf,
                          -inf,
                          std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::signaling_NaN(),
                          1e20f,
                          -1e20f,
                          1048576.0f,
                          -1048576.0f,
                          1048575.9f,
                          -1048576.1f};
  for (const double size : kSizes) {
    for (const float x : values) expect_index(x, size);
  }
}

TEST(CubeIndex, RandomPointsNearFacesEqualTheDivision) {
  // Half the edges are m * 2^e with a small odd m, whose faces are floats
  // exactly (x / size an integer: where x * (1 / size) can fall just short,
  // 49 * fl(1 / 49) < 1); the others any double.
  std::mt19937_64 rng(24);
  std::uniform_real_distribution<double> log_size(-12.0, 12.0);
  std::uniform_int_distribution<int> odd(0, 511);
  std::uniform_int_distribution<int> exponent(-10, 10);
  std::uniform_int_distribution<int64_t> cube(-(int64_t{1} << 21), int64_t{1} << 21);
  std::uniform_int_distribution<int64_t> small_cube(-32768, 32768);
  std::uniform_int_distribution<int> ulps(-6, 6);
  for (int n = 0; n < 400000; ++n) {
    const bool exact = n % 2 == 0;
    const double size = exact ? std::ldexp(2 * odd(rng) + 1, exponent(rng)) : std::exp2(log_size(rng));
    float x = static_cast<float>(static_cast<double>(exact ? small_cube(rng) : cube(rng)) * size);
    for (int u = ulps(rng); u != 0; u += u > 0 ? -1 : 1) x = std::nextafter(x, u > 0 ? 1e38f : -1e38f);
    expect_index(x, size);
    if (HasFatalFailure()) return;
    if (exact) ulps(rng);
  }
}

TEST(CubeIndex, ReachesTwoToTheTwentyCubesEachWay) {
  // The last cubes held and the first refused, on each axis, and the keys of
  // the corners round trip.
  const dt::CubeIndex index(1.0);
  struct Case {
    float x;
    bool held;
  };
  const Case cases[] = {{-1048576.0f, true}, {1048575.5f, true}, {1048576.0f, false}, {-1048576.125f, false}};
  for (const Case& c : cases) {
    for (int axis = 0; axis < 3; ++axis) {
      float p[3] = {0.5f, 0.5f, 0.5f};
      p[axis] = c.x;
      uint64_t key = 0;
      EXPECT_EQ(index.key_of(p, &key), c.held) << c.x << " axis " << axis;
    }
  }
  const int64_t corners[][3] = {{-1048576, -1048576, -1048576}, {1048575, 1048575, 1048575}, {-1, 0, 1}};
  for (const auto& corner : corners) {
    int64_t back[3];
    dt::CubeIndex::unpack(dt::CubeIndex::pack(corner), back);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(back[a], corner[a]);
  }
}

// A frame: its points, samples (some outside the window) and colours.
struct Frame {
  int64_t w = 0, h = 0;
  std::vector<float> points;
  std::vector<uint16_t> samples;
  std::vector<uint8_t> rgb, coloured;
  dt::CloudView view(bool colour) const {
    dt::CloudView v;
    v.width = w;
    v.height = h;
    v.points = points.data();
    v.samples = samples.data();
    if (colour) {
      v.rgb = rgb.data();
      v.coloured = coloured.data();
    }
    return v;
  }
};

// Surfaces with noise: neighbours mostly share cubes, frames overlap, and
// the coordinates cross the origin.
std::vector<Frame> random_frames(std::mt19937_64& rng, size_t count) {
  std::vector<Frame> frames(count);
  std::uniform_int_distribution<int> side(1, 40);
  std::normal_distribution<float> noise(0.0f, 0.7f);
  std::uniform_int_distribution<int> sample(0, 1700);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t f = 0; f < count; ++f) {
    Frame& fr = frames[f];
    fr.w = side(rng);
    fr.h = side(rng);
    const float ox = noise(rng) * 10.0f, oy = noise(rng) * 10.0f;
    for (int64_t r = 0; r < fr.h; ++r) {
      for (int64_t c = 0; c < fr.w; ++c) {
        fr.points.insert(fr.points.end(), {ox + 0.9f * static_cast<float>(c - fr.w / 2) + 0.1f * noise(rng),
                                           oy + 0.9f * static_cast<float>(r - fr.h / 2), 3.0f + noise(rng)});
        fr.samples.push_back(static_cast<uint16_t>(sample(rng) < 200 ? sample(rng) / 10 : 200 + sample(rng) % 1301));
        const bool coloured = byte(rng) < 200;
        fr.coloured.push_back(coloured ? 1 : 0);
        for (int a = 0; a < 3; ++a) fr.rgb.push_back(static_cast<uint8_t>(coloured ? byte(rng) : 0));
      }
    }
  }
  return frames;
}

// The grid as defined, written plainly: per-frame sums in pixel order, added
// in frame order into cubes kept in order of first occupation.
struct Reference {
  struct Cube {
    double sum[3] = {0, 0, 0};
    uint64_t count = 0;
    uint64_t colour[3] = {0, 0, 0};
    uint64_t coloured = 0;
  };
  std::map<std::vector<int64_t>, size_t> index;
  std::vector<Cube> cubes;

  void add_frame(const Frame& fr, double size, bool colour, bool drop) {
    std::map<std::vector<int64_t>, size_t> frame_index;
    std::vector<std::vector<int64_t>> keys;
    std::vector<Cube> frame;
    for (size_t i = 0; i < fr.samples.size(); ++i) {
      if (fr.samples[i] < 200 || fr.samples[i] > 1500) continue;
      const bool has = colour && fr.coloured[i] != 0;
      if (colour && drop && !has) continue;
      std::vector<int64_t> key(3);
      for (int a = 0; a < 3; ++a) ASSERT_TRUE(reference_index(fr.points[3 * i + a], size, &key[a]));
      const auto at = frame_index.emplace(key, frame.size());
      if (at.second) {
        frame.emplace_back();
        keys.push_back(key);
      }
      Cube& c = frame[at.first->second];
      for (int a = 0; a < 3; ++a) c.sum[a] += static_cast<double>(fr.points[3 * i + a]);
      ++c.count;
      if (has) {
        for (int a = 0; a < 3; ++a) c.colour[a] += fr.rgb[3 * i + a];
        ++c.coloured;
      }
    }
    for (size_t n = 0; n < frame.size(); ++n) {
      const auto at = index.emplace(keys[n], cubes.size());
      if (at.second) cubes.emplace_back();
      Cube& c = cubes[at.first->second];
      for (int a = 0; a < 3; ++a) {
        c.sum[a] += frame[n].sum[a];
        c.colour[a] += frame[n].colour[a];
      }
      c.count += frame[n].count;
      c.coloured += frame[n].coloured;
    }
  }

  void centroids(bool colour, std::vector<float>& points, std::vector<uint8_t>& rgb) const {
    for (const Cube& c : cubes) {
      for (int a = 0; a < 3; ++a) {
        points.push_back(static_cast<float>(c.sum[a] / static_cast<double>(c.count)));
        rgb.push_back(!colour || c.coloured == 0 ? 0
                                                 : static_cast<uint8_t>((c.colour[a] + c.coloured / 2) / c.coloured));
      }
    }
  }
};

// Merges the frames on `threads` threads as fuse does (each thread takes the
// next frame, grids it into its own reused cubes and takes its turn);
// `left_out` frames take their turn without cubes.
std::vector<dt::MergedCubes::Outcome> merge_on_threads(dt::MergedCubes& grid, const std::vector<Frame>& frames,
                                                       double size, bool colour, bool drop, size_t threads,
                                                       const std::vector<bool>& left_out) {
  std::vector<dt::MergedCubes::Outcome> outcomes(frames.size());
  std::atomic<size_t> next{0};
  const dt::CubeIndex index(size);
  const auto work = [&] {
    dt::FrameCubes cubes;
    dt::MergeScratch scratch;
    for (size_t f = next++; f < frames.size(); f = next++) {
      const bool ok = cubes.grid(frames[f].view(colour), drop, index);
      outcomes[f] = grid.merge(f, ok && !left_out[f] ? &cubes : nullptr, scratch);
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return outcomes;
}

void expect_same_cloud(const dt::MergedCubes& grid, const Reference& reference, bool colour) {
  std::vector<float> points;
  std::vector<uint8_t> rgb;
  grid.centroids([&](const float* p, const uint8_t* c, size_t n) {
    points.insert(points.end(), p, p + 3 * n);
    rgb.insert(rgb.end(), c, c + 3 * n);
  });
  std::vector<float> want_points;
  std::vector<uint8_t> want_rgb;
  reference.centroids(colour, want_points, want_rgb);
  ASSERT_EQ(grid.size(), reference.cubes.size());
  ASSERT_EQ(points.size(), want_points.size());
  EXPECT_EQ(std::memcmp(points.data(), want_points.data(), points.size() * sizeof(float)), 0);
  EXPECT_EQ(rgb, want_rgb);
}

TEST(MergedCubes, EqualsThePlainGridBitForBitOnAnyThreadCount) {
  std::mt19937_64 rng(7);
  for (const double size : {0.35, 1.0, 2.5, 40.0}) {
    for (const bool colour : {false, true}) {
      for (const bool drop : {false, true}) {
        const std::vector<Frame> frames = random_frames(rng, 60);
        std::vector<bool> left_out(frames.size());
        for (size_t f = 0; f < frames.size(); ++f) left_out[f] = rng() % 7 == 0;
        Reference reference;
        for (size_t f = 0; f < frames.size(); ++f) {
          if (!left_out[f]) reference.add_frame(frames[f], size, colour, drop);
        }
        for (const size_t threads : {1, 2, 5, 16}) {
          dt::MergedCubes grid(frames.size(), colour);
          const auto outcomes = merge_on_threads(grid, frames, size, colour, drop, threads, left_out);
          for (size_t f = 0; f < frames.size(); ++f) {
            EXPECT_EQ(outcomes[f], left_out[f] ? dt::MergedCubes::Outcome::left_out : dt::MergedCubes::Outcome::merged);
          }
          expect_same_cloud(grid, reference, colour);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(MergedCubes, AFrameThatFindsAShardFullIsLeftOutWhole) {
  // Shards of at most 12 cubes: frames that would pass that somewhere are
  // refused everywhere, the ones that still fit afterwards are merged.
  std::mt19937_64 rng(3);
  const double size = 0.5;
  const std::vector<Frame> frames = random_frames(rng, 40);
  for (const size_t threads : {1, 4}) {
    dt::MergedCubes grid(frames.size(), true, 12);
    const auto outcomes = merge_on_threads(grid, frames, size, true, false, threads, std::vector<bool>(frames.size()));
    Reference reference;
    size_t refused = 0, merged = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
      if (outcomes[f] == dt::MergedCubes::Outcome::merged) {
        reference.add_frame(frames[f], size, true, false);
        ++merged;
      } else {
        EXPECT_EQ(outcomes[f], dt::MergedCubes::Outcome::too_many_cubes);
        ++refused;
      }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(merged, 0u);
    expect_same_cloud(grid, reference, true);
  }
}

TEST(FrameCubes, RefusesAFrameWithAPointOutOfReach) {
  Frame fr;
  fr.w = 2;
  fr.h = 1;
  fr.points = {1.0f, 1.0f, 1.0f, 3e7f, 1.0f, 1.0f};
  fr.samples = {1000, 1000};
  dt::FrameCubes cubes;
  EXPECT_FALSE(cubes.grid(fr.view(false), false, dt::CubeIndex(1.0)));
  fr.samples[1] = 0;  // an invalid point is never looked at
  ASSERT_TRUE(cubes.grid(fr.view(false), false, dt::CubeIndex(1.0)));
  EXPECT_EQ(cubes.size(), 1u);
}

}  // namespace
