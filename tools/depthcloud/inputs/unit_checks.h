// Likely unit mistakes and a window that misses the scene, each said at most
// once per run, with the fix. None of them changes what is written, and none
// throws: a warning without the memory to say it is left out.
#ifndef DEPTHCLOUD_TOOL_UNIT_CHECKS_H
#define DEPTHCLOUD_TOOL_UNIT_CHECKS_H

#include <string>
#include <vector>

#include "cli/options.h"
#include "frames/depth_shares.h"
#include "geometry/camera.h"
#include "geometry/rigid_transform.h"

namespace depthcloud::tool {

// A translation is implausibly short for a moving camera or a rig of two
// cameras when it is under this share of the frames' median depth: poses or
// extrinsics in metres taken as millimetres are 1000 times too short, and
// a camera that really moves less than this over a whole run is all but still.
constexpr double kTinyTranslationShare = 1e-2;

// The frames' median depth: the lower median, over the converted frames
// with valid samples, of each frame's median valid sample (frames counted
// without it are left out); 0 when none.
double median_depth(const std::vector<DepthShares>& frames) noexcept;

// When most non-zero samples of a frame lie outside the depth window: the
// first such frame (in input order) with its shares, and how many others.
void warn_of_depth_window(const std::vector<DepthShares>& shares, const std::vector<std::string>& frames) noexcept;

// |t|, in double.
double translation_length(const RigidTransform& t) noexcept;

// True when the largest translation is not zero (identity and rotation-only
// transforms are no evidence) and under kTinyTranslationShare of `depth`.
bool translation_looks_tiny(double largest, double depth) noexcept;

// The warnings for translations that look tiny: of the poses, naming the
// file of the largest (or the trajectory), and of the extrinsics.
void warn_of_tiny_poses(const std::string& file, double largest, double depth) noexcept;
// The extrinsics' warning, unless there are none or --extrinsics-scale was given.
void warn_of_tiny_extrinsics(const CommandLine& line, const Camera& camera, double depth) noexcept;

// Whether the extrinsics are checked against the median depth: only when
// there are some and --extrinsics-scale was not given (a run that gives it
// need not find each frame's median).
bool extrinsics_are_checked(const CommandLine& line, const Camera& camera) noexcept;

// --voxel under one unit of the samples, where hardly two points share a cube.
void warn_of_small_voxel(double voxel) noexcept;

}  // namespace depthcloud::tool

#endif
