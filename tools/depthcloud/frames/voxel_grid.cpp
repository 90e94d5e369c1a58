#include "frames/voxel_grid.h"

#include <algorithm>
#include <cmath>

namespace depthcloud::tool {

namespace {

constexpr double kReach = static_cast<double>(kCubeReach);
constexpr uint64_t kAxisMask = (uint64_t{1} << kCubeKeyBits) - 1;

// floor(x / size) in double: the definition of a point's cube index.
bool index_by_division(double x, double size, int64_t* index) {
  const double q = std::floor(x / size);
  if (!(q >= -kReach && q < kReach)) return false;  // also NaN and infinities
  *index = static_cast<int64_t>(q);
  return true;
}

// The same from the reciprocal, where that provably gives the same integer,
// else by the division. With u = 2^-53, t = x / size exactly, r = fl(1/size),
// p = fl(x * r) and q = fl(x / size):
//
//   When r is finite and normal, r = (1/size)(1 + e1) and, p being normal,
//   p = t (1 + e1)(1 + e2), |e1|, |e2| <= u; q = t (1 + e3), |e3| <= u. So
//   |p - q| <= |t| (3u + u^2). Below, |p| < 2^30, hence |t| < 2^30 (1 + 3u)
//   and |p - q| < 2^30 * 3.0001 * 2^-53 < 2^-21.
//
//   f = p - n, n = floor(p), is computed with an error of at most u (it is
//   exact except when -1/2 < p < 0). Taking the fast path only when
//   2^-20 < f < 1 - 2^-20 puts p farther than 2^-20 - u > 2^-21 + 2^-22 from
//   any integer (so p is no subnormal), and q, within 2^-21 of p, lies strictly
//   between n and n + 1:
//   floor(q) = n.
//
//   The cases the bounds do not cover all leave by the division: r infinite
//   (size below 2^-1024) gives p infinite or NaN, refused by the 2^30 test;
//   r subnormal (size above 2^1022) makes |x * r| < 2^128 * 2^-1022, and any
//   p within 2^-20 of 0 fails the f test (n = 0 gives f = p, n = -1 gives
//   f >= 1 - 2^-20); the same holds for p itself subnormal. NaN and infinite
//   x give p NaN or infinite.
inline bool index_by_reciprocal(double x, double size, double inverse, int64_t* index) {
  constexpr double kFastLimit = 1073741824.0;  // 2^30
  constexpr double kMargin = 1.0 / 1048576.0;  // 2^-20
  const double p = x * inverse;
  if (p > -kFastLimit && p < kFastLimit) {  // false for NaN
    int64_t n = static_cast<int64_t>(p);    // towards zero
    if (p < static_cast<double>(n)) --n;    // floor
    const double f = p - static_cast<double>(n);
    if (f > kMargin && f < 1.0 - kMargin) {
      if (n < -kCubeReach || n >= kCubeReach) return false;
      *index = n;
      return true;
    }
  }
  return index_by_division(x, size, index);
}

// The key of p's cube, inlined into the frame's loop.
inline bool key_by_reciprocal(const float* p, double size, double inverse, uint64_t* key) {
  int64_t cube[3];
  for (int a = 0; a < 3; ++a) {
    if (!index_by_reciprocal(static_cast<double>(p[a]), size, inverse, cube + a)) return false;
  }
  *key = CubeIndex::pack(cube);
  return true;
}

}  // namespace

CubeIndex::CubeIndex(double size) : size_(size), inverse_(1.0 / size) {}

void CubeIndex::unpack(uint64_t key, int64_t* cube) {
  for (int a = 2; a >= 0; --a, key >>= kCubeKeyBits) cube[a] = static_cast<int64_t>(key & kAxisMask) - kCubeReach;
}

bool CubeIndex::key_of(const float* p, uint64_t* key) const { return key_by_reciprocal(p, size_, inverse_, key); }

bool CubeIndex::key_by_division(const float* p, uint64_t* key) const {
  int64_t cube[3];
  for (int a = 0; a < 3; ++a) {
    if (!index_by_division(static_cast<double>(p[a]), size_, cube + a)) return false;
  }
  *key = pack(cube);
  return true;
}

void FrameCubes::clear() {
  keys_.clear();
  sums_.clear();
  colours_.clear();
  if (++generation_ > UINT32_MAX) {
    std::fill(table_.begin(), table_.end(), 0);
    generation_ = 1;
  }
}

void FrameCubes::grow_table() {
  std::vector<uint64_t> table(std::max<size_t>(1024, 2 * table_.size()), 0);
  const size_t mask = table.size() - 1;
  for (size_t n = 0; n < keys_.size(); ++n) {
    size_t slot = static_cast<size_t>(mix_key(keys_[n])) & mask;
    while (table[slot] != 0) slot = (slot + 1) & mask;
    table[slot] = (generation_ << 32) | n;
  }
  table_.swap(table);
}

uint32_t FrameCubes::find_or_add(uint64_t key) {
  // Load at most 1/2: a frame's table stays small, probes stay short.
  if (2 * (keys_.size() + 1) > table_.size()) grow_table();
  const size_t mask = table_.size() - 1;
  for (size_t slot = static_cast<size_t>(mix_key(key)) & mask;; slot = (slot + 1) & mask) {
    const uint64_t entry = table_[slot];
    if ((entry >> 32) != generation_) {
      const uint32_t n = static_cast<uint32_t>(keys_.size());
      // Sized before the slot is taken: a failed push leaves no slot behind.
      keys_.push_back(key);
      sums_.push_back(CubeSums{{0, 0, 0}, 0});
      if (coloured_) colours_.push_back(ColourSums{{0, 0, 0}, 0});
      table_[slot] = (generation_ << 32) | n;
      return n;
    }
    const uint32_t n = static_cast<uint32_t>(entry);
    if (keys_[n] == key) return n;
  }
}

bool FrameCubes::grid(const CloudView& cloud, bool drop_uncoloured, const CubeIndex& index) {
  clear();
  valid_ = 0;
  coloured_ = cloud.rgb != nullptr;
  const size_t w = static_cast<size_t>(cloud.width);
  const size_t h = static_cast<size_t>(cloud.height);
  above_.assign(w, kNone);
  const double size = index.size();
  const double inverse = index.inverse();
  uint32_t last = kNone;
  uint64_t last_key = 0;
  for (size_t r = 0; r < h; ++r) {
    for (size_t c = 0; c < w; ++c) {
      const size_t i = r * w + c;
      if (!is_valid_sample(cloud.samples[i])) continue;
      ++valid_;
      const bool has_colour = coloured_ && cloud.coloured[i] != 0;
      if (coloured_ && drop_uncoloured && !has_colour) continue;
      const float* p = cloud.points + 3 * i;
      uint64_t key;
      if (!key_by_reciprocal(p, size, inverse, &key)) return false;
      uint32_t n = last;
      if (n == kNone || key != last_key) {
        n = above_[c];
        if (n == kNone || keys_[n] != key) n = find_or_add(key);
        last = n;
        last_key = key;
      }
      above_[c] = n;
      CubeSums& s = sums_[n];
      for (int a = 0; a < 3; ++a) s.sum[a] += static_cast<double>(p[a]);
      ++s.count;
      if (has_colour) {
        ColourSums& k = colours_[n];
        for (int a = 0; a < 3; ++a) k.sum[a] += cloud.rgb[3 * i + a];
        ++k.count;
      }
    }
  }
  return true;
}

}  // namespace depthcloud::tool
