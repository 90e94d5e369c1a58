// The row-copying PLY/PCD writers against the per-point writer they replace,
// byte for byte, on every format, mode and shape, and their tally against a
// plain fold over the valid points.
#include "io/cloud_writers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dt = depthcloud::tool;

namespace {

// Everything written to a FILE*, as bytes.
template <typename Write>
std::string written_by(Write write) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  write(f);
  std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(&bytes[0], 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

enum class Samples { none, all_valid, all_invalid, mixed, long_runs };

// A cloud whose points are random bit patterns (NaNs with payloads, -0,
// infinities, subnormals among them): the writers must copy bits, not values.
struct TestCloud {
  std::vector<float> points;
  std::vector<uint16_t> samples;
  std::vector<uint8_t> rgb, coloured;
  dt::CloudView view;

  TestCloud(int64_t width, int64_t height, Samples kind, bool colour, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t n = static_cast<size_t>(width * height);
    points.resize(3 * n);
    for (float& v : points) {
      const uint32_t bits = random();
      std::memcpy(&v, &bits, 4);
    }
    // Some plain coordinates too, so that the bounds see ordinary values.
    for (size_t i = 0; i < points.size(); i += 5) points[i] = static_cast<float>(random() % 2001) - 1000.0f;
    for (size_t i = 0; i < n && kind != Samples::none; ++i) {
      bool valid = true;
      if (kind == Samples::all_invalid) valid = false;
      if (kind == Samples::mixed) valid = random() % 3 != 0;
      if (kind == Samples::long_runs) valid = (i / 37) % 2 == 0;
      // The window's edges and just past them.
      const uint16_t in[] = {200, 201, 800, 1499, 1500};
      const uint16_t out[] = {0, 199, 1501, 65535};
      samples.push_back(valid ? in[random() % 5] : out[random() % 4]);
    }
    if (colour) {
      for (size_t i = 0; i < 3 * n; ++i) rgb.push_back(static_cast<uint8_t>(random()));
      for (size_t i = 0; i < n; ++i) coloured.push_back(random() % 4 != 0);
    }
    view.width = width;
    view.height = height;
    view.points = points.data();
    view.samples = samples.empty() ? nullptr : samples.data();
    view.rgb = colour ? rgb.data() : nullptr;
    view.coloured = colour ? coloured.data() : nullptr;
  }
};

// The tally from its definition: every valid sample counted, and the bounds
// folded over the valid points the writer keeps.
dt::CloudTally plain_tally(const dt::CloudView& cloud, dt::UncolouredPoints uncoloured) {
  dt::CloudTally tally;
  for (int64_t i = 0; i < cloud.width * cloud.height; ++i) {
    if (cloud.samples != nullptr && !dt::is_valid_sample(cloud.samples[i])) continue;
    ++tally.valid;
    if (cloud.rgb != nullptr && uncoloured == dt::UncolouredPoints::drop && cloud.coloured[i] == 0) continue;
    tally.include(cloud.points + 3 * i);
  }
  return tally;
}

std::string bits_of(const float* v) {
  std::string text;
  for (int a = 0; a < 3; ++a) {
    uint32_t bits = 0;
    std::memcpy(&bits, v + a, 4);
    text += std::to_string(bits) + " ";
  }
  return text;
}

void expect_same_tally(const dt::CloudTally& got, const dt::CloudTally& want, const std::string& what) {
  EXPECT_EQ(got.valid, want.valid) << what;
  EXPECT_EQ(bits_of(got.lo), bits_of(want.lo)) << what;
  EXPECT_EQ(bits_of(got.hi), bits_of(want.hi)) << what;
}

TEST(CloudWriters, RowCopiesWriteThePerPointWritersBytes) {
  struct Shape {
    int64_t width, height;
  };
  // One point, odd sizes, one row longer than a chunk, several chunks with a
  // ragged end, and an empty cloud.
  const Shape shapes[] = {{1, 1}, {3, 2}, {17, 5}, {20000, 1}, {211, 167}, {0, 4}};
  const Samples kinds[] = {Samples::none, Samples::all_valid, Samples::all_invalid, Samples::mixed, Samples::long_runs};
  const dt::InvalidPoints invalids[] = {dt::InvalidPoints::drop, dt::InvalidPoints::nan, dt::InvalidPoints::keep};
  const dt::UncolouredPoints uncoloureds[] = {dt::UncolouredPoints::keep, dt::UncolouredPoints::drop};
  uint32_t seed = 1;
  for (const Shape& shape : shapes) {
    for (const Samples kind : kinds) {
      for (const bool colour : {false, true}) {
        const TestCloud cloud(shape.width, shape.height, kind, colour, seed++);
        expect_same_tally(dt::tally_of(cloud.view), plain_tally(cloud.view, dt::UncolouredPoints::keep), "tally_of");
        for (const dt::CloudFormat format : {dt::CloudFormat::ply, dt::CloudFormat::pcd}) {
          for (const dt::InvalidPoints invalid : invalids) {
            for (const dt::UncolouredPoints uncoloured : uncoloureds) {
              const std::string what = std::to_string(shape.width) + "x" + std::to_string(shape.height) + " samples " +
                                       std::to_string(static_cast<int>(kind)) + " colour " + std::to_string(colour) +
                                       " format " + std::to_string(static_cast<int>(format)) + " invalid " +
                                       std::to_string(static_cast<int>(invalid)) + " uncoloured " +
                                       std::to_string(static_cast<int>(uncoloured));
              uint64_t want_count = 0;
              const std::string want = written_by([&](std::FILE* f) {
                want_count = dt::detail::write_binary_points_per_point(f, cloud.view, format, invalid, uncoloured);
              });
              const dt::CloudTally want_tally = plain_tally(cloud.view, uncoloured);

              dt::CloudTally tally;
              uint64_t count = 0;
              const std::string points = written_by([&](std::FILE* f) {
                count = dt::write_cloud_points(f, cloud.view, format, false, invalid, uncoloured, &tally);
              });
              EXPECT_EQ(count, want_count) << what;
              EXPECT_TRUE(points == want) << what;
              expect_same_tally(tally, want_tally, what + " (points)");

              // The whole file: the header with the count, then the same points
              // (text, which is not copied by rows, on the small clouds only).
              for (const bool ascii : {false, true}) {
                if (ascii && shape.width * shape.height > 1000) continue;
                const std::string header = written_by([&](std::FILE* f) {
                  dt::write_cloud_header(f, format, ascii, cloud.view.rgb != nullptr, shape.width, shape.height,
                                         want_count, false);
                });
                const std::string body = ascii ? written_by([&](std::FILE* f) {
                  dt::write_cloud_points(f, cloud.view, format, true, invalid, uncoloured);
                })
                                               : want;
                dt::CloudTally file_tally;
                const std::string file = written_by([&](std::FILE* f) {
                  count = dt::write_cloud(f, cloud.view, format, ascii, invalid, uncoloured, &file_tally);
                });
                EXPECT_EQ(count, want_count) << what << " ascii " << ascii;
                EXPECT_TRUE(file == header + body) << what << " ascii " << ascii;
                expect_same_tally(file_tally, want_tally, what + " (file)");
              }
            }
          }
        }
      }
    }
  }
}

TEST(CloudWriters, AsciiLinesAreThePointsTheHeaderCounts) {
  const TestCloud cloud(13, 7, Samples::mixed, true, 99);
  for (const dt::InvalidPoints invalid : {dt::InvalidPoints::drop, dt::InvalidPoints::nan}) {
    uint64_t count = 0;
    const std::string file = written_by([&](std::FILE* f) {
      count = dt::write_cloud(f, cloud.view, dt::CloudFormat::ply, true, invalid, dt::UncolouredPoints::drop);
    });
    const size_t body = file.find("end_header\n") + 11;
    size_t lines = 0;
    for (size_t i = body; i < file.size(); ++i) lines += file[i] == '\n';
    EXPECT_EQ(lines, count);
    EXPECT_NE(file.find("element vertex " + std::to_string(count) + "\n"), std::string::npos);
  }
}

// Frames' tallies merged in order give the bits of one fold over all their
// points, ties between -0 and +0 included.
TEST(CloudWriters, TalliesMergeAsOneFold) {
  const float points[][3] = {{0.0f, -0.0f, 5.0f}, {-0.0f, 0.0f, -5.0f}, {1.0f, -0.0f, 5.0f}, {-0.0f, 2.0f, 0.0f}};
  for (size_t split = 0; split <= 4; ++split) {
    dt::CloudTally first, second, whole;
    for (size_t i = 0; i < 4; ++i) (i < split ? first : second).include(points[i]);
    for (const auto& p : points) whole.include(p);
    first.add(second);
    EXPECT_EQ(bits_of(first.lo), bits_of(whole.lo)) << split;
    EXPECT_EQ(bits_of(first.hi), bits_of(whole.hi)) << split;
  }
}

}  // namespace
