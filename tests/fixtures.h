// Frames, shapes, cameras and transforms shared by the test suites.
#ifndef DEPTHCLOUD_TESTS_FIXTURES_H
#define DEPTHCLOUD_TESTS_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "depthcloud.h"
#include "float_bits.h"
#include "reference.h"

namespace fixtures {

struct Shape {
  int width;
  int height;
};

// Odd widths hit every vector tail; 1xN and Nx1 hit the degenerate loops.
inline std::vector<Shape> shapes() {
  std::vector<Shape> s = {{1, 1},  {1, 7},   {7, 1},   {2, 2},     {3, 5},      {5, 3},  {15, 2},
                          {16, 3}, {17, 4},  {31, 3},  {33, 5},    {63, 2},     {64, 3}, {65, 3},
                          {97, 7}, {1, 257}, {257, 1}, {640, 480}, {1920, 1080}};
  return s;
}

inline std::vector<CameraIntrinsics> cameras() {
  return {
      {570.3422, 319.5, 570.3422, 239.5},                                               // Kinect-class
      {615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062},  // real F200
      {525.0, 319.5, 525.0, 239.5},
      {1.0, 0.0, 1.0, 0.0},                                 // principal point at the corner
      {365.123456789012, -12.75, 0.3333333333333333, 1e4},  // odd values, cy beyond the frame
      {-600.5, 100.1, 480.25, -3.3},                        // a mirrored camera
      {1e-3, 0.5, 7e6, 0.5},                                // extreme focal lengths
  };
}

// Samples mixing every edge of the 200..1500 window with ordinary depths.
inline std::vector<uint16_t> depth_frame(int width, int height, uint32_t seed) {
  static const uint16_t edges[] = {0, 1, 199, 200, 201, 1499, 1500, 1501, 65535, 32768};
  std::mt19937 rng(seed);
  std::vector<uint16_t> d(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (auto& v : d) {
    const uint32_t pick = rng() % 4u;
    v = pick == 0   ? edges[rng() % (sizeof edges / sizeof edges[0])]
        : pick == 1 ? static_cast<uint16_t>(rng())
                    : static_cast<uint16_t>(200 + rng() % 1301u);
  }
  return d;
}

// A cloud with ordinary coordinates, zeros, signed zeros, tiny and huge values.
inline std::vector<float> point_cloud(size_t count, uint32_t seed) {
  static const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -3e38f, 1500.0f, 0.1f};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coord(-2000.0f, 2000.0f);
  std::vector<float> p(count * 3);
  for (auto& v : p) v = (rng() % 8u == 0) ? specials[rng() % 8u] : coord(rng);
  return p;
}

struct Transform {
  float R[9];
  float t[3];
};

inline std::vector<Transform> transforms() {
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  return {
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, -5, 2}},
      {{0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0}},
      {{c, -s, 0, s, c, 0, 0, 0, 1}, {25.7f, -0.733f, 4.27f}},
      // the real depth-to-colour extrinsics of an F200-class camera, in mm
      {{0.999997556f, 0.00112038769f, -0.00188242714f, -0.00110958668f, 0.999982953f, 0.00572911976f, 0.00188881392f,
        -0.0057270173f, 0.999981821f},
       {25.7000010f, -0.7332635f, 4.27287677f}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 1}},
  };
}

using ::first_difference;

inline ::testing::AssertionResult same_bits(const std::vector<float>& expected, const float* actual) {
  const long long i = first_difference(expected.data(), actual, expected.size());
  if (i < 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "float " << i << " (point " << i / 3 << ", component " << i % 3 << ") is "
                                       << actual[i] << ", expected " << expected[i];
}

// The whole table of shapes and cameras: `convert(samples, width, height,
// camera, points)` must write exactly the reference's floats, and nothing on
// either side of the frame (one canary float each side).
template <typename Convert>
void expect_convert_matches_reference(Convert convert, uint32_t seed) {
  constexpr float kCanary = 42.0f;
  for (const Shape& shape : shapes()) {
    const std::vector<uint16_t> samples = depth_frame(shape.width, shape.height, seed++);
    for (const CameraIntrinsics& k : cameras()) {
      SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height << " fx=" << k.fx);
      std::vector<float> buffer(samples.size() * 3 + 2, kCanary);
      convert(samples, shape.width, shape.height, k, buffer.data() + 1);
      EXPECT_TRUE(same_bits(reference::convert(samples, shape.width, shape.height, k), buffer.data() + 1));
      EXPECT_EQ(buffer.front(), kCanary);
      EXPECT_EQ(buffer.back(), kCanary);
    }
  }
}

// The same for the alignment: every shape, every transform, in place.
template <typename Align>
void expect_align_matches_reference(Align align, uint32_t seed) {
  constexpr float kCanary = 42.0f;
  for (const Shape& shape : shapes()) {
    const size_t count = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
    const std::vector<float> cloud = point_cloud(count, seed++);
    for (const Transform& tf : transforms()) {
      SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height << " t0=" << tf.t[0]);
      std::vector<float> expected = cloud;
      reference::align(expected, tf.R, tf.t);
      std::vector<float> buffer(cloud.size() + 2, kCanary);
      std::copy(cloud.begin(), cloud.end(), buffer.begin() + 1);
      align(shape.width, shape.height, tf, buffer.data() + 1);
      EXPECT_TRUE(same_bits(expected, buffer.data() + 1));
      EXPECT_EQ(buffer.front(), kCanary);
      EXPECT_EQ(buffer.back(), kCanary);
    }
  }
}

}  // namespace fixtures

#endif
