// `depthcloud fuse`: posed frames in, one world-frame cloud out.
#ifndef DEPTHCLOUD_TOOL_FUSE_COMMAND_H
#define DEPTHCLOUD_TOOL_FUSE_COMMAND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "frames/fuse_frames.h"
#include "geometry/camera.h"

namespace depthcloud::tool {

// Runs the merge the command line describes; returns the exit status.
int run_fuse(const CommandLine& line);

// What a run for a caller other than the command did: the frames it had, the
// frames merged and the points written (both 0 unless the file was
// published), or the usage error of its line.
struct FuseOutcome {
  size_t frames = 0;
  size_t merged = 0;
  uint64_t points = 0;
  std::string usage;
};

// The same run with `camera` given instead of read (the line's camera
// options are not looked at), and the frames `jobs` when given instead of
// planned from the line. Its lines go where the command's go (a
// KeepLinesHere keeps them); returns the exit status the command would give.
int run_fuse_with_camera(const CommandLine& line, const Camera& camera, std::vector<FuseFrame>* jobs,
                         FuseOutcome& outcome);

}  // namespace depthcloud::tool

#endif
