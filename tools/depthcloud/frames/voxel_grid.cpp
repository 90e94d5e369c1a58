#include "frames/voxel_grid.h"

#include <cmath>

namespace depthcloud::tool {

namespace {

// Cube indexes stay within +-2^52, where doubles hold every integer: a cloud
// that far out in cubes is a wrong --voxel, not a scene.
constexpr double kMaxCube = 4503599627370496.0;

}  // namespace

bool VoxelGrid::cube_of(const float* p, double size, int64_t* cube) {
  for (int a = 0; a < 3; ++a) {
    const double q = std::floor(static_cast<double>(p[a]) / size);
    if (!(std::fabs(q) <= kMaxCube)) return false;  // also NaN and infinities
    cube[a] = static_cast<int64_t>(q);
  }
  return true;
}

size_t VoxelGrid::KeyHash::operator()(const Key& key) const {
  // Unsigned arithmetic: wraps, never overflows.
  uint64_t h = static_cast<uint64_t>(key.i) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(key.j) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(key.k) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
  return static_cast<size_t>(h ^ (h >> 29));
}

size_t VoxelGrid::find_or_add(const Key& key) {
  const auto slot = index_.try_emplace(key, voxels_.size());
  if (slot.second) {
    // Never a key without its voxel.
    try {
      voxels_.emplace_back();
    } catch (...) {
      index_.erase(slot.first);
      throw;
    }
    voxels_.back().key = key;
  }
  return slot.first->second;
}

VoxelGrid::Voxel& VoxelGrid::voxel_at(const Key& key) {
  if (last_index_ != SIZE_MAX && key == last_key_) return voxels_[last_index_];
  const size_t at = find_or_add(key);
  last_key_ = key;
  last_index_ = at;
  return voxels_[at];
}

void VoxelGrid::add(const int64_t* cube, const float* p, const uint8_t* rgb) {
  Voxel& v = voxel_at(Key{cube[0], cube[1], cube[2]});
  for (int a = 0; a < 3; ++a) v.sum[a] += static_cast<double>(p[a]);
  ++v.count;
  if (rgb != nullptr) {
    for (int a = 0; a < 3; ++a) v.colour_sum[a] += rgb[a];
    ++v.coloured;
  }
}

void VoxelGrid::merge(const VoxelGrid& other) {
  // Every allocation comes first, while no sum has changed, and the cubes new
  // to this grid go again if one fails: a frame is merged whole or not at all.
  std::vector<size_t> target(other.voxels_.size());
  const size_t before = voxels_.size();
  try {
    for (size_t n = 0; n < other.voxels_.size(); ++n) target[n] = find_or_add(other.voxels_[n].key);
  } catch (...) {
    for (size_t v = before; v < voxels_.size(); ++v) index_.erase(voxels_[v].key);
    voxels_.resize(before);
    throw;
  }
  for (size_t n = 0; n < other.voxels_.size(); ++n) {
    const Voxel& o = other.voxels_[n];
    Voxel& v = voxels_[target[n]];
    for (size_t a = 0; a < 3; ++a) {
      v.sum[a] += o.sum[a];
      v.colour_sum[a] += o.colour_sum[a];
    }
    v.count += o.count;
    v.coloured += o.coloured;
  }
}

void VoxelGrid::centroids(std::vector<float>& points, std::vector<uint8_t>& rgb) const {
  points.resize(3 * voxels_.size());
  rgb.resize(3 * voxels_.size());
  for (size_t n = 0; n < voxels_.size(); ++n) {
    const Voxel& v = voxels_[n];
    for (size_t a = 0; a < 3; ++a) {
      points[3 * n + a] = static_cast<float>(v.sum[a] / static_cast<double>(v.count));
      rgb[3 * n + a] = v.coloured == 0 ? 0 : static_cast<uint8_t>((v.colour_sum[a] + v.coloured / 2) / v.coloured);
    }
  }
}

}  // namespace depthcloud::tool
