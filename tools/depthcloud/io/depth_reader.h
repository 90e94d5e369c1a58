// Depth frames from PNG or TIFF files, or from such bytes in memory.
#ifndef DEPTHCLOUD_TOOL_DEPTH_READER_H
#define DEPTHCLOUD_TOOL_DEPTH_READER_H

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace depthcloud::tool {

// Decodes a 16-bit single-channel PNG or TIFF image held in memory into
// `depth` (CV_16UC1, continuous). Returns "" on success, else the reason;
// never throws.
std::string read_depth_buffer(const uint8_t* data, size_t size, cv::Mat& depth);

// The same for a file.
std::string read_depth_file(const std::string& path, cv::Mat& depth);

}  // namespace depthcloud::tool

#endif
