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

// The three counts outside the window. Counted in 16-bit lanes over blocks
// too short to overflow them, so that the compiler's vectors hold eight
// samples each, not two (4x the speed of 64-bit counts here).
void count_outside(const uint16_t* samples, uint64_t count, DepthShares& s) {
  constexpr uint64_t kBlock = UINT16_MAX;
  uint64_t zero = 0, below = 0, above = 0;
  for (uint64_t start = 0; start < count; start += kBlock) {
    const uint64_t end = count - start < kBlock ? count : start + kBlock;
    uint16_t z = 0, lo = 0, hi = 0;
    for (uint64_t i = start; i < end; ++i) {
      const uint16_t d = samples[i];
      z = static_cast<uint16_t>(z + (d == 0));
      lo = static_cast<uint16_t>(lo + (static_cast<uint16_t>(d - 1) < DEPTHCLOUD_DEPTH_MIN - 1));  // 1 .. MIN - 1
      hi = static_cast<uint16_t>(hi + (d > DEPTHCLOUD_DEPTH_MAX));
    }
    zero += z;
    below += lo;
    above += hi;
  }
  s.zero = zero;
  s.below = below;
  s.above = above;
}

// The lower median of the samples inside the window. Neighbouring samples
// mostly share a value, so that with one histogram each increment would wait
// on the one before it through memory: four side by side, a sample to each
// in turn, keep four in flight, and one bin past the window takes the
// samples outside it, so that no branch guesses a surface's noisy edge.
uint16_t valid_median(const uint16_t* samples, uint64_t count, uint64_t inside) {
  constexpr uint32_t kBins = DEPTHCLOUD_DEPTH_MAX - DEPTHCLOUD_DEPTH_MIN + 1;
  constexpr size_t kWays = 4;
  std::array<std::array<uint32_t, kBins + 1>, kWays> ways{};
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t bin = static_cast<uint32_t>(samples[i]) - DEPTHCLOUD_DEPTH_MIN;  // wraps below the window
    ++ways[i % kWays][bin < kBins ? bin : kBins];
  }
  std::array<uint32_t, kBins> window{};
  for (uint32_t b = 0; b < kBins; ++b) {
    for (size_t w = 0; w < kWays; ++w) window[b] += ways[w][b];
  }
  return static_cast<uint16_t>(DEPTHCLOUD_DEPTH_MIN + index_of_rank(window, (inside + 1) / 2));
}

}  // namespace

DepthShares count_depth_shares(const uint16_t* samples, uint64_t count, bool want_valid_median) noexcept {
  DepthShares s;
  s.counted = true;
  count_outside(samples, count, s);
  s.inside = count - s.zero - s.below - s.above;
  if (want_valid_median && s.inside != 0) s.median_valid = valid_median(samples, count, s.inside);
  if (mostly_outside_window(s)) s.median_nonzero = nonzero_median(samples, count, count - s.zero);
  return s;
}

bool mostly_outside_window(const DepthShares& s) { return s.below + s.above > s.inside; }

}  // namespace depthcloud::tool
