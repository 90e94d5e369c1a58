// The cameras of a run. One record for a camera's pinhole matrix, the
// library's own CameraIntrinsics, whichever camera it describes.
#ifndef DEPTHCLOUD_TOOL_CAMERA_H
#define DEPTHCLOUD_TOOL_CAMERA_H

#include <string>

#include "depthcloud.h"
#include "geometry/rigid_transform.h"

namespace depthcloud::tool {

// A camera as its file describes it; image_width/image_height are 0 when the
// file does not give them.
struct Intrinsics {
  CameraIntrinsics matrix{};  // pixels
  int image_width = 0;
  int image_height = 0;
  // Under which key the file gives non-zero distortion coefficients, which
  // the pinhole conversion does not apply; empty when it gives none.
  std::string distortion_key;
};

// The depth camera, where its cloud goes, and the colour camera.
struct Camera {
  Intrinsics depth;
  std::string file;  // empty with --fx/--cx/--fy/--cy
  bool align = false;
  Extrinsics extrinsics;
  // The colour camera: its own file (--color-intrinsics), else the depth
  // camera's matrix with no image size and colour_file empty.
  Intrinsics colour;
  std::string colour_file;
};

}  // namespace depthcloud::tool

#endif
