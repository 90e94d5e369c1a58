/*
 * Loads a depth frame from a PNG or TIFF into a cv::Mat of 16-bit single-channel samples. The path
 * variant reads the bytes and hands them to the buffer variant, which checks the header, lets
 * OpenCV decode, then checks the decoded type and size. Failures come back as a non-empty text.
 * Both variants release `depth` first and fill it as the last step, so after an error it is empty,
 * never half filled.
 */
#include "depth_reader.h"

#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "file_bytes.h"
#include "image_header.h"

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
  // The header's colour type is tested before the channel count, so a 16-bit grey+alpha PNG reads
  // "16-bit grey+alpha" and not "16-bit 4-channel colour".
  if (colour_type == 4) return depth + " grey+alpha";
  if (colour_type == 6) return depth + " colour+alpha";
  const std::string layout = channels == 1 ? "single-channel" : std::to_string(channels) + "-channel colour";
  return depth + " " + layout;
}

}  // namespace

std::string read_depth_buffer(const uint8_t* data, size_t size, cv::Mat& depth) {
  depth.release();
  if (data == nullptr || size == 0) return "empty file";
  ImageHeader header;
  const std::string bad_header = peek_image_header(data, size, header);
  // Bytes that fail the header check never reach the decoder.
  if (!bad_header.empty()) return bad_header;
  const char* container = header.container == ImageContainer::png ? "PNG" : "TIFF";
  try {
    // UNCHANGED keeps the channels and the sample type as stored, so colour
    // and 8-bit files are seen as what they are (ANYDEPTH would turn colour
    // into grey).
    const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(data));
    cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
    if (decoded.empty()) return std::string("truncated or corrupt ") + container + " image";
    if (decoded.dims != 2 || decoded.type() != CV_16UC1) {
      return describe_type(decoded.type(), header.png_colour_type) + " image; a depth frame is 16-bit single-channel";
    }
    if (static_cast<uint32_t>(decoded.cols) != header.width || static_cast<uint32_t>(decoded.rows) != header.height) {
      return std::string("corrupt ") + container + " image (size differs from its header)";
    }
    // Callers walk the samples as one flat array of rows * cols, so an image with gaps between its
    // rows is copied into a continuous one; otherwise the decoded buffer is shared.
    depth = decoded.isContinuous() ? decoded : decoded.clone();
    return "";
  } catch (const cv::Exception&) {
    // cv::Exception is itself a std::exception, so this handler must stay ahead of the general one
    // below.
    return std::string("truncated or corrupt ") + container + " image";
  } catch (const std::bad_alloc&) {
    return "out of memory while decoding";
  } catch (const std::exception& e) {
    return std::string("cannot decode: ") + e.what();
  }
}

std::string read_depth_file(const std::string& path, cv::Mat& depth) {
  depth.release();
  std::vector<uint8_t> bytes;
  const std::string error = read_file_bytes(path, bytes);
  if (!error.empty()) return error;
  return read_depth_buffer(bytes.data(), bytes.size(), depth);
}

}  // namespace depthcloud::tool
