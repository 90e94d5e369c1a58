#include "frames/depth_shares.h"

#include <array>

#include "geometry/cloud_view.h"

namespace depthcloud::tool {

namespace {

// The index holding the value of 1-based `rank` in a histogram.
template <size_t N>
size_t index_of_rank(const std::array<uint32_t, N>& histogram, uint64_t rank) {
  uint64_t seen = 0;
  for (size_t i = 0; i < N; ++i) {
    seen += histogram[i];
    if (seen >= rank) return i;
  }
  return N - 1;
}

// The lower median of the non-zero samples, in two passes over a byte's
// histogram each (high byte, then the low byte within it): no allocation, so
// that a warning's facts never cost a frame under a memory limit.
uint16_t nonzero_median(const uint16_t* samples, uint64_t count, uint64_t nonzero) {
  uint64_t rank = (nonzero + 1) / 2;
  std::array<uint32_t, 256> high{};
  for (uint64_t i = 0; i < count; ++i) {
    if (samples[i] != 0) ++high[samples[i] >> 8];
  }
  const size_t top = index_of_rank(high, rank);
  for (size_t i = 0; i < top; ++i) rank -= high[i];
  std::array<uint32_t, 256> low{};
  for (uint64_t i = 0; i < count; ++i) {
    if (samples[i] != 0 && (samples[i] >> 8) == top) ++low[samples[i] & 0xff];
  }
  return static_cast<uint16_t>((top << 8) | index_of_rank(low, rank));
}

}  // namespace

DepthShares count_depth_shares(const uint16_t* samples, uint64_t count) noexcept {
  DepthShares s;
  s.counted = true;
  std::array<uint32_t, DEPTHCLOUD_DEPTH_MAX - DEPTHCLOUD_DEPTH_MIN + 1> window{};
  for (uint64_t i = 0; i < count; ++i) {
    const uint16_t d = samples[i];
    if (d == 0) {
      ++s.zero;
    } else if (d < DEPTHCLOUD_DEPTH_MIN) {
      ++s.below;
    } else if (d > DEPTHCLOUD_DEPTH_MAX) {
      ++s.above;
    } else {
      ++window[d - DEPTHCLOUD_DEPTH_MIN];
    }
  }
  s.inside = count - s.zero - s.below - s.above;
  if (s.inside != 0) {
    s.median_valid = static_cast<uint16_t>(DEPTHCLOUD_DEPTH_MIN + index_of_rank(window, (s.inside + 1) / 2));
  }
  if (mostly_outside_window(s)) s.median_nonzero = nonzero_median(samples, count, count - s.zero);
  return s;
}

bool mostly_outside_window(const DepthShares& s) { return s.below + s.above > s.inside; }

}  // namespace depthcloud::tool
