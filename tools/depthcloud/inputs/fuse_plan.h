// Which frames a fuse merges, and where each one's pose and colour image come
// from: the pairing of a recorded sequence, for the command and the Python
// module alike.
#ifndef DEPTHCLOUD_TOOL_FUSE_PLAN_H
#define DEPTHCLOUD_TOOL_FUSE_PLAN_H

#include <vector>

#include "cli/options.h"
#include "frames/fuse_frames.h"
#include "geometry/camera.h"

namespace depthcloud::tool {

// The frames the line's inputs name (inputs/frame_list.h), each with its
// pose: STEM.pose.txt beside it or in --poses (there ScanNet's STEM.txt when
// no STEM.pose.txt exists), or with --trajectory the pose of the nearest
// timestamp; with --color, its colour image (frames/colour_matching.h). Also
// warns of a voxel edge too small to merge. Reports what stops the run and
// returns false; `listed_all` is false when a folder of frames could not be
// listed (the frames of the others still go on).
bool plan_fuse(const CommandLine& line, std::vector<FuseFrame>& jobs, bool& listed_all);

// After the frames' turns: the warnings of what they showed, a window that
// misses them and poses (without --pose-scale) or extrinsics too short for
// their depths. Without the memory for them, none: they must not cost the
// cloud.
void warn_of_fuse_units(const CommandLine& line, const Camera& camera, const std::vector<FuseFrame>& jobs,
                        const std::vector<FrameFacts>& facts) noexcept;
// Whether those warnings compare a translation with the frames' median depth
// (FuseOptions::valid_median): poses without --pose-scale, or extrinsics.
bool fuse_translations_are_checked(const CommandLine& line, const Camera& camera) noexcept;

}  // namespace depthcloud::tool

#endif
