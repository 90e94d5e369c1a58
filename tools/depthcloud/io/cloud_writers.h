// PLY and PCD writers for an organized cloud and the depth frame it came from.
#ifndef DEPTHCLOUD_TOOL_CLOUD_WRITERS_H
#define DEPTHCLOUD_TOOL_CLOUD_WRITERS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "geometry/cloud_view.h"
#include "io/cloud_format.h"

namespace depthcloud::tool {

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
