// The parts fuse is built from (the voxel grid has voxel_grid_test.cpp): the
// nearest pose of a trajectory, and the stem that pairs a frame with its
// colour image and pose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frames/colour_matching.h"
#include "io/trajectory_reader.h"

namespace dt = depthcloud::tool;

namespace {

TEST(NearestPose, TakesTheClosestWithinTheToleranceAndTheEarlierOnATie) {
  std::vector<dt::TimedPose> poses(3);
  poses[0].time = 1.0;
  poses[1].time = 1.02;
  poses[2].time = 2.0;
  struct Case {
    double time;
    int index;  // -1: none
  };
  const Case cases[] = {{1.0, 0}, {1.009, 0}, {1.011, 1}, {1.03, 1}, {1.05, -1}, {0.97, -1}, {2.0199, 2}, {9.0, -1}};
  for (const Case& c : cases) {
    double distance = -1.0;
    const dt::TimedPose* found = dt::nearest_pose(poses, c.time, distance);
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - poses.data()), c.index) << c.time;
    EXPECT_GE(distance, 0.0) << c.time;
  }
  poses[1].time = 1.03125;  // 1.015625 lies exactly half-way: the tie goes to the earlier pose
  double distance = 0.0;
  EXPECT_EQ(dt::nearest_pose(poses, 1.015625, distance), &poses[0]);
  EXPECT_EQ(dt::nearest_pose({}, 1.0, distance), nullptr);
  EXPECT_TRUE(std::isinf(distance));
}

TEST(PairingStem, StripsTheRoleSuffixOfItsSideOnly) {
  struct Case {
    const char* path;
    bool depth;
    const char* stem;
  };
  const Case cases[] = {
      {"seq/frame-000015.depth.png", true, "frame-000015"},
      {"frame-7_depth.tiff", true, "frame-7"},
      {"frame-7.color.jpg", false, "frame-7"},
      {"a/b/frame-7_color.PNG", false, "frame-7"},
      {"frame-7.depth.png", false, "frame-7.depth"},  // a depth suffix is not a colour one
      {"frame-7.color.png", true, "frame-7.color"},
      {".depth.png", true, ".depth"},  // nothing would be left
      {"1305031102.175304.png", true, "1305031102.175304"},
  };
  for (const Case& c : cases) EXPECT_EQ(dt::pairing_stem(c.path, c.depth), c.stem) << c.path;
}

}  // namespace
