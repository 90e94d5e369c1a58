// A cloud's points as the page stores them: each coordinate quantized to 16
// bits over the cloud's bounds, little-endian, X Y Z a point.
#ifndef DEPTHCLOUD_TOOL_PAGE_POINTS_H
#define DEPTHCLOUD_TOOL_PAGE_POINTS_H

#include <cstdint>
#include <vector>

namespace depthcloud::page {

struct QuantizedPoints {
  float low[3] = {0.0f, 0.0f, 0.0f};  // the bounds; an empty cloud has 0..0
  float high[3] = {0.0f, 0.0f, 0.0f};
  std::vector<uint8_t> bytes;  // 6 a point
};

// q = round((v - low) / (high - low) * 65535); the page takes the point back
// as low + q * (high - low) / 65535, within half a step of v. Expects finite
// coordinates, 3 a point; throws std::bad_alloc.
QuantizedPoints quantize_points(const std::vector<float>& xyz);

}  // namespace depthcloud::page

#endif
