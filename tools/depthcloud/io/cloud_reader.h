// PLY and PCD clouds in: the files depthcloud writes and those PCL and Open3D
// write, read from untrusted bytes.
#ifndef DEPTHCLOUD_TOOL_CLOUD_READER_H
#define DEPTHCLOUD_TOOL_CLOUD_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace depthcloud::tool {

// A cloud as read: flat arrays a binding can hand over without copying.
// Points keep the file's order and its invalid points (NaN as written).
struct CloudData {
  std::vector<float> xyz;    // 3 floats a point
  std::vector<uint8_t> rgb;  // empty (no colour in the file) or R, G, B a point
  // width x height = points. A PCD of HEIGHT > 1 is organized (row-major,
  // width a row); every other cloud has width = points and height = 1.
  int64_t width = 0;
  int64_t height = 0;
  uint64_t points() const { return xyz.size() / 3; }
};

// PLY: format ascii, binary_little_endian or binary_big_endian 1.0; a vertex
// element with x, y, z as float or double and optionally red, green, blue as
// uchar, in any order among other properties, which are skipped, as are
// other elements. PCD (0.7 and earlier headers): DATA ascii, binary or
// binary_compressed (LZF); FIELDS with x, y, z (F 4 or F 8) and optionally
// rgb (4 bytes, packed 0x00RRGGBB as PCL and Open3D write it, as a float or
// an integer) or rgba, other fields skipped; WIDTH x HEIGHT organized or not.
//
// The format is told by the content, not the name. Returns "" or the reason
// (the first header line at fault, "vertex 12: ..."), `cloud` then empty;
// never throws. A header claiming more points than the bytes can hold is
// refused before anything of that size is allocated.
std::string read_cloud_buffer(const uint8_t* data, size_t size, CloudData& cloud);
std::string read_cloud_file(const std::string& path, CloudData& cloud);

namespace detail {

// LZF as PCL's binary_compressed PCD holds it: decompresses [in, in + size)
// into exactly `out_size` bytes at `out`. false for a stream that is corrupt,
// would write past `out_size` or gives fewer bytes.
bool lzf_decompress(const uint8_t* in, size_t size, uint8_t* out, size_t out_size);

}  // namespace detail

}  // namespace depthcloud::tool

#endif
