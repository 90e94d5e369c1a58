#include "frames/depth_shares.h"

#include <algorithm>
#include <vector>

#include "geometry/cloud_view.h"

namespace depthcloud::tool {

namespace {

// The lower median of values counted in `histogram` (value = first + index).
uint16_t lower_median(const std::vector<uint64_t>& histogram, uint64_t total, uint32_t first) {
  const uint64_t rank = (total + 1) / 2;
  uint64_t seen = 0;
  for (size_t i = 0; i < histogram.size(); ++i) {
    seen += histogram[i];
    if (seen >= rank) return static_cast<uint16_t>(first + i);
  }
  return 0;
}

}  // namespace

DepthShares count_depth_shares(const uint16_t* samples, uint64_t count) {
  DepthShares s;
  s.counted = true;
  std::vector<uint64_t> window(DEPTHCLOUD_DEPTH_MAX - DEPTHCLOUD_DEPTH_MIN + 1, 0);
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
  if (s.inside != 0) s.median_valid = lower_median(window, s.inside, DEPTHCLOUD_DEPTH_MIN);
  if (mostly_outside_window(s)) {
    std::vector<uint16_t> nonzero;
    nonzero.reserve(static_cast<size_t>(count - s.zero));
    for (uint64_t i = 0; i < count; ++i) {
      if (samples[i] != 0) nonzero.push_back(samples[i]);
    }
    const auto middle = nonzero.begin() + static_cast<std::ptrdiff_t>((nonzero.size() - 1) / 2);
    std::nth_element(nonzero.begin(), middle, nonzero.end());
    s.median_nonzero = *middle;
  }
  return s;
}

bool mostly_outside_window(const DepthShares& s) {
  const uint64_t outside = s.below + s.above;
  return outside > s.inside;
}

}  // namespace depthcloud::tool
