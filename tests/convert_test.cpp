// CvtDepthImg2PCLData through the shipped shared library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "depthcloud.h"
#include "fixtures.h"
#include "reference.h"

namespace {

// Calls the conversion on hand-made and generated frames and checks the status, the floats written
// and the floats left alone. Small frames have results that can be worked out by hand, while whole
// frames are compared bit for bit with the reference through fixtures.h. Buffers are filled with
// this value where a test must tell an untouched float from a written one. It is exact in single
// precision and is not a depth that could come out of the valid window.
constexpr float kSentinel = -7777.25f;

// One call and its expected status. The null_ flags replace an argument with a null pointer
// whatever the other members say, so a row can break several rules at once and pin down which is
// judged first.
struct StatusCase {
  const char* name;
  bool null_image;
  int32_t pixel_format;
  int32_t width;
  int32_t height;
  bool null_samples;
  bool null_camera;
  bool null_points;
  // Written as a plain number, so a change in the value of a status constant fails the test.
  int32_t expected;
};

// Every refusal and every size of zero or below; the buffer must stay as it was.
const StatusCase kStatusCases[] = {
    {"null image", true, 2, 4, 4, false, false, false, 101},
    {"format 0", false, 0, 4, 4, false, false, false, 102},
    {"format 1", false, 1, 4, 4, false, false, false, 102},
    {"format 3", false, 3, 4, 4, false, false, false, 102},
    {"format -1", false, -1, 4, 4, false, false, false, 102},
    {"format 3 with everything null", false, 3, 640, 480, true, true, true, 102},
    {"format 0 with null samples", false, 0, 640, 480, true, false, false, 102},
    {"format 1 with null points", false, 1, 640, 480, false, false, true, 102},
    {"null camera", false, 2, 4, 4, false, true, false, 101},
    {"null samples", false, 2, 640, 480, true, false, false, 101},
    {"null points", false, 2, 640, 480, false, false, true, 101},
    {"zero width, all null", false, 2, 0, 480, true, false, true, 0},
    {"zero height, all null", false, 2, 640, 0, true, false, true, 0},
    {"negative width", false, 2, -3, 4, false, false, false, 0},
    {"negative height", false, 2, 4, -3, false, false, false, 0},
    {"both negative", false, 2, -4, -4, false, false, false, 0},
    {"negative width, null samples", false, 2, -3, 4, true, false, false, 101},
    {"both negative, null points", false, 2, -2, -2, false, false, true, 101},
    {"INT32_MIN sizes, null samples", false, 2, INT32_MIN, INT32_MIN, true, false, false, 101},
};

// The rows fix the order of the checks: a null image gives 101, then a wrong format 102, then a
// width or height of zero 0 even with null pointers. Null samples, camera or points come next with
// 101, and only after them does a negative size give 0.
TEST(Convert, StatusCodesLeaveTheBufferAsItWas) {
  const CameraIntrinsics camera = {570.3422, 319.5, 570.3422, 239.5};
  // Large enough for the biggest frame in the table, and 700 lies inside the valid window, so a
  // conversion that ran by mistake would show in the buffer.
  const std::vector<uint16_t> samples(640 * 480, 700);
  for (const StatusCase& tc : kStatusCases) {
    SCOPED_TRACE(tc.name);
    std::vector<float> points(640 * 480 * 3, kSentinel);
    const DepthImage image = {tc.width, tc.height, tc.pixel_format, tc.null_samples ? nullptr : samples.data()};
    const int32_t status = CvtDepthImg2PCLData(tc.null_image ? nullptr : &image, tc.null_camera ? nullptr : &camera,
                                               tc.null_points ? nullptr : points.data());
    EXPECT_EQ(status, tc.expected);
    // Compares the whole buffer, also when the call was given a null pointer in its place.
    EXPECT_TRUE(fixtures::same_bits(std::vector<float>(points.size(), kSentinel), points.data()));
  }
}

TEST(Convert, ValidWindowIncludesBothEnds) {
  const uint16_t samples[] = {0, 1, 199, 200, 201, 1499, 1500, 1501, 65535};
  const int n = static_cast<int>(sizeof samples / sizeof samples[0]);
  // In step with samples: only 200, 201, 1499 and 1500 are kept.
  const bool valid[] = {false, false, false, true, true, true, true, false, false};
  std::vector<float> points(3 * n, kSentinel);
  const DepthImage image = {n, 1, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples};
  const CameraIntrinsics camera = {500.0, 2.0, 500.0, 0.0};
  ASSERT_EQ(CvtDepthImg2PCLData(&image, &camera, points.data()), DEPTHCLOUD_STATUS_OK);
  for (int c = 0; c < n; ++c) {
    SCOPED_TRACE(samples[c]);
    if (valid[c]) {
      // The third component is the depth itself, unscaled.
      EXPECT_EQ(points[3 * c + 2], static_cast<float>(samples[c]));
    } else {
      // +0.0 exactly, not -0.0
      EXPECT_TRUE(fixtures::same_bits({0.0f, 0.0f, 0.0f}, &points[3 * c]));
    }
  }
}

// Column 0 gives (0 - 319.5) * 200 = -63900. Divided by 570.3422 rounded to float this is
// -112.0379944; divided by the double it is -112.038002.
TEST(Convert, FocalLengthIsRoundedToSingleBeforeDividing) {
  const uint16_t sample = 200;
  float point[3];
  const DepthImage image = {1, 1, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, &sample};
  const CameraIntrinsics camera = {570.3422, 319.5, 570.3422, 0.0};
  ASSERT_EQ(CvtDepthImg2PCLData(&image, &camera, point), DEPTHCLOUD_STATUS_OK);
  EXPECT_EQ(point[0], -112.0379944f);
  // What a divisor kept in double precision would give: one ulp away.
  const float with_double_divisor = static_cast<float>(-319.5 * 200.0 / 570.3422);
  EXPECT_EQ(with_double_divisor, -112.038002f);
  // Shows that the two ways differ for this input; if they agreed, the check above would prove
  // nothing about the rounding.
  EXPECT_NE(point[0], with_double_divisor);
}

// Worked by hand: depth 200 at row 0, column 1 gives x = 0.5 * 200 / 500 = 0.2 and y = -0.5 * 200
// / 400 = -0.25. Depths 0 and 1600 are outside the window and become zero points. The focal
// lengths differ, so swapped axes would show.
TEST(Convert, TwoByTwoFrame) {
  const uint16_t samples[] = {0, 200, 1500, 1600};
  std::vector<float> points(12, kSentinel);
  const DepthImage image = {2, 2, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples};
  const CameraIntrinsics camera = {500.0, 0.5, 400.0, 0.5};
  ASSERT_EQ(CvtDepthImg2PCLData(&image, &camera, points.data()), DEPTHCLOUD_STATUS_OK);
  const std::vector<float> expected = {0.0f,
                                       0.0f,
                                       0.0f,
                                       static_cast<float>(0.5 * 200.0 / 500.0),
                                       static_cast<float>(-0.5 * 200.0 / 400.0),
                                       200.0f,
                                       static_cast<float>(-0.5 * 1500.0 / 500.0),
                                       static_cast<float>(0.5 * 1500.0 / 400.0),
                                       1500.0f,
                                       0.0f,
                                       0.0f,
                                       0.0f};
  EXPECT_TRUE(fixtures::same_bits(expected, points.data()));
}

TEST(Convert, SignsFollowThePrincipalPoint) {
  const int w = 9, h = 7;
  const std::vector<uint16_t> samples(w * h, 1000);
  std::vector<float> points(3 * w * h);
  const DepthImage image = {w, h, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples.data()};
  // The centre falls on a whole pixel, so column 4 and row 3 give exactly zero. Column 0 gives -4
  // * 1000 / 600, about -6.67.
  const CameraIntrinsics camera = {600.0, 4.0, 600.0, 3.0};
  ASSERT_EQ(CvtDepthImg2PCLData(&image, &camera, points.data()), DEPTHCLOUD_STATUS_OK);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const float* p = &points[3 * (r * w + c)];
      EXPECT_EQ(p[0] < 0, c < 4) << r << "," << c;
      EXPECT_EQ(p[0] == 0, c == 4) << r << "," << c;
      EXPECT_EQ(p[1] < 0, r < 3) << r << "," << c;
      EXPECT_EQ(p[1] == 0, r == 3) << r << "," << c;
    }
  }
}

