// Trajectories in the common text form of RGB-D benchmarks: one pose a line,
// "timestamp tx ty tz qx qy qz qw", '#' starting a comment.
#ifndef DEPTHCLOUD_TOOL_TRAJECTORY_READER_H
#define DEPTHCLOUD_TOOL_TRAJECTORY_READER_H

#include <string>
#include <vector>

#include "io/nearest_time.h"
#include "io/pose_reader.h"

namespace depthcloud::tool {

struct TimedPose {
  double time = 0.0;  // seconds
  RigidTransform pose;
};

// A frame is matched to the pose of nearest timestamp when that is at most
// this far from the frame's.
constexpr double kTrajectoryTolerance = kTimestampTolerance;

// Parses the text into poses sorted by time: t = (tx, ty, tz) multiplied by
// `translation_scale` and within the float range, q = (qx, qy, qz, qw) of
// squared norm within kRotationTolerance of 1 (normalized before use), all
// finite, no timestamp twice. Returns "" or "line N: REASON", `poses` then
// empty (io/README.md); never throws.
std::string read_trajectory_text(const std::string& text, double translation_scale, std::vector<TimedPose>& poses);
std::string read_trajectory_file(const std::string& path, double translation_scale, std::vector<TimedPose>& poses);

// The timestamp a frame's name holds: its pairing stem read whole as a
// decimal number ("1305031102.175304.png" -> 1305031102.175304). False
// when the stem is not one.
bool timestamp_of_stem(const std::string& stem, double& time);

// The pose nearest to `time`, or null when none is within the tolerance;
// `distance` receives how far the nearest one is (infinity when there is none).
const TimedPose* nearest_pose(const std::vector<TimedPose>& poses, double time, double& distance);

}  // namespace depthcloud::tool

#endif
