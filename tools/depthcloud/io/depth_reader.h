// Depth frames from PNG or TIFF files, or from such bytes in memory.
#ifndef DEPTHCLOUD_TOOL_DEPTH_READER_H
#define DEPTHCLOUD_TOOL_DEPTH_READER_H

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace depthcloud::tool {

// Which decoder gave an accepted frame: the 16-bit grey PNG reader
// (depth_png_reader.h) or OpenCV's, which takes every file that one declines.
enum class DepthDecoder { none, fast_png, opencv };

// Decodes a 16-bit single-channel PNG or TIFF image held in memory into
// `depth` (CV_16UC1, continuous). Returns "" on success, else the reason;
// never throws. With `used`, says which decoder read the frame (none on
// refusal), so that tests can count the fast path's hits.
std::string read_depth_buffer(const uint8_t* data, size_t size, cv::Mat& depth, DepthDecoder* used = nullptr);

// The same for a file.
std::string read_depth_file(const std::string& path, cv::Mat& depth, DepthDecoder* used = nullptr);

}  // namespace depthcloud::tool

#endif
