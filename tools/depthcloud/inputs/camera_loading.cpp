/*
 * Fills a Camera from the command line's values and files: the depth matrix first, then the
 * optional extrinsics, then the colour camera, which starts from the depth matrix. The first
 * failure is reported here and ends the load with false, leaving the camera partly filled.
 */
#include "inputs/camera_loading.h"

#include <cstdint>
#include <string>

#include "io/camera_reader.h"
#include "io/image_header.h"
#include "system/reporter.h"

namespace depthcloud::tool {

namespace {

bool load_intrinsics(const std::string& file, Intrinsics& k) {
  const std::string error = read_intrinsics_file(file, k);
  if (!error.empty()) {
    report_file_error(file, error);
    return false;
  }
  // Only a warning: the matrix is still used as read.
  if (!k.distortion_key.empty()) {
    report_warning(file, k.distortion_key +
                             " holds distortion coefficients, which the conversion does not apply:"
                             " undistort the frames first where it matters");
  }
  return true;
}

}  // namespace

bool load_camera(const CommandLine& o, Camera& camera) {
  if (o.manual_intrinsics) {
    camera.depth.matrix = CameraIntrinsics{o.fx, o.cx, o.fy, o.cy};
  } else {
    if (!load_intrinsics(o.intrinsics_file, camera.depth)) return false;
    camera.file = o.intrinsics_file;
  }
  if (!o.extrinsics_file.empty()) {
    const std::string error = read_extrinsics_file(o.extrinsics_file, camera.extrinsics, o.extrinsics_scale);
    if (!error.empty()) {
      report_file_error(o.extrinsics_file, error);
      return false;
    }
    camera.align = true;
  }
  // The reset keeps the depth camera's image size and distortion key out of the colour camera;
  // only the matrix carries over.
  camera.colour = Intrinsics{};
  camera.colour.matrix = camera.depth.matrix;
  if (!o.colour_intrinsics_file.empty()) {
    Intrinsics& c = camera.colour;
    if (!load_intrinsics(o.colour_intrinsics_file, c)) return false;
    camera.colour_file = o.colour_intrinsics_file;
    if (o.colour.empty() && (c.image_width == 0 || c.image_height == 0)) {
      report_file_error(o.colour_intrinsics_file,
                        "gives no image_width and image_height, which --registered-depth needs without --color");
      return false;
    }
    // Widened before multiplying: 65536 x 65536 is 2^32, which overflows a 32-bit int. A size of
    // 0, possible here with a colour image, gives 0 and passes.
    if (static_cast<uint64_t>(c.image_width) * static_cast<uint64_t>(c.image_height) > kMaxFramePixels) {
      report_file_error(o.colour_intrinsics_file,
                        "image_width x image_height is more than the 67108864 (8192x8192) pixels"
                        " accepted");
      return false;
    }
  }
  return true;
}

}  // namespace depthcloud::tool
