// A reader of the one PNG layout depth frames use, 16-bit greyscale and not
// interlaced, faster than OpenCV's decoder (libdeflate's inflate, our own
// unfilter). It reads a file only when it gives exactly what OpenCV's decoder
// gives, and otherwise declines: the caller then hands the bytes to OpenCV,
// which accepts or refuses them with its usual reasons.
#ifndef DEPTHCLOUD_TOOL_DEPTH_PNG_READER_H
#define DEPTHCLOUD_TOOL_DEPTH_PNG_READER_H

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>

namespace depthcloud::tool {

// Decodes a 16-bit greyscale, non-interlaced PNG into `depth` (CV_16UC1,
// continuous, samples in host order) and returns true. Returns false with
// `depth` released for anything else or anything unusual: another layout, a
// CRC error, a chunk out of place, a zlib stream libpng might read differently,
// a size over the limits, an allocation failure. Never throws.
bool read_depth_png(const uint8_t* data, size_t size, cv::Mat& depth);

}  // namespace depthcloud::tool

#endif
