// Writes the golden vector file (layout in golden_vectors.h) from the library
// as built, after checking every output against the plain reference. Run it
// only when the outputs are meant to change:
//   build/release/tests/golden/depthcloud_make_golden tests/golden/vectors.bin
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "depthcloud.h"
#include "reference.h"

namespace {

// splitmix64: fixed and portable, unlike the standard distributions.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

struct Case {
  int32_t width;
  int32_t height;
  int32_t pixel_format;
  CameraIntrinsics camera;
  float rotation[9];
  float translation[3];
  std::vector<uint16_t> samples;
};

// Every edge of the 200..1500 window, ordinary depths and any 16-bit value.
std::vector<uint16_t> mixed_frame(int32_t width, int32_t height, Random& rng) {
  static const uint16_t edges[] = {0, 1, 199, 200, 201, 1499, 1500, 1501, 32768, 65535};
  std::vector<uint16_t> d(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (auto& v : d) {
    const uint32_t pick = rng.below(4);
    v = pick == 0   ? edges[rng.below(10)]
        : pick == 1 ? static_cast<uint16_t>(rng.next())
                    : static_cast<uint16_t>(200 + rng.below(1301));
  }
  return d;
}

// A camera-like scene: a slanted wall, a ball in front of it, dropouts.
std::vector<uint16_t> scene_frame(int32_t width, int32_t height, Random& rng) {
  std::vector<uint16_t> d(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      double z = 1700.0 - 6.0 * c + 2.0 * r;
      const double dx = c - width * 0.45, dy = r - height * 0.55, radius = height * 0.3;
      if (dx * dx + dy * dy < radius * radius) z = 520.0 - std::sqrt(radius * radius - dx * dx - dy * dy) * 3.0;
      if (rng.below(9) == 0) z = 0.0;
      d[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)] =
          static_cast<uint16_t>(z < 0.0 ? 0.0 : z);
    }
  }
  return d;
}

std::vector<Case> make_cases() {
  const CameraIntrinsics cameras[] = {
      {570.3422, 319.5, 570.3422, 239.5},
      {615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062},
      {525.0, 319.5, 525.0, 239.5},
      {1.0, 0.0, 1.0, 0.0},
      {365.123456789012, -12.75, 0.3333333333333333, 1e4},
      {-600.5, 100.1, 480.25, -3.3},
      {1e-3, 0.5, 7e6, 0.5},
  };
  const float c = 0.955336489f, s = 0.295520207f;  // cos and sin of 0.3
  const float transforms[][12] = {
      {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
      {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, -5, 2},
      {0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0},
      {c, -s, 0, s, c, 0, 0, 0, 1, 25.7f, -0.733f, 4.27f},
      {0.999997556f, 0.00112038769f, -0.00188242714f, -0.00110958668f, 0.999982953f, 0.00572911976f, 0.00188881392f,
       -0.0057270173f, 0.999981821f, 25.7000010f, -0.7332635f, 4.27287677f},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 1},
  };
  // Odd widths hit every vector tail; 1xN and Nx1 the degenerate loops.
  const int32_t shapes[][2] = {{1, 1},  {1, 7},  {7, 1},  {3, 5},  {15, 2}, {16, 3},  {17, 4},
                               {31, 3}, {33, 5}, {63, 2}, {65, 3}, {97, 7}, {1, 257}, {257, 1}};
  const size_t n_cameras = sizeof cameras / sizeof cameras[0];
  const size_t n_transforms = sizeof transforms / sizeof transforms[0];

  Random rng{20261222};
  std::vector<Case> cases;
  auto add = [&](int32_t w, int32_t h, int32_t format, size_t k, size_t t, std::vector<uint16_t> samples) {
    Case one{w, h, format, cameras[k % n_cameras], {}, {}, std::move(samples)};
    std::memcpy(one.rotation, transforms[t % n_transforms], sizeof one.rotation);
    std::memcpy(one.translation, transforms[t % n_transforms] + 9, sizeof one.translation);
    cases.push_back(std::move(one));
  };
  // The 2x2 frame with one sample below and one above the window.
  add(2, 2, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, 0, 1, {0, 200, 1500, 1600});
  size_t i = 0;
  for (const auto& shape : shapes) {
    add(shape[0], shape[1], DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, i, i, mixed_frame(shape[0], shape[1], rng));
    ++i;
  }
  // Every camera and every transform on one odd-width frame.
  for (size_t k = 0; k < n_cameras; ++k) add(37, 9, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, k, k + 2, mixed_frame(37, 9, rng));
  for (size_t t = 0; t < n_transforms; ++t) add(37, 9, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, 1, t, mixed_frame(37, 9, rng));
  // A quarter-VGA scene through the real camera and its real extrinsics.
  add(160, 120, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, 1, 4, scene_frame(160, 120, rng));
  // Refused frames: the buffer keeps its fill; no pixel: nothing written.
  add(3, 2, 3, 0, 1, mixed_frame(3, 2, rng));
  add(0, 5, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, 0, 1, {});
  return cases;
}

template <typename T>
void put(std::FILE* f, const T* data, size_t count) {
  if (count != 0 && std::fwrite(data, sizeof(T), count, f) != count) throw 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  const uint32_t probe = 1;
  if (*reinterpret_cast<const unsigned char*>(&probe) != 1) {
    std::fprintf(stderr, "the golden file is little-endian: generate it on a little-endian host\n");
    return 2;
  }
  const std::vector<Case> cases = make_cases();
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  put(f, "DCGOLD01", 8);
  const uint32_t count = static_cast<uint32_t>(cases.size());
  put(f, &count, 1);
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& one = cases[n];
    const size_t floats = static_cast<size_t>(one.width) * static_cast<size_t>(one.height) * 3u;
    const DepthImage image{one.width, one.height, one.pixel_format, one.samples.data()};
    std::vector<float> cloud(floats);
    std::memset(cloud.data(), 0xA5, floats * sizeof(float));  // the fill golden_vectors.h uses
    const int32_t status = CvtDepthImg2PCLData(&image, &one.camera, cloud.data());

    // The library must equal the plain reference before its output is trusted.
    std::vector<float> want = cloud;
    if (one.pixel_format == DEPTHCLOUD_PIXEL_FORMAT_DEPTH16)
      want = reference::convert(one.samples, one.width, one.height, one.camera);
    std::vector<float> aligned = cloud;
    DualCameraDataAlign(one.width, one.height, one.rotation, one.translation, aligned.data());
    std::vector<float> want_aligned = want;
    reference::align(want_aligned, one.rotation, one.translation);
    const int32_t want_status =
        one.pixel_format == DEPTHCLOUD_PIXEL_FORMAT_DEPTH16 ? DEPTHCLOUD_STATUS_OK : DEPTHCLOUD_STATUS_BAD_PIXEL_FORMAT;
    if (status != want_status || std::memcmp(cloud.data(), want.data(), floats * sizeof(float)) != 0 ||
        std::memcmp(aligned.data(), want_aligned.data(), floats * sizeof(float)) != 0) {
      std::fprintf(stderr, "case %zu (%dx%d): the library differs from the reference\n", n, one.width, one.height);
      std::fclose(f);
      std::remove(argv[1]);
      return 1;
    }

    const int32_t head[4] = {one.width, one.height, one.pixel_format, status};
    put(f, head, 4);
    put(f, &one.camera, 1);
    put(f, one.rotation, 9);
    put(f, one.translation, 3);
    put(f, one.samples.data(), one.samples.size());
    put(f, cloud.data(), floats);
    put(f, aligned.data(), floats);
  }
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%s: %u cases\n", argv[1], count);
  return 0;
}
