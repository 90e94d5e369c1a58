// The depthcloud command's readers on arbitrary bytes: a depth frame from PNG
// or TIFF bytes in memory, intrinsics text, extrinsics text, and a colour
// image from PNG, JPEG or TIFF bytes. None may
// crash or let an exception out (one caught here is a bug, not a refusal), a
// refusal gives a one-line reason and leaves nothing behind, and what a reader
// accepts holds what its callers rely on.
//
// Input: a selector byte (value % 4: 0 depth frame, 1 intrinsics,
// 2 extrinsics, 3 colour image), then the content of the file.
#include <cmath>
#include <cstdint>
#include <exception>
#include <opencv2/core.hpp>
#include <string>

#include "camera_reader.h"
#include "colour_reader.h"
#include "depth_reader.h"
#include "fuzz_input.h"
#include "image_header.h"

namespace {

using depthcloud::tool::Extrinsics;
using depthcloud::tool::Intrinsics;

void check_reason(const std::string& reason) {
  if (reason.empty()) fuzz::fail("refusal without a reason", 0);
  const size_t line_break = reason.find_first_of("\r\n");
  if (line_break != std::string::npos)
    fuzz::fail("reason spans lines at character", static_cast<long long>(line_break));
}

void check_depth(const uint8_t* data, size_t size) {
  cv::Mat depth(3, 5, CV_8UC3);  // a caller's leftover, to be replaced or released
  const std::string reason = depthcloud::tool::read_depth_buffer(data, size, depth);
  if (!reason.empty()) {
    check_reason(reason);
    if (!depth.empty()) fuzz::fail("refused frame left a matrix", depth.type());
    return;
  }
  if (depth.dims != 2 || depth.type() != CV_16UC1) fuzz::fail("frame is not 16-bit single-channel", depth.type());
  if (!depth.isContinuous()) fuzz::fail("frame is not continuous", depth.cols);
  if (depth.rows <= 0 || depth.cols <= 0) fuzz::fail("accepted an empty frame", depth.rows);
  const uint64_t pixels = static_cast<uint64_t>(depth.rows) * static_cast<uint64_t>(depth.cols);
  if (pixels > depthcloud::tool::kMaxFramePixels) fuzz::fail("frame over the pixel limit", depth.rows);
  // The bytes belong to the caller and go away after the call.
  const uint8_t* first = depth.ptr<uint8_t>();
  if (first < data + size && data < first + pixels * 2) fuzz::fail("frame shares the input bytes", 0);
  // What the decoder gave must be what the header promised before decoding.
  depthcloud::tool::ImageHeader header;
  if (!depthcloud::tool::peek_image_header(data, size, header).empty()) fuzz::fail("accepted a refused header", 0);
  if (static_cast<uint32_t>(depth.cols) != header.width || static_cast<uint32_t>(depth.rows) != header.height) {
    fuzz::fail("frame size differs from its header", depth.cols);
  }
}

void check_colour(const uint8_t* data, size_t size) {
  cv::Mat bgr(2, 7, CV_16UC1);  // a caller's leftover, to be replaced or released
  const std::string reason = depthcloud::tool::read_colour_buffer(data, size, bgr);
  if (!reason.empty()) {
    check_reason(reason);
    if (!bgr.empty()) fuzz::fail("refused image left a matrix", bgr.type());
    return;
  }
  if (bgr.dims != 2 || bgr.type() != CV_8UC3) fuzz::fail("colour image is not 8-bit BGR", bgr.type());
  if (!bgr.isContinuous()) fuzz::fail("colour image is not continuous", bgr.cols);
  if (bgr.rows <= 0 || bgr.cols <= 0) fuzz::fail("accepted an empty image", bgr.rows);
  const uint64_t pixels = static_cast<uint64_t>(bgr.rows) * static_cast<uint64_t>(bgr.cols);
  if (pixels > depthcloud::tool::kMaxFramePixels) fuzz::fail("image over the pixel limit", bgr.rows);
  const uint8_t* first = bgr.ptr<uint8_t>();
  if (first < data + size && data < first + pixels * 3) fuzz::fail("image shares the input bytes", 0);
  depthcloud::tool::ImageHeader header;
  if (!depthcloud::tool::peek_image_header(data, size, header, true).empty()) fuzz::fail("accepted a refused header", 0);
  if (static_cast<uint32_t>(bgr.cols) != header.width || static_cast<uint32_t>(bgr.rows) != header.height) {
    fuzz::fail("image size differs from its header", bgr.cols);
  }
}

void check_intrinsics(const std::string& text) {
  Intrinsics camera;
  camera.fx = 1.0;  // a caller's leftover, to be reset on refusal
  const std::string reason = depthcloud::tool::read_intrinsics_text(text, camera);
  if (!reason.empty()) {
    check_reason(reason);
    if (camera.fx != 0.0 || camera.fy != 0.0 || camera.cx != 0.0 || camera.cy != 0.0 || camera.image_width != 0 ||
        camera.image_height != 0) {
      fuzz::fail("refused camera file left values", 0);
    }
    return;
  }
  if (!std::isfinite(camera.fx) || !std::isfinite(camera.fy) || !std::isfinite(camera.cx) ||
      !std::isfinite(camera.cy)) {
    fuzz::fail("intrinsics not finite", 0);
  }
  if (!(camera.fx > 0.0) || !(camera.fy > 0.0)) fuzz::fail("focal length not positive", 0);
  if (camera.image_width < 0 || camera.image_height < 0) fuzz::fail("negative image size", camera.image_width);
}

void check_extrinsics(const std::string& text) {
  Extrinsics pose;
  pose.translation[0] = 7.0f;  // a caller's leftover, to be reset on refusal
  const std::string reason = depthcloud::tool::read_extrinsics_text(text, pose);
  if (!reason.empty()) {
    check_reason(reason);
    const Extrinsics identity;
    for (int i = 0; i < 9; ++i)
      if (pose.rotation[i] != identity.rotation[i]) fuzz::fail("refused file left a rotation at", i);
    for (int i = 0; i < 3; ++i)
      if (pose.translation[i] != 0.0f) fuzz::fail("refused file left a translation at", i);
    return;
  }
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(pose.rotation[i])) fuzz::fail("rotation not finite at", i);
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(pose.translation[i])) fuzz::fail("translation not finite at", i);
  // Orthonormal columns as the reader demands them (1e-3), with room for the
  // rounding to float.
  const float* r = pose.rotation;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double dot = 0.0;
      for (int k = 0; k < 3; ++k) dot += double{r[3 * k + i]} * double{r[3 * k + j]};
      if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > 1.001e-3) fuzz::fail("rotation not orthonormal at", 3 * i + j);
    }
  }
  const double det = double{r[0]} * (double{r[4]} * r[8] - double{r[5]} * r[7]) -
                     double{r[1]} * (double{r[3]} * r[8] - double{r[5]} * r[6]) +
                     double{r[2]} * (double{r[3]} * r[7] - double{r[4]} * r[6]);
  if (!(det > 0.99)) fuzz::fail("rotation is a reflection (determinant x1000)", std::llround(det * 1000.0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0] % 4;
  const uint8_t* content = data + 1;
  const size_t content_size = size - 1;
  try {
    if (selector == 0) {
      check_depth(content, content_size);
    } else if (selector == 3) {
      check_colour(content, content_size);
    } else {
      const std::string text(reinterpret_cast<const char*>(content), content_size);
      if (selector == 1) {
        check_intrinsics(text);
      } else {
        check_extrinsics(text);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "depthcloud fuzz: %s\n", e.what());
    fuzz::fail("an exception left a reader", selector);
  } catch (...) {
    fuzz::fail("an exception of unknown type left a reader", selector);
  }
  return 0;
}
