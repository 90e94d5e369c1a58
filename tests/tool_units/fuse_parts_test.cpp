// The parts fuse is built from: the voxel grid, the nearest pose of a
// trajectory, and the stem that pairs a frame with its colour image and pose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frames/colour_matching.h"
#include "frames/voxel_grid.h"
#include "io/trajectory_reader.h"

namespace dt = depthcloud::tool;

namespace {

TEST(VoxelGrid, CubeOfAPointFloorsEachCoordinate) {
  struct Case {
    float p[3];
    double size;
    int64_t cube[3];
  };
  const Case cases[] = {
      {{0.0f, 9.99f, 10.0f}, 10.0, {0, 0, 1}},          // the lower face belongs to the cube
      {{-0.001f, -10.0f, -10.5f}, 10.0, {-1, -1, -2}},  // negatives round down, not to zero
      {{2.5f, 7.5f, -2.5f}, 2.5, {1, 3, -1}},
  };
  for (const Case& c : cases) {
    int64_t cube[3] = {99, 99, 99};
    ASSERT_TRUE(dt::VoxelGrid::cube_of(c.p, c.size, cube));
    for (int a = 0; a < 3; ++a) EXPECT_EQ(cube[a], c.cube[a]) << c.p[a] << " / " << c.size;
  }
}

TEST(VoxelGrid, CubeOfRefusesWhatNoCubeHolds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float points[][3] = {{nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}, {3e38f, 0, 0}};
  for (const auto& p : points) {
    int64_t cube[3];
    EXPECT_FALSE(dt::VoxelGrid::cube_of(p, 1e-6, cube)) << p[0] << " " << p[1] << " " << p[2];
  }
}

// x, y, z and a colour value c: rgb (c, 0, 255), or none when c < 0.
dt::VoxelGrid grid_of(const std::vector<std::vector<float>>& points, double size) {
  dt::VoxelGrid grid;
  for (const std::vector<float>& p : points) {
    int64_t cube[3];
    EXPECT_TRUE(dt::VoxelGrid::cube_of(p.data(), size, cube));
    const bool coloured = p[3] >= 0;
    const uint8_t rgb[3] = {static_cast<uint8_t>(coloured ? p[3] : 0), 0, 255};
    grid.add(cube, p.data(), coloured ? rgb : nullptr);
  }
  return grid;
}

TEST(VoxelGrid, MergesFramesInFrameOrderWithCubesInOrderOfTheirFirstPoint) {
  dt::VoxelGrid grid;
  grid.merge(grid_of({{1.0f, 1.0f, 1.0f, 1}, {25.0f, 0.0f, 0.0f, 25}, {2.0f, 1.0f, 1.0f, -1}}, 10.0));
  grid.merge(grid_of({{-5.0f, 3.0f, 3.0f, 9}, {3.0f, 4.0f, 2.0f, 3}, {0.1f, 0.2f, 0.3f, 0}}, 10.0));
  std::vector<float> points;
  std::vector<uint8_t> rgb;
  grid.centroids(points, rgb);
  ASSERT_EQ(grid.size(), 3u);
  // (0,0,0) and (2,0,0) from the first frame, then (-1,0,0) from the second.
  EXPECT_EQ(points[0], static_cast<float>((3.0 + (3.0 + static_cast<double>(0.1f))) / 4.0));  // per frame, then over
  EXPECT_EQ(points[3], 25.0f);
  EXPECT_EQ(points[6], -5.0f);
  // The mean colour of the coloured points only, rounded half up: (1 + 3 + 0) / 3.
  EXPECT_EQ(rgb[0], 1);
  EXPECT_EQ(rgb[2], 255);
  EXPECT_EQ(rgb[6], 9);
}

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
