// Image bytes decoded as stored, once their header has passed the size check.
#ifndef DEPTHCLOUD_TOOL_IMAGE_DECODER_H
#define DEPTHCLOUD_TOOL_IMAGE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

namespace depthcloud::tool {

// Turns the decoded image (channels and sample type as stored; the PNG colour
// type from the header, -1 when unknown) into the caller's `out`, or returns
// why it cannot.
using AcceptImage = std::string (*)(const cv::Mat& decoded, int png_colour_type, cv::Mat& out);

// Checks the header (JPEG too with `allow_jpeg`), decodes with OpenCV and
// checks the decoded size against the header, then hands the image to
// `accept`. Returns "" or the reason; `out` is released on refusal. Never
// throws: decoder errors and allocation failures inside `accept` included.
std::string decode_image(const uint8_t* data, size_t size, bool allow_jpeg, AcceptImage accept, cv::Mat& out);

// The same for the whole file at `path`, read as read_file_bytes reads it.
std::string decode_image_file(const std::string& path, bool allow_jpeg, AcceptImage accept, cv::Mat& out);

}  // namespace depthcloud::tool

#endif
