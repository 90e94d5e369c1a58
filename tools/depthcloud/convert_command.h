// `depthcloud convert`: frames in, clouds (and a preview) out.
#ifndef DEPTHCLOUD_TOOL_CONVERT_COMMAND_H
#define DEPTHCLOUD_TOOL_CONVERT_COMMAND_H

#include <string>

#include "convert_frame.h"
#include "options.h"

namespace depthcloud::tool {

// Runs the conversion the options describe; returns the exit status.
int run_convert(const ConvertOptions& options);

// Prints "depthcloud: FILE: REASON"; returns kExitFailed.
int file_error(const std::string& file, const std::string& reason);

// The camera from the command line or its files (intrinsics, extrinsics,
// colour camera); reports a bad file itself.
bool load_camera(const ConvertOptions& options, Camera& camera);

}  // namespace depthcloud::tool

#endif
