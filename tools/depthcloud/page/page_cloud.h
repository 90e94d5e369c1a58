// What an interactive page shows: a cloud already cleared of its invalid
// points, how it was seen, and where its cameras stood.
#ifndef DEPTHCLOUD_TOOL_PAGE_CLOUD_H
#define DEPTHCLOUD_TOOL_PAGE_CLOUD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace depthcloud::page {

// 9 bytes a point (16-bit X, Y, Z and 8-bit R, G, B), 12 once in base64: a
// coloured page of the default budget is about 6.6 MB, and software WebGL
// (SwiftShader) still draws it at about 10 frames a second; 1,000,000 points
// would take twice the time a frame for a view no sharper on a screen.
inline constexpr uint64_t kDefaultPagePoints = 500000;

// The pinhole camera of a frame, in pixels, with the frame's size: the page
// then starts in that camera's own view (at the origin, looking down +Z,
// Y down, as the library's clouds are).
struct PageIntrinsics {
  double fx = 0.0, fy = 0.0, cx = 0.0, cy = 0.0;
  int32_t width = 0, height = 0;
};

struct PageCloud {
  std::string name;                          // shown as text, whatever it holds
  std::string unit = "mm";                   // the samples' unit, for the bounds and the depth scale
  std::vector<float> xyz;                    // 3 floats a point, every one finite
  std::vector<uint8_t> rgb;                  // empty (coloured by depth) or 3 bytes a point
  std::optional<PageIntrinsics> intrinsics;  // else the start view is framed from the cloud
  std::vector<float> cameras;                // 3 floats a camera position, drawn as markers
  // How many valid points the source had; the page says "showing N of M"
  // when it shows fewer. 0 stands for as many as it shows.
  uint64_t source_points = 0;
};

}  // namespace depthcloud::page

#endif
