/*
 * Reads a depth frame as 16-bit single-channel samples, trying the strict PNG reader first and the
 * general decoder for whatever that declines. A file is loaded whole and then takes the buffer
 * route, so both entry points follow the same rules. The general path gets accept_depth as its
 * check, which words a refusal through describe_type.
 */
#include "io/depth_reader.h"

#include <vector>

#include "io/depth_png_reader.h"
#include "io/file_bytes.h"
#include "io/image_decoder.h"

namespace depthcloud::tool {

namespace {

// `colour_type` from a PNG's header: OpenCV decodes grey+alpha as four
// channels, which the user knows as two.
std::string describe_type(int type, int colour_type) {
  std::string depth;
  switch (CV_MAT_DEPTH(type)) {
    case CV_8U:
      depth = "8-bit";
      break;
    case CV_8S:
      depth = "signed 8-bit";
      break;
    case CV_16U:
      depth = "16-bit";
      break;
    case CV_16S:
      depth = "signed 16-bit";
      break;
    case CV_32S:
      depth = "32-bit integer";
      break;
    case CV_32F:
      depth = "32-bit float";
      break;
    case CV_64F:
      depth = "64-bit float";
      break;
    default:
      depth = "unusual-depth";
      break;
  }
  const int channels = CV_MAT_CN(type);
  // The PNG colour type goes before the channel count: a four-channel 16-bit Mat with type 4 gives
  // "16-bit grey+alpha", not "16-bit 4-channel colour".
  if (colour_type == 4) return depth + " grey+alpha";
  if (colour_type == 6) return depth + " colour+alpha";
  const std::string layout = channels == 1 ? "single-channel" : std::to_string(channels) + "-channel colour";
  return depth + " " + layout;
}

std::string accept_depth(const cv::Mat& decoded, int png_colour_type, cv::Mat& out) {
  if (decoded.dims != 2 || decoded.type() != CV_16UC1) {
    return describe_type(decoded.type(), png_colour_type) + " image; a depth frame is 16-bit single-channel";
  }
  // A continuous Mat is shared by reference count without copying pixels; clone closes the gaps
  // between padded rows.
  out = decoded.isContinuous() ? decoded : decoded.clone();
  return "";
}

}  // namespace

std::string read_depth_buffer(const uint8_t* data, size_t size, cv::Mat& depth, DepthDecoder* used) {
  if (used != nullptr) *used = DepthDecoder::none;
  if (read_depth_png(data, size, depth)) {
    if (used != nullptr) *used = DepthDecoder::fast_png;
    return "";
  }
  // A decline above carries no reason, so the text for the caller comes from this second attempt.
  const std::string reason = decode_image(data, size, false, accept_depth, depth);
  if (reason.empty() && used != nullptr) *used = DepthDecoder::opencv;
  return reason;
}

std::string read_depth_file(const std::string& path, cv::Mat& depth, DepthDecoder* used) {
  if (used != nullptr) *used = DepthDecoder::none;
  // Released before the read, so a file error cannot leave the caller holding an earlier frame.
  depth.release();
  std::vector<uint8_t> bytes;
  const std::string error = read_file_bytes(path, bytes);
  if (!error.empty()) return error;
  return read_depth_buffer(bytes.data(), bytes.size(), depth, used);
}

}  // namespace depthcloud::tool
