// The cloud files the writers make, and what becomes of the points a frame
// cannot give.
#ifndef DEPTHCLOUD_TOOL_CLOUD_FORMAT_H
#define DEPTHCLOUD_TOOL_CLOUD_FORMAT_H

#include <string>

namespace depthcloud::tool {

enum class CloudFormat { ply, pcd };

// The format an output's extension names (".ply", ".pcd", as extension_of
// gives it, in lower case); false for any other.
bool cloud_format_of_extension(const std::string& extension, CloudFormat& format);
// ".ply" or ".pcd".
const char* extension_of_format(CloudFormat format);

// What happens to the points of samples outside the valid depth window.
enum class InvalidPoints {
  drop,  // left out (PLY only: a PCD stays organized)
  nan,   // written as NaN, NaN, NaN
  keep,  // written as computed: (0, 0, 0), or the translation after alignment
};

// What happens to valid points that got no colour (with a colour image).
enum class UncolouredPoints {
  keep,  // written with colour 0, 0, 0
  drop,  // left out (PLY only)
};

}  // namespace depthcloud::tool

#endif
