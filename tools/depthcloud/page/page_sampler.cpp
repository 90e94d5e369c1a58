#include "page_sampler.h"

#include <algorithm>
#include <new>

namespace depthcloud::page {

namespace {

template <typename T>
bool ranks_before(const T& a, const T& b) {
  return a.rank < b.rank;
}

}  // namespace

uint64_t page_point_rank(uint32_t frame, uint32_t pixel) {
  // splitmix64's finalizer: each step is invertible, so distinct pairs never
  // share a rank, and nearby pixels get unrelated ones (an even spread).
  uint64_t z = (uint64_t{frame} << 32) | pixel;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

PageSampler::PageSampler(uint64_t budget, bool coloured) : budget_(budget), coloured_(coloured) {}

void PageSampler::keep(const Kept& point) noexcept {
  if (budget_ == 0) return;
  if (heap_.size() < budget_) {
    try {
      heap_.push_back(point);
    } catch (const std::bad_alloc&) {
      failed_ = true;
      return;
    }
    std::push_heap(heap_.begin(), heap_.end(), ranks_before<Kept>);
    return;
  }
  if (point.rank >= heap_.front().rank) return;
  std::pop_heap(heap_.begin(), heap_.end(), ranks_before<Kept>);
  heap_.back() = point;
  std::push_heap(heap_.begin(), heap_.end(), ranks_before<Kept>);
}

void PageSampler::offer(uint32_t frame, uint32_t pixel, const float xyz[3], const uint8_t rgb[3]) noexcept {
  ++offered_;
  Kept point{page_point_rank(frame, pixel), frame, pixel, {xyz[0], xyz[1], xyz[2]}, {0, 0, 0}};
  if (coloured_ && rgb != nullptr) std::copy(rgb, rgb + 3, point.rgb);
  keep(point);
}

void PageSampler::merge(PageSampler&& other) noexcept {
  offered_ += other.offered_;
  failed_ = failed_ || other.failed_;
  for (const Kept& point : other.heap_) keep(point);
  other.heap_.clear();
  other.offered_ = 0;
}

std::string PageSampler::fill(PageCloud& cloud) const noexcept {
  try {
    if (failed_) return "out of memory for the page's points";
    std::vector<Kept> kept(heap_);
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
