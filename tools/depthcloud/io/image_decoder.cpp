/*
 * Takes image bytes through a fixed order of steps: header check, loading of the codecs, decoding,
 * comparison with the header, then the caller's accept function. A refused header therefore costs
 * neither a library load nor a frame's memory. Each step reports failure as a reason, and the file
 * variant only adds the reading in front.
 */
#include "io/image_decoder.h"

#include <exception>
#include <new>
#include <opencv2/imgcodecs.hpp>

#include "io/file_bytes.h"
#include "io/image_header.h"
#include "io/opencv_codecs.h"

namespace depthcloud::tool {

std::string decode_image(const uint8_t* data, size_t size, bool allow_jpeg, AcceptImage accept, cv::Mat& out) {
  out.release();
  if (data == nullptr || size == 0) return "empty file";
  ImageHeader header;
  const std::string bad_header = peek_image_header(data, size, header, allow_jpeg);
  if (!bad_header.empty()) return bad_header;
  const std::string container = header.container == ImageContainer::png    ? "PNG"
                                : header.container == ImageContainer::jpeg ? "JPEG"
                                                                           : "TIFF";
  if (!opencv_codecs_problem().empty()) return opencv_codecs_problem();
  std::string reason;
  try {
    // UNCHANGED keeps the channels and the sample type as stored (ANYDEPTH
    // would turn colour into grey) and JPEG pixels unrotated, on the grid
    // the camera saw.
    const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(data));
    const cv::Mat decoded = codecs_imdecode(encoded, cv::IMREAD_UNCHANGED);
    if (decoded.empty()) return "truncated or corrupt " + container + " image";
    if (decoded.dims == 2 &&
        (static_cast<uint32_t>(decoded.cols) != header.width || static_cast<uint32_t>(decoded.rows) != header.height)) {
      return "corrupt " + container + " image (size differs from its header)";
    }
    // Runs inside the try, so what accept throws also becomes a reason.
    reason = accept(decoded, header.png_colour_type, out);
  } catch (const cv::Exception&) {
    // The two specific handlers must come before std::exception, the base of both.
    reason = "truncated or corrupt " + container + " image";
  } catch (const std::bad_alloc&) {
    reason = "out of memory while decoding";
  } catch (const std::exception& e) {
    reason = std::string("cannot decode: ") + e.what();
  }
  // accept may have filled out before it failed.
  if (!reason.empty()) out.release();
  return reason;
}

std::string decode_image_file(const std::string& path, bool allow_jpeg, AcceptImage accept, cv::Mat& out) {
  out.release();
  std::vector<uint8_t> bytes;
  const std::string error = read_file_bytes(path, bytes);
  if (!error.empty()) return error;
  return decode_image(bytes.data(), bytes.size(), allow_jpeg, accept, out);
}

}  // namespace depthcloud::tool
