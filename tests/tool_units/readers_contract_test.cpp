// The readers' one contract (tools/depthcloud/io/README.md): a refusal is one
// line, and the caller's value comes back reset, whatever it held before.
#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "io/camera_reader.h"
#include "io/colour_reader.h"
#include "io/depth_reader.h"
#include "io/pose_reader.h"
#include "io/trajectory_reader.h"

namespace dt = depthcloud::tool;

namespace {

// The readers return their reason as a string, and an empty one means the input was accepted, so
// the first check fails when bad input gets through.
void expect_one_line(const std::string& reason, const std::string& input) {
  EXPECT_FALSE(reason.empty()) << input;
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
}

// Four text readers share this table, so a new entry must be refused by the pose, trajectory,
// intrinsics and extrinsics readers alike. The 1e400 line has the eight numbers a trajectory line
// needs, so its count is right and only the value, beyond a double's range, can refuse it.
const char* const kBadText[] = {
    "",
    "1 2 3",
    "not numbers at all",
    "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 2\n",  // a pose whose last row is wrong
    "%YAML:1.0\nK: [ 1, 2 ]\n",
    "1e400 0 0 0 0 0 0 1\n",
    "\x01\x02\xff",
};

TEST(ReadersContract, RefusedPoseLeavesTheIdentity) {
  for (const char* text : kBadText) {
    // Start from values that differ from the identity, or a reader that never touched the pose
    // would pass.
    dt::RigidTransform pose;
    pose.translation[0] = 7.0;
    pose.rotation[1] = 0.5;
    expect_one_line(dt::read_pose_text(text, 1.0, pose), text);
    const dt::RigidTransform identity;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pose.rotation[i], identity.rotation[i]) << text;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pose.translation[i], 0.0) << text;
  }
}

TEST(ReadersContract, RefusedTrajectoryLeavesNoPose) {
  for (const char* text : kBadText) {
    std::vector<dt::TimedPose> poses(2);
    expect_one_line(dt::read_trajectory_text(text, 1.0, poses), text);
    EXPECT_TRUE(poses.empty()) << text;
  }
}

TEST(ReadersContract, RefusedCameraFilesLeaveEmptyRecords) {
  for (const char* text : kBadText) {
    dt::Intrinsics k;
    k.matrix.fx = 525.0;
    k.image_width = 640;
    expect_one_line(dt::read_intrinsics_text(text, k), text);
    EXPECT_EQ(k.matrix.fx, 0.0) << text;
    EXPECT_EQ(k.image_width, 0) << text;
    dt::Extrinsics e;
    e.translation[0] = 7.0f;
    expect_one_line(dt::read_extrinsics_text(text, e), text);
    EXPECT_EQ(e.translation[0], 0.0f) << text;
  }
}

TEST(ReadersContract, RefusedImagesAreReleased) {
  // The empty vector's data() may be null, so the readers also meet a null pointer with size 0.
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {0x89, 'P', 'N', 'G'}, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, std::vector<uint8_t>(64, 0xff)};
  for (const std::vector<uint8_t>& bytes : bad) {
    // Allocated beforehand, so empty() afterwards shows that the reader released it.
    cv::Mat depth(2, 2, CV_16UC1, cv::Scalar(1000));
    expect_one_line(dt::read_depth_buffer(bytes.data(), bytes.size(), depth), "depth");
    EXPECT_TRUE(depth.empty());
    cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    expect_one_line(dt::read_colour_buffer(bytes.data(), bytes.size(), bgr), "colour");
    EXPECT_TRUE(bgr.empty());
  }
}

TEST(ReadersContract, AcceptedPoseAndTrajectoryReadBackExactly) {
  dt::RigidTransform pose;
  // The scale multiplies the translation alone: +10 becomes 10000 and -0.5 becomes -500, while the
  // rotation stays as written. This rotation is not symmetric, so a transposed read would swap the
  // -1 and 1 and fail.
  ASSERT_EQ(dt::read_pose_text("0 -1 0 +10\n1 0 0 20\n0 0 1 -0.5\n0 0 0 1\n", 1000.0, pose), "");
  const double rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(pose.rotation[i], rotation[i]);
  EXPECT_EQ(pose.translation[0], 10000.0);
  EXPECT_EQ(pose.translation[2], -500.0);

  // The later time comes first in the text, so the z of 3 at index 1 shows that each pose moves
  // with its time.
  std::vector<dt::TimedPose> poses;
  ASSERT_EQ(
      dt::read_trajectory_text("# t tx ty tz qx qy qz qw\n2.5 1 2 3 0 0 0 1\n1.5\t0 0 0 0 0 0 1 # a\n", 1.0, poses),
      "");
  ASSERT_EQ(poses.size(), 2u);
  EXPECT_EQ(poses[0].time, 1.5);  // sorted by time
  EXPECT_EQ(poses[1].pose.translation[2], 3.0);
}

TEST(ReadersContract, TrajectoryLinesNameTheirLine) {
  std::vector<dt::TimedPose> poses;
  EXPECT_EQ(dt::read_trajectory_text("1 0 0 0 0 0 0 1\n\n2 0 0 0 0 0 0\n", 1.0, poses),
            "line 3: 7 numbers, 8 needed (timestamp tx ty tz qx qy qz qw)");
  // 3.5e38 fits a double but exceeds the largest float, about 3.4e38.
  EXPECT_EQ(dt::read_trajectory_text("1 3.5e38 0 0 0 0 0 1\n", 1.0, poses),
            "line 1: the translation has a value too large for a float");
}

}  // namespace
