// `depthcloud convert`: frames in, clouds (and a preview) out.
#ifndef DEPTHCLOUD_TOOL_CONVERT_COMMAND_H
#define DEPTHCLOUD_TOOL_CONVERT_COMMAND_H

#include <string>
#include <vector>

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

// Appends the frames the inputs name, a folder standing for its frames
// sorted by name; with `skip_colour_images`, leaving out the colour images of
// a recorded sequence (names ending in .color or _color before the
// extension). Reports a folder that cannot be listed; false when one could not.
bool gather_frames(const std::vector<std::string>& inputs, bool skip_colour_images, std::vector<std::string>& frames);

}  // namespace depthcloud::tool

#endif
