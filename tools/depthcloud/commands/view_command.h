// `depthcloud view`: clouds already written in, one interactive page out.
#ifndef DEPTHCLOUD_TOOL_VIEW_COMMAND_H
#define DEPTHCLOUD_TOOL_VIEW_COMMAND_H

#include "cli/options.h"

namespace depthcloud::tool {

// Reads the clouds the command line names and writes their page; returns the
// exit status.
int run_view(const CommandLine& line);

}  // namespace depthcloud::tool

#endif
