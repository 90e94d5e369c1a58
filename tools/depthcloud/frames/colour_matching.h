// Which colour image goes with which depth frame.
#ifndef DEPTHCLOUD_TOOL_COLOUR_MATCHING_H
#define DEPTHCLOUD_TOOL_COLOUR_MATCHING_H

#include <string>
#include <vector>

#include "frames/frame_job.h"

namespace depthcloud::tool {

// The name both files share: the file name without its extension and without
// a trailing ".depth" or "_depth" (a depth frame) or ".color" or "_color" (a
// colour image): frame-7.depth.png and frame-7.color.jpg both give "frame-7".
std::string pairing_stem(const std::string& path, bool depth);

// Gives every job its colour image: `colour` itself when it is a file, else
// the one image of that folder (.png, .jpg, .jpeg, .tif, .tiff) with the
// frame's pairing stem, else, for a frame whose stem is a timestamp, the
// image of nearest timestamp within kTimestampTolerance (the earlier on a
// tie; TUM's depth/ and rgb/ never share a name); a frame with none or
// several gets `colour_error` instead. Returns "" or the reason the folder
// cannot be read.
std::string match_colour_images(const std::string& colour, std::vector<FrameJob>& jobs);

}  // namespace depthcloud::tool

#endif
