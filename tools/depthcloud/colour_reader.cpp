/*
 * Decodes a PNG, JPEG or TIFF colour image into 8-bit BGR, reporting failure as a returned text
 * and success as an empty string. The header is examined before OpenCV decodes the data, and the
 * decoded size is then checked against it. The output is released first and assigned only after
 * every check, so a failed read leaves it empty.
 */
#include "colour_reader.h"

#include <exception>
#include <new>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "file_bytes.h"
#include "image_header.h"

namespace depthcloud::tool {

namespace {

const char* container_name(ImageContainer c) {
  return c == ImageContainer::png ? "PNG" : c == ImageContainer::jpeg ? "JPEG" : "TIFF";
}

// Grey and grey+alpha spread over B, G and R; the alpha of BGRA dropped.
cv::Mat to_bgr(const cv::Mat& decoded) {
  const int channels = decoded.channels();
  cv::Mat bgr(decoded.rows, decoded.cols, CV_8UC3);
  for (int r = 0; r < decoded.rows; ++r) {
    const uint8_t* src = decoded.ptr<uint8_t>(r);
    uint8_t* dst = bgr.ptr<uint8_t>(r);
    // The source steps by its own channel count and the target by 3, so alpha is skipped.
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

}  // namespace

std::string read_colour_buffer(const uint8_t* data, size_t size, cv::Mat& bgr) {
  bgr.release();
  if (data == nullptr || size == 0) return "empty file";
  ImageHeader header;
  const std::string bad_header = peek_image_header(data, size, header, true);
  if (!bad_header.empty()) return bad_header;
  const std::string container = container_name(header.container);
  try {
    // The matrix borrows the caller's bytes without copying them; the cast is needed only because
    // the constructor takes a non-const pointer.
    const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(data));
    // Unchanged mode keeps the stored depth, so 16-bit images reach the check below instead of
    // being reduced to 8 bits. It also ignores EXIF rotation, which could swap width and height.
    const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
    if (decoded.empty()) return "truncated or corrupt " + container + " image";
    if (decoded.dims != 2 || decoded.depth() != CV_8U || decoded.channels() > 4) {
      const char* depth = decoded.depth() == CV_16U ? "16-bit" : "not 8-bit";
      return std::string(depth) + " image; a colour image is 8-bit (grey, colour or with alpha)";
    }
    if (static_cast<uint32_t>(decoded.cols) != header.width || static_cast<uint32_t>(decoded.rows) != header.height) {
      return "corrupt " + container + " image (size differs from its header)";
    }
    bgr = to_bgr(decoded);
    return "";
  } catch (const cv::Exception&) {
    // cv::Exception derives from std::exception, so its handler must come before the general one.
    return "truncated or corrupt " + container + " image";
  } catch (const std::bad_alloc&) {
    return "out of memory while decoding";
  } catch (const std::exception& e) {
    return std::string("cannot decode: ") + e.what();
  }
}

std::string read_colour_file(const std::string& path, cv::Mat& bgr) {
  bgr.release();
  std::vector<uint8_t> bytes;
  const std::string error = read_file_bytes(path, bytes);
  if (!error.empty()) return error;
  return read_colour_buffer(bytes.data(), bytes.size(), bgr);
}

}  // namespace depthcloud::tool
