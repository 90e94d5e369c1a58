// PLY and PCD writers for an organized cloud and the depth frame it came from.
#ifndef DEPTHCLOUD_TOOL_CLOUD_WRITERS_H
#define DEPTHCLOUD_TOOL_CLOUD_WRITERS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "geometry/cloud_view.h"
#include "io/cloud_format.h"

namespace depthcloud::tool {

// What a writer saw on its way through a cloud, for the summary lines: the
// points whose sample is valid (every point of a cloud without samples),
// dropped or not, and the bounds of the valid points it wrote.
struct CloudTally {
  uint64_t valid = 0;
  float lo[3] = {kInfinity, kInfinity, kInfinity};
  float hi[3] = {-kInfinity, -kInfinity, -kInfinity};

  // Takes p into the bounds. Folding in order with std::min and std::max
  // keeps the first of equal values (-0 before +0, say) and never a NaN, so
  // merging the tallies of frames in order gives the bits of one fold.
  void include(const float* p) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  void add(const CloudTally& other) {
    valid += other.valid;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], other.lo[a]);
      hi[a] = std::max(hi[a], other.hi[a]);
    }
  }

 private:
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();
};

// The tally of a writer that writes every valid point: for a caller whose
// writer left some out.
CloudTally tally_of(const CloudView& cloud);

// Writes the whole file to `out`, with colours when the cloud has them: PLY
// gains uchar red, green, blue after x, y, z; PCD an rgb field packed as PCL
// and Open3D read it (a float whose bytes are 0x00RRGGBB). Invalid points
// follow `invalid`, valid points without colour `uncoloured`. Returns the
// number of points written; `tally`, when given, gains what the pass saw.
uint64_t write_cloud(std::FILE* out, const CloudView& cloud, CloudFormat format, bool ascii, InvalidPoints invalid,
                     UncolouredPoints uncoloured = UncolouredPoints::keep, CloudTally* tally = nullptr);

// The same in pieces, for clouds streamed from many frames. The header: a
// width of -1 stands for `count` (an unorganized PCD: WIDTH = count,
// HEIGHT = height = 1); `padded` gives the counts a fixed width, so that the
// header can be written again over itself once the count is known.
void write_cloud_header(std::FILE* out, CloudFormat format, bool ascii, bool colour, int64_t width, int64_t height,
                        uint64_t count, bool padded);
// The points only; returns how many were written.
uint64_t write_cloud_points(std::FILE* out, const CloudView& cloud, CloudFormat format, bool ascii,
                            InvalidPoints invalid, UncolouredPoints uncoloured, CloudTally* tally = nullptr);

namespace detail {
// The binary points one at a time, field by field: the definition the row
// copies of write_cloud_points are held to, byte for byte.
uint64_t write_binary_points_per_point(std::FILE* out, const CloudView& cloud, CloudFormat format,
                                       InvalidPoints invalid, UncolouredPoints uncoloured);
}  // namespace detail

}  // namespace depthcloud::tool

#endif
