// `depthcloud fuse`: posed frames in, one world-frame cloud out.
#ifndef DEPTHCLOUD_TOOL_FUSE_COMMAND_H
#define DEPTHCLOUD_TOOL_FUSE_COMMAND_H

#include "cli/options.h"

namespace depthcloud::tool {

// Runs the merge the command line describes; returns the exit status.
int run_fuse(const CommandLine& line);

}  // namespace depthcloud::tool

#endif
