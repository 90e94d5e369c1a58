// The pairing by time of RGB-D benchmarks' files: the nearest timestamp,
// within a tolerance.
#ifndef DEPTHCLOUD_TOOL_NEAREST_TIME_H
#define DEPTHCLOUD_TOOL_NEAREST_TIME_H

#include <algorithm>
#include <limits>
#include <vector>

namespace depthcloud::tool {

// How far apart two timestamps may be and still pair (the usual tolerance of
// such benchmarks' association tools), in seconds.
constexpr double kTimestampTolerance = 0.02;

// The item of `items` (sorted by `time_of`, ascending) nearest to `time`, the
// earlier one on a tie, or null when none is within kTimestampTolerance;
// `distance` receives how far the nearest one is (infinity when there is none).
template <typename T, typename TimeOf>
const T* nearest_in_time(const std::vector<T>& items, double time, TimeOf time_of, double& distance) {
  distance = std::numeric_limits<double>::infinity();
  const auto after =
      std::lower_bound(items.begin(), items.end(), time, [&](const T& item, double t) { return time_of(item) < t; });
  const T* best = nullptr;
  if (after != items.end()) {
    best = &*after;
    distance = time_of(*after) - time;
  }
  if (after != items.begin()) {
    const T& before = *(after - 1);
    if (time - time_of(before) <= distance) {
      best = &before;
      distance = time - time_of(before);
    }
  }
  return distance <= kTimestampTolerance ? best : nullptr;
}

}  // namespace depthcloud::tool

#endif
