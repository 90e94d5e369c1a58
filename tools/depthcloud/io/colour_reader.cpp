/*
 * Decodes colour images to three 8-bit channels: both entry points hand accept_colour to the
 * decoder, and it refuses other sample depths before to_bgr reads the samples as bytes.
 */
#include "io/colour_reader.h"

#include <vector>

#include "io/file_bytes.h"
#include "io/image_decoder.h"

namespace depthcloud::tool {

namespace {

// Grey and grey+alpha spread over B, G and R; the alpha of BGRA dropped.
cv::Mat to_bgr(const cv::Mat& decoded) {
  const int channels = decoded.channels();
  // A Mat allocated here has no gaps between rows, so the result is continuous even when the
  // decoded rows are padded.
  cv::Mat bgr(decoded.rows, decoded.cols, CV_8UC3);
  for (int r = 0; r < decoded.rows; ++r) {
    const uint8_t* src = decoded.ptr<uint8_t>(r);
    uint8_t* dst = bgr.ptr<uint8_t>(r);
    // The two pointers step by their own pixel sizes: grey+alpha (200, 128) becomes (200, 200,
    // 200), and BGRA (10, 20, 30, 255) becomes (10, 20, 30).
    for (int c = 0; c < decoded.cols; ++c, src += channels, dst += 3) {
      if (channels <= 2) {
        dst[0] = dst[1] = dst[2] = src[0];
      } else {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    }
  }
  return bgr;
}

std::string accept_colour(const cv::Mat& decoded, int, cv::Mat& out) {
  if (decoded.dims != 2 || decoded.depth() != CV_8U || decoded.channels() > 4) {
    const char* depth = decoded.depth() == CV_16U ? "16-bit" : "not 8-bit";
    return std::string(depth) + " image; a colour image is 8-bit (grey, colour or with alpha)";
  }
  out = to_bgr(decoded);
  return "";
}

}  // namespace

std::string read_colour_buffer(const uint8_t* data, size_t size, cv::Mat& bgr) {
  return decode_image(data, size, true, accept_colour, bgr);
}

std::string read_colour_file(const std::string& path, cv::Mat& bgr) {
  return decode_image_file(path, true, accept_colour, bgr);
}

}  // namespace depthcloud::tool
