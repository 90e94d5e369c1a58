// `depthcloud fuse`: posed frames in, one world-frame cloud out.
#ifndef DEPTHCLOUD_TOOL_FUSE_COMMAND_H
#define DEPTHCLOUD_TOOL_FUSE_COMMAND_H

#include "options.h"

namespace depthcloud::tool {

// Runs the merge the options describe; returns the exit status.
int run_fuse(const ConvertOptions& options);

}  // namespace depthcloud::tool

#endif
