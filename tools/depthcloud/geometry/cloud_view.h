// A frame's organized cloud as everyone reads it (writers, colour, preview,
// fuse), and which of its points are valid.
#ifndef DEPTHCLOUD_TOOL_CLOUD_VIEW_H
#define DEPTHCLOUD_TOOL_CLOUD_VIEW_H

#include <cstdint>

#include "depthcloud.h"

namespace depthcloud::tool {

struct CloudView {
  int64_t width = 0;
  int64_t height = 0;
  const float* points = nullptr;      // width * height * 3 floats
  const uint16_t* samples = nullptr;  // width * height depth samples; null: every point valid
  // With a colour image: R, G, B per point (0, 0, 0 without colour) and 1 or
  // 0 per point for coloured or not; both null for a cloud without colour.
  const uint8_t* rgb = nullptr;
  const uint8_t* coloured = nullptr;
};

// A point is valid when its sample lies in the library's depth window.
inline bool is_valid_sample(uint16_t d) { return d >= DEPTHCLOUD_DEPTH_MIN && d <= DEPTHCLOUD_DEPTH_MAX; }

// The window as the messages and the help write it: "200..1500".
#define DEPTHCLOUD_TOOL_TEXT_(x) #x
#define DEPTHCLOUD_TOOL_TEXT(x) DEPTHCLOUD_TOOL_TEXT_(x)
#define DEPTHCLOUD_TOOL_DEPTH_WINDOW \
  DEPTHCLOUD_TOOL_TEXT(DEPTHCLOUD_DEPTH_MIN) ".." DEPTHCLOUD_TOOL_TEXT(DEPTHCLOUD_DEPTH_MAX)

}  // namespace depthcloud::tool

#endif
