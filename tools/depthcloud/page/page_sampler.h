// The deterministic subsample of a cloud to a page's point budget.
//
// A point is known by (frame index, pixel index), and its rank by a hash of
// that pair alone: the sampler keeps the `budget` points of smallest rank, so
// what it keeps depends on neither the order of the points nor how they were
// split between threads. A streaming caller gives each worker a sampler and
// merges them at the end; the page is the same bytes for any thread count.
#ifndef DEPTHCLOUD_TOOL_PAGE_SAMPLER_H
#define DEPTHCLOUD_TOOL_PAGE_SAMPLER_H

#include <cstdint>
#include <string>
#include <vector>

#include "page_cloud.h"

namespace depthcloud::page {

// The rank of a point: a bijection of (frame, pixel), so no two points tie.
uint64_t page_point_rank(uint32_t frame, uint32_t pixel);

class PageSampler {
 public:
  // `coloured`: each point offered brings 3 bytes of colour.
  PageSampler(uint64_t budget, bool coloured);

  // Keeps the point if it ranks among the budget's smallest so far. Never
  // throws: a failed allocation is remembered and reported by fill.
  void offer(uint32_t frame, uint32_t pixel, const float xyz[3], const uint8_t rgb[3]) noexcept;

  // Takes in another sampler's points (a worker's), as if offered here.
  void merge(PageSampler&& other) noexcept;

  // Every point offered, here and in samplers merged in.
  uint64_t offered() const { return offered_; }

  // The kept points into cloud.xyz and cloud.rgb in (frame, pixel) order, and
  // cloud.source_points = offered(). "" or the reason it could not.
  std::string fill(PageCloud& cloud) const noexcept;

 private:
  struct Kept {
    uint64_t rank;
    uint32_t frame, pixel;
    float xyz[3];
    uint8_t rgb[3];
  };
  void keep(const Kept& point) noexcept;
  static void keep_smallest(std::vector<Kept>& points, uint64_t budget);

  uint64_t budget_;
  bool coloured_;
  bool failed_ = false;
  uint64_t offered_ = 0;
  // Candidates, cut back to the budget's smallest ranks whenever they reach
  // twice the budget (a constant time a point, where a heap takes a log).
  std::vector<Kept> kept_;
  uint64_t cut_rank_ = UINT64_MAX;  // after a cut: the largest rank kept, which no newcomer at or above can beat
};

}  // namespace depthcloud::page

#endif