// Runs 19 shapes with 7 cameras each. The fixture hands over a pointer one float into its buffer,
// so out is not aligned for vectors and a write just outside the frame is caught.
TEST(Convert, WholeFramesMatchTheReferenceBitForBit) {
  fixtures::expect_convert_matches_reference(
      [](const std::vector<uint16_t>& samples, int width, int height, const CameraIntrinsics& k, float* out) {
        const DepthImage image = {width, height, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples.data()};
        EXPECT_EQ(CvtDepthImg2PCLData(&image, &k, out), DEPTHCLOUD_STATUS_OK);
      },
      1);
}

TEST(Convert, PointsReprojectOntoTheirPixels) {
  const int w = 64, h = 48;
  const std::vector<uint16_t> samples = fixtures::depth_frame(w, h, 99);
  const CameraIntrinsics camera = {525.0, 31.5, 520.0, 23.5};
  std::vector<float> points(3 * w * h);
  const DepthImage image = {w, h, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples.data()};
  ASSERT_EQ(CvtDepthImg2PCLData(&image, &camera, points.data()), DEPTHCLOUD_STATUS_OK);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const float* p = &points[3 * (r * w + c)];
      // A rejected sample has depth zero and no projection; dividing by it would give NaN.
      if (p[2] == 0.0f) continue;
      // Inverts the conversion, u = x * fx / z + cx, without the reference, so an error shared by
      // library and reference would still show. The tolerance, a thousandth of a pixel, leaves
      // room for float rounding.
      EXPECT_NEAR(p[0] * camera.fx / p[2] + camera.cx, c, 1e-3);
      EXPECT_NEAR(p[1] * camera.fy / p[2] + camera.cy, r, 1e-3);
    }
  }
}

TEST(Convert, RepeatedCallsGiveTheSameBitsAndWorkAfterAFailure) {
  const int w = 33, h = 5;
  const std::vector<uint16_t> samples = fixtures::depth_frame(w, h, 5);
  const CameraIntrinsics camera = fixtures::cameras()[1];
  const DepthImage image = {w, h, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples.data()};
  const DepthImage broken = {w, h, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, nullptr};
  std::vector<float> first(3 * w * h), second(3 * w * h);
  ASSERT_EQ(CvtDepthImg2PCLData(&image, &camera, first.data()), DEPTHCLOUD_STATUS_OK);
  // The refused call sits between two good ones, so state left behind by a failure would change
  // the bits of the second result.
  ASSERT_EQ(CvtDepthImg2PCLData(&broken, &camera, second.data()), DEPTHCLOUD_STATUS_FAILED);
  ASSERT_EQ(CvtDepthImg2PCLData(&image, &camera, second.data()), DEPTHCLOUD_STATUS_OK);
  EXPECT_TRUE(fixtures::same_bits(first, second.data()));
}

}  // namespace
