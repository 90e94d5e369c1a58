// Points merged into cubes of one edge: the centroid and the mean colour of
// each occupied cube, on a grid anchored at the origin.
#ifndef DEPTHCLOUD_TOOL_VOXEL_GRID_H
#define DEPTHCLOUD_TOOL_VOXEL_GRID_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace depthcloud::tool {

class VoxelGrid {
 public:
  // Cube (i, j, k) holds i*size <= x < (i+1)*size, and so on; i = floor(x /
  // size) in double. False (nothing added) when a coordinate is not finite or
  // its cube index would not fit comfortably in 64 bits.
  static bool cube_of(const float* p, double size, int64_t* cube);

  // Adds a point (rgb null: no colour) after a successful cube_of. Sums run
  // in the order points are added, so the same order gives the same bits.
  // Throws std::bad_alloc with the grid as it was.
  void add(const int64_t* cube, const float* p, const uint8_t* rgb);

  // Adds every cube of `other` (its sums, counts and colour sums), in the
  // order it first occupied them: merging each frame's own grid in frame
  // order gives the same bits however many frames were gridded at once.
  // Throws std::bad_alloc with the grid as it was: all of `other` or none.
  void merge(const VoxelGrid& other);

  size_t size() const { return voxels_.size(); }
  // The centroid (sums / count, rounded to float) and the mean colour of the
  // coloured points, rounded half up (0, 0, 0 when none had a colour), in the
  // order each cube was first occupied.
  void centroids(std::vector<float>& points, std::vector<uint8_t>& rgb) const;

 private:
  struct Key {
    int64_t i, j, k;
    bool operator==(const Key& o) const { return i == o.i && j == o.j && k == o.k; }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  struct Voxel {
    Key key{};
    double sum[3] = {0, 0, 0};
    uint64_t count = 0;
    uint64_t colour_sum[3] = {0, 0, 0};
    uint64_t coloured = 0;
  };

  // The index of the key's voxel, appended if new. Throws std::bad_alloc with
  // the grid as it was.
  size_t find_or_add(const Key& key);
  Voxel& voxel_at(const Key& key);

  std::unordered_map<Key, size_t, KeyHash> index_;
  // Neighbouring pixels mostly share a cube: the last one found skips the
  // hash table.
  Key last_key_{};
  size_t last_index_ = SIZE_MAX;
  std::vector<Voxel> voxels_;
};

}  // namespace depthcloud::tool

#endif
