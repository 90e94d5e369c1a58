// PLY and PCD writers for an organized cloud and the depth frame it came from.
#ifndef DEPTHCLOUD_TOOL_CLOUD_WRITERS_H
#define DEPTHCLOUD_TOOL_CLOUD_WRITERS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace depthcloud::tool {

enum class CloudFormat { ply, pcd };

// What happens to the points of samples outside the valid depth window.
enum class InvalidPoints {
  drop,  // left out (PLY only: a PCD stays organized)
  nan,   // written as NaN, NaN, NaN
  keep,  // written as computed: (0, 0, 0), or the translation after alignment
};

// What happens to valid points that got no colour (with a colour image).
enum class UncolouredPoints {
  keep,  // written with colour 0, 0, 0
  drop,  // left out (PLY only)
};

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

// A sample counts as valid in the library's depth window, 200..1500.
inline bool is_valid_sample(uint16_t d) { return d >= 200 && d <= 1500; }

// Writes the whole file to `out`, with colours when the cloud has them: PLY
// gains uchar red, green, blue after x, y, z; PCD an rgb field packed as PCL
// and Open3D read it (a float whose bytes are 0x00RRGGBB). Invalid points
// follow `invalid`, valid points without colour `uncoloured`. Returns the
// number of points written.
uint64_t write_cloud(std::FILE* out, const CloudView& cloud, CloudFormat format, bool ascii, InvalidPoints invalid,
                     UncolouredPoints uncoloured = UncolouredPoints::keep);

// The same in pieces, for clouds streamed from many frames. The header: a
// width of -1 stands for `count` (an unorganized PCD: WIDTH = count,
// HEIGHT = height = 1); `padded` gives the counts a fixed width, so that the
// header can be written again over itself once the count is known.
void write_cloud_header(std::FILE* out, CloudFormat format, bool ascii, bool colour, int64_t width, int64_t height,
                        uint64_t count, bool padded);
// The points only; returns how many were written.
uint64_t write_cloud_points(std::FILE* out, const CloudView& cloud, CloudFormat format, bool ascii,
                            InvalidPoints invalid, UncolouredPoints uncoloured);

}  // namespace depthcloud::tool

#endif
