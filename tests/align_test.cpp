// DualCameraDataAlign through the shipped shared library.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "depthcloud.h"
#include "fixtures.h"
#include "reference.h"

namespace {

// Checks the in-place rigid transform of DualCameraDataAlign from several sides: points worked by
// hand, arguments it must refuse, whole clouds, a frame fresh from CvtDepthImg2PCLData, and
// coefficients stored inside the cloud itself. Because the call overwrites its input, the tests
// keep the expected values in a separate buffer. Results are compared by bits, not within a
// tolerance, so a differently rounded sum fails.
struct PointCase {
  const char* name;
  float R[9];
  float t[3];
  float in[3];
  float out[3];
};

// Small values that float holds exactly, so the bit comparison is fair. In the last case the input
// (1, 0, 0) selects the first column 1, 4, 7, and adding t gives 2, 5, 8; a column-major reading
// would give 2, 3, 4.
const PointCase kPointCases[] = {
    {"identity keeps the point", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, {1.5f, -2.25f, 700}, {1.5f, -2.25f, 700}},
    {"translation shifts", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, -5, 2}, {1, 2, 3}, {11, -3, 5}},
    {"invalid point becomes t", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, -5, 2}, {0, 0, 0}, {10, -5, 2}},
    {"quarter turn about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0}, {1, 2, 3}, {-2, 1, 3}},
    {"rotation is read row by row", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 1}, {1, 0, 0}, {2, 5, 8}},
};

TEST(Align, SinglePointExamples) {
  for (const PointCase& tc : kPointCases) {
    SCOPED_TRACE(tc.name);
    float p[3] = {tc.in[0], tc.in[1], tc.in[2]};
    DualCameraDataAlign(1, 1, tc.R, tc.t, p);
    EXPECT_TRUE(fixtures::same_bits({tc.out[0], tc.out[1], tc.out[2]}, p));
  }
}

TEST(Align, RefusalsLeaveTheBufferExactlyAsItWas) {
  const float R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const float t[3] = {1, 2, 3};
  struct Case {
    const char* name;
    int32_t width, height;
    bool null_R, null_t;
  } cases[] = {
      {"zero width", 0, 4, false, false},
      {"zero height", 4, 0, false, false},
      {"negative width", -4, 4, false, false},
      {"both negative", -4, -4, false, false},
      {"INT32_MIN", INT32_MIN, INT32_MIN, false, false},
      {"null rotation", 4, 4, true, false},
      {"null translation", 4, 4, false, true},
  };
  // Sixteen points fit the 4 x 4 cases, and also -4 x -4, whose product is a plausible 16: each
  // dimension's sign has to be checked, not just the product.
  const std::vector<float> original = fixtures::point_cloud(16, 3);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<float> points = original;
    DualCameraDataAlign(tc.width, tc.height, tc.null_R ? nullptr : R, tc.null_t ? nullptr : t, points.data());
    EXPECT_TRUE(fixtures::same_bits(original, points.data()));
  }
  // A null point buffer with a real size returns quietly.
  DualCameraDataAlign(640, 480, R, t, nullptr);
}

TEST(Align, WholeCloudsMatchTheReferenceBitForBit) {
  fixtures::expect_align_matches_reference(
      [](int width, int height, const fixtures::Transform& tf, float* points) {
        DualCameraDataAlign(width, height, tf.R, tf.t, points);
      },
      11);
}

TEST(Align, ConvertedFrameIsRewrittenEverywhere) {
  // With 97 columns, a kernel taking 8 pixels per step leaves one column per row to its scalar
  // tail.
  const int w = 97, h = 7;
  const std::vector<uint16_t> samples = fixtures::depth_frame(w, h, 21);
  const CameraIntrinsics camera = fixtures::cameras()[1];
  const fixtures::Transform tf = fixtures::transforms()[4];
  std::vector<float> points(3 * w * h);
  const DepthImage image = {w, h, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples.data()};
  ASSERT_EQ(CvtDepthImg2PCLData(&image, &camera, points.data()), DEPTHCLOUD_STATUS_OK);
  std::vector<float> expected = reference::convert(samples, w, h, camera);
  reference::align(expected, tf.R, tf.t);
  DualCameraDataAlign(w, h, tf.R, tf.t, points.data());
  EXPECT_TRUE(fixtures::same_bits(expected, points.data()));
  for (size_t i = 0; i < samples.size(); ++i) {
    // A depth outside 200..1500 converts to (0, 0, 0), so the rotation adds nothing and the point
    // must come out as t.
    if (samples[i] >= 200 && samples[i] <= 1500) continue;
    EXPECT_TRUE(fixtures::same_bits({tf.t[0], tf.t[1], tf.t[2]}, &points[3 * i])) << "pixel " << i;
  }
}

// The coefficients may live in the cloud itself (a caller keeping its pose in
// the first points): they are copied before the first point is written.
TEST(Align, RotationAndTranslationMayPointIntoTheCloud) {
  const int w = 37, h = 3;
  std::vector<float> cloud = fixtures::point_cloud(static_cast<size_t>(w) * h, 5);
  const fixtures::Transform tf = fixtures::transforms()[4];
  for (int i = 0; i < 9; ++i) cloud[static_cast<size_t>(i)] = tf.R[i];
  for (int i = 0; i < 3; ++i) cloud[static_cast<size_t>(60 + i)] = tf.t[i];  // a point a vector block away
  // Copied after the coefficients are planted, since the points holding them are transformed too.
  // The reference reads tf, which lies outside the cloud; reading R in place would pick up point
  // 0's new values from the second point on.
  std::vector<float> expected = cloud;
  reference::align(expected, tf.R, tf.t);
  DualCameraDataAlign(w, h, cloud.data(), cloud.data() + 60, cloud.data());
  EXPECT_TRUE(fixtures::same_bits(expected, cloud.data()));
}

}  // namespace
