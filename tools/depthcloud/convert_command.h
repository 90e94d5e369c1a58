// `depthcloud convert`: frames in, clouds (and a preview) out.
#ifndef DEPTHCLOUD_TOOL_CONVERT_COMMAND_H
#define DEPTHCLOUD_TOOL_CONVERT_COMMAND_H

#include "options.h"

namespace depthcloud::tool {

// Runs the conversion the options describe; returns the exit status.
int run_convert(const ConvertOptions& options);

}  // namespace depthcloud::tool

#endif
