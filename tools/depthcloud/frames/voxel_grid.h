// Points merged into cubes of one edge, on a grid anchored at the origin: the
// cube a point falls in, and one frame's own cubes (the per-thread half of
// fuse's grid; voxel_merge.h adds the frames' cubes up in frame order).
#ifndef DEPTHCLOUD_TOOL_VOXEL_GRID_H
#define DEPTHCLOUD_TOOL_VOXEL_GRID_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/cloud_view.h"

namespace depthcloud::tool {

// Cube indexes lie in [-2^20, 2^20) on each axis, so that a cube is one
// 64-bit key (21 bits an axis): within a million cubes of the origin.
constexpr int kCubeKeyBits = 21;
constexpr int64_t kCubeReach = int64_t{1} << (kCubeKeyBits - 1);

// Cube (i, j, k) holds i*size <= x < (i+1)*size, and so on, with
// i = floor(x / size) in double.
class CubeIndex {
 public:
  explicit CubeIndex(double size);  // size > 0 and finite

  // The key of p's cube; false when a coordinate is not finite or its index
  // lies outside [-2^20, 2^20).
  bool key_of(const float* p, uint64_t* key) const;
  // The same by three divisions: the definition key_of keeps, bit for bit.
  bool key_by_division(const float* p, uint64_t* key) const;

  double size() const { return size_; }
  double inverse() const { return inverse_; }

  // Indexes in [-2^20, 2^20) to their key and back.
  static uint64_t pack(const int64_t* cube) {
    uint64_t key = 0;
    for (int a = 0; a < 3; ++a) key = (key << kCubeKeyBits) | static_cast<uint64_t>(cube[a] + kCubeReach);
    return key;
  }
  static void unpack(uint64_t key, int64_t* cube);

 private:
  double size_;
  double inverse_;
};

// What a cube's points add up to: coordinates summed in double in the order
// they were added, and with colour the 8-bit channels and how many had one.
struct CubeSums {
  double sum[3];
  uint64_t count;
};
struct ColourSums {
  uint64_t sum[3];
  uint64_t count;
};

// The 64-bit mix behind every table of the grid (a key's slot, its shard).
inline uint64_t mix_key(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// One frame's cubes in the order the frame first occupied them. Kept by a
// thread and reused frame after frame: emptying it frees nothing.
class FrameCubes {
 public:
  // Empties the cubes and grids the cloud's kept points into them (valid
  // samples; with `drop_uncoloured` and colours, the coloured ones only), in
  // pixel order. False when a kept point has no cube (see CubeIndex): the
  // frame cannot be merged. Throws std::bad_alloc; the next call starts over.
  bool grid(const CloudView& cloud, bool drop_uncoloured, const CubeIndex& index);

  size_t size() const { return keys_.size(); }
  // The valid samples the last grid() met, kept or not: the count is taken
  // in the grid's pass.
  uint64_t valid() const { return valid_; }
  bool coloured() const { return coloured_; }
  uint64_t key(size_t n) const { return keys_[n]; }
  const CubeSums& sums(size_t n) const { return sums_[n]; }
  const ColourSums& colour(size_t n) const { return colours_[n]; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  uint64_t valid_ = 0;

  void clear();
  // The index of the key's cube, added (with zero sums) if new.
  uint32_t find_or_add(uint64_t key);
  void grow_table();

  bool coloured_ = false;
  std::vector<uint64_t> keys_;
  std::vector<CubeSums> sums_;
  std::vector<ColourSums> colours_;
  // Open addressing, linear probing: a slot is (generation << 32) | index,
  // live only in the current generation, so that emptying is one increment.
  std::vector<uint64_t> table_;
  uint64_t generation_ = 1;
  // Per column, the cube of the nearest kept pixel above: a surface's
  // neighbours mostly share a cube, found without the table.
  std::vector<uint32_t> above_;
};

}  // namespace depthcloud::tool

#endif
