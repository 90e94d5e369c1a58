// `depthcloud convert`: frames in, clouds (and a preview) out.
#ifndef DEPTHCLOUD_TOOL_CONVERT_COMMAND_H
#define DEPTHCLOUD_TOOL_CONVERT_COMMAND_H

#include "cli/options.h"

namespace depthcloud::tool {

// Runs the conversion the command line describes; returns the exit status.
int run_convert(const CommandLine& line);

}  // namespace depthcloud::tool

#endif
