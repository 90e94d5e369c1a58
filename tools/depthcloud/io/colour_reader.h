// Colour images for colouring clouds: 8-bit PNG, JPEG or TIFF, colour or grey.
#ifndef DEPTHCLOUD_TOOL_COLOUR_READER_H
#define DEPTHCLOUD_TOOL_COLOUR_READER_H

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace depthcloud::tool {

// Decodes an 8-bit image into a continuous CV_8UC3 image in OpenCV's BGR
// order: grey becomes B = G = R, an alpha channel is ignored. The pixels are
// taken as stored (no EXIF rotation), so they stay on the camera's grid.
// Returns "" on success, else the reason; never throws.
std::string read_colour_buffer(const uint8_t* data, size_t size, cv::Mat& bgr);
std::string read_colour_file(const std::string& path, cv::Mat& bgr);

}  // namespace depthcloud::tool

#endif
