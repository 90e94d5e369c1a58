// Camera poses: one 4x4 camera-to-world matrix per frame, as text.
#ifndef DEPTHCLOUD_TOOL_POSE_READER_H
#define DEPTHCLOUD_TOOL_POSE_READER_H

#include <string>

#include "geometry/rigid_transform.h"

namespace depthcloud::tool {

// 16 whitespace-separated numbers, a row-major 4x4 camera-to-world matrix
// whose upper-left 3x3 is a rotation and whose last row is 0 0 0 1. The
// translation is multiplied by `translation_scale` (1000 for metres into
// millimetre clouds) and must then fit a float. Returns "" or the reason,
// `pose` then the identity (io/README.md); never throws.
std::string read_pose_text(const std::string& text, double translation_scale, RigidTransform& pose);
std::string read_pose_file(const std::string& path, double translation_scale, RigidTransform& pose);

}  // namespace depthcloud::tool

#endif
