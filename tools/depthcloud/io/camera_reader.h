// Camera files in OpenCV FileStorage form (YAML, JSON or XML), as OpenCV's
// calibration tools and cv::FileStorage write them, read by parsers built for
// untrusted input; intrinsics also as a plain 3x3 or 4x4 matrix of numbers.
#ifndef DEPTHCLOUD_TOOL_CAMERA_READER_H
#define DEPTHCLOUD_TOOL_CAMERA_READER_H

#include <string>

#include "geometry/camera.h"
#include "geometry/rigid_transform.h"

namespace depthcloud::tool {

// Extrinsics: rotation (row-major) and translation into the second camera's
// frame, in the unit of the depth samples.

// The camera matrix is read from `camera_matrix`, `K` or `cameraMatrix`: an
// opencv-matrix or a flat list of 9 numbers (or the whole file is the bare
// matrix, 3x3 or [K 0; 0 0 0 1]), of the form [fx 0 cx; 0 fy cy; 0 0 1] with
// fx, fy > 0 and normal as floats. Files of more than 1 MiB are refused.
// Returns "" on success, else the reason on one line; never throws.
std::string read_intrinsics_text(const std::string& text, Intrinsics& intrinsics);
std::string read_intrinsics_file(const std::string& path, Intrinsics& intrinsics);

// `R` (3x3 rotation) and `T` (3 values), or `rotation` and `translation`,
// both read as p' = R p + T. The translation is multiplied by
// `translation_scale` (1000 for metres into millimetre clouds) before it is
// checked against the float range.
std::string read_extrinsics_text(const std::string& text, Extrinsics& extrinsics, double translation_scale = 1.0);
std::string read_extrinsics_file(const std::string& path, Extrinsics& extrinsics, double translation_scale = 1.0);

}  // namespace depthcloud::tool

#endif
