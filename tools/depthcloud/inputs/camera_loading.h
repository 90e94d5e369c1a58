// The run's cameras, from the command line or the files it names.
#ifndef DEPTHCLOUD_TOOL_CAMERA_LOADING_H
#define DEPTHCLOUD_TOOL_CAMERA_LOADING_H

#include "cli/options.h"
#include "geometry/camera.h"

namespace depthcloud::tool {

// The camera from the command line or its files (intrinsics, extrinsics,
// colour camera); reports a bad file itself, and warns of distortion
// coefficients, which neither the conversion nor the colour projection applies.
bool load_camera(const CommandLine& line, Camera& camera);

}  // namespace depthcloud::tool

#endif
