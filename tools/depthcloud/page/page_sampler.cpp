/*
 * Thins a stream of points to a fixed budget by keeping those of smallest hashed rank. Each
 * offered point is counted, ranked and passed to keep, which collects candidates and now and then
 * cuts them back. Merging sends another sampler's candidates down the same path, and fill makes
 * the final cut and sorts the result. An allocation failure on the way only sets a flag, which
 * fill turns into its error text.
 */
#include "page_sampler.h"

#include <algorithm>
#include <new>

namespace depthcloud::page {

namespace {

// A type, not a function pointer, so that the heap's comparisons inline.
struct RanksBefore {
  template <typename T>
  bool operator()(const T& a, const T& b) const {
    return a.rank < b.rank;
  }
};

}  // namespace

uint64_t page_point_rank(uint32_t frame, uint32_t pixel) {
  // splitmix64's finalizer: each step is invertible, so distinct pairs never
  // share a rank, and nearby pixels get unrelated ones (an even spread).
  uint64_t z = (uint64_t{frame} << 32) | pixel;
  // Xor with a right shift can be undone from the top bits down, and a product with an odd
  // constant can be undone modulo 2^64, so both multipliers must stay odd.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

PageSampler::PageSampler(uint64_t budget, bool coloured) : budget_(budget), coloured_(coloured) {}

void PageSampler::keep_smallest(std::vector<Kept>& points, uint64_t budget) {
  if (points.size() <= budget) return;
  // Partitions around the budget-th smallest rank; the survivors are left in no useful order,
  // which is why fill sorts afterwards.
  const auto end = points.begin() + static_cast<std::ptrdiff_t>(budget);
  std::nth_element(points.begin(), end, points.end(), RanksBefore());
  points.erase(end, points.end());
}

void PageSampler::keep(const Kept& point) noexcept {
  if (budget_ == 0 || point.rank >= cut_rank_) return;
  try {
    kept_.push_back(point);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return;
  }
  // Written as a subtraction because twice a huge budget could overflow. With a budget of 1000 the
  // cut comes at 2000 candidates and leaves 1000.
  if (kept_.size() >= budget_ && kept_.size() - budget_ >= budget_) {
    keep_smallest(kept_, budget_);  // nth_element moves, never allocates
    cut_rank_ = std::max_element(kept_.begin(), kept_.end(), RanksBefore())->rank;
  }
}

void PageSampler::offer(uint32_t frame, uint32_t pixel, const float xyz[3], const uint8_t rgb[3]) noexcept {
  ++offered_;
  Kept point{page_point_rank(frame, pixel), frame, pixel, {xyz[0], xyz[1], xyz[2]}, {0, 0, 0}};
  // Without colour the zeros stay.
  if (coloured_ && rgb != nullptr) std::copy(rgb, rgb + 3, point.rgb);
  keep(point);
}

void PageSampler::merge(PageSampler&& other) noexcept {
  offered_ += other.offered_;
  failed_ = failed_ || other.failed_;
  // With equal budgets, a point the other sampler had dropped was already outranked by a full
  // budget of points, so it could not belong to the merged result either.
  for (const Kept& point : other.kept_) keep(point);
  other.kept_.clear();
  other.offered_ = 0;
}

std::string PageSampler::fill(PageCloud& cloud) const noexcept {
  try {
    if (failed_) return "out of memory for the page's points";
    // Cuts a copy, so the sampler itself is unchanged and can go on taking points.
    std::vector<Kept> kept(kept_);
    keep_smallest(kept, budget_);
    std::sort(kept.begin(), kept.end(),
              [](const Kept& a, const Kept& b) { return a.frame != b.frame ? a.frame < b.frame : a.pixel < b.pixel; });
    cloud.xyz.clear();
    cloud.rgb.clear();
    cloud.xyz.reserve(kept.size() * 3);
    if (coloured_) cloud.rgb.reserve(kept.size() * 3);
    for (const Kept& point : kept) {
      cloud.xyz.insert(cloud.xyz.end(), point.xyz, point.xyz + 3);
      if (coloured_) cloud.rgb.insert(cloud.rgb.end(), point.rgb, point.rgb + 3);
    }
    cloud.source_points = offered_;
    return "";
  } catch (const std::bad_alloc&) {
    return "out of memory for the page's points";
  }
}

}  // namespace depthcloud::page
