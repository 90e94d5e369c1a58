// How a frame's samples lie against the depth window: the facts behind the
// run's warnings of a window that misses the scene or a unit mistaken.
#ifndef DEPTHCLOUD_TOOL_DEPTH_SHARES_H
#define DEPTHCLOUD_TOOL_DEPTH_SHARES_H

#include <cstdint>

namespace depthcloud::tool {

struct DepthShares {
  bool counted = false;  // false: the frame was not converted
  uint64_t zero = 0;     // no measurement
  uint64_t below = 0;    // non-zero, under the window
  uint64_t inside = 0;   // valid
  uint64_t above = 0;
  uint16_t median_valid = 0;    // of the valid samples (the lower median); 0 when none or not asked for
  uint16_t median_nonzero = 0;  // of the non-zero samples, only when most of them lie outside
};

// Counts `count` samples (at most 2^32 - 1): one pass, with a histogram of
// the window's values for median_valid when `want_valid_median` (only the unit
// warnings use it, and the histogram is most of the pass's time), two more
// for the non-zero median of a frame the window mostly misses. Allocates
// nothing, never throws.
DepthShares count_depth_shares(const uint16_t* samples, uint64_t count, bool want_valid_median = true) noexcept;

// Most non-zero samples outside the window (none non-zero: false).
bool mostly_outside_window(const DepthShares& shares);

}  // namespace depthcloud::tool

#endif
