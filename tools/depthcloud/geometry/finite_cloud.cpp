#include "geometry/finite_cloud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "depthcloud.h"

namespace depthcloud::tool {

namespace {

// The deepest valid sample.
constexpr double kDeepest = DEPTHCLOUD_DEPTH_MAX;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The largest |X| the library writes over the indices 0..count-1, before
// rounding to float: it computes (i - centre) * d / double(float(focal)) in
// double. Each step is monotonic in |i - centre| and in d, so the end indices
// at d = 1500 give the largest. Out-of-range doubles round to +-inf as they
// do in the library (an IEEE conversion, never a trap).
double largest_coordinate(double centre, double focal, int64_t count) {
  const double divisor = static_cast<double>(static_cast<float>(focal));
  const double first = std::fabs((0.0 - centre) * kDeepest / divisor);
  const double last = std::fabs((static_cast<double>(count - 1) - centre) * kDeepest / divisor);
  return std::max(first, last);
}

std::string axis_problem(const char* axis, const char* centre_name, double centre, const char* focal_name, double focal,
                         int64_t count, const char* unit) {
  const double reach = largest_coordinate(centre, focal, count);
  if (std::isfinite(static_cast<float>(reach))) return "";
  return std::string(axis) + " would reach " + number(reach) + ", past the largest float " +
         number(static_cast<double>(std::numeric_limits<float>::max())) + " (" + centre_name + " " + number(centre) +
         ", " + focal_name + " " + number(focal) + ", " + std::to_string(count) + " " + unit + ")";
}

// An upper bound of |R p + t|, component `i`, over every point within
// `largest`. In float, it is computed as DualCameraDataAlign computes the
// component: in the order ((t + r0 x) + r1 y) + r2 z, with no fused
// multiply-add (the project's flags). Rounding is monotonic and symmetric,
// so |a| <= A and |b| <= B give |float(a + b)| <= float(A + B): when the
// float bound is finite, every point's component is. In double, it says how
// far past the float range the component could go.
template <typename Real>
Real component_bound(const float* rotation, const float* translation, const float* largest, size_t i) {
  Real bound = std::fabs(static_cast<Real>(translation[i]));
  for (size_t k = 0; k < 3; ++k) {
    bound = bound + std::fabs(static_cast<Real>(rotation[3 * i + k])) * static_cast<Real>(largest[k]);
  }
  return bound;
}

}  // namespace

std::string focal_length_problem(double focal) {
  switch (std::fpclassify(static_cast<float>(focal))) {
    case FP_NORMAL:
      return "";
    case FP_ZERO:
    case FP_SUBNORMAL:
      return "too small for single precision (" + number(focal) + "; at least " +
             number(static_cast<double>(std::numeric_limits<float>::min())) + ")";
    case FP_INFINITE:
      return "too large for single precision (" + number(focal) + "; at most " +
             number(static_cast<double>(std::numeric_limits<float>::max())) + ")";
    default:
      return "not a number";
  }
}

std::string cloud_range_problem(double fx, double cx, double fy, double cy, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return "";  // no pixel, no point
  const std::string x = axis_problem("X", "cx", cx, "fx", fx, width, "columns");
  return x.empty() ? axis_problem("Y", "cy", cy, "fy", fy, height, "rows") : x;
}

CloudReach cloud_reach(double fx, double cx, double fy, double cy, int64_t width, int64_t height) {
  CloudReach reach;
  if (width <= 0 || height <= 0) return reach;  // no pixel, no point
  reach.largest[0] = static_cast<float>(largest_coordinate(cx, fx, width));
  reach.largest[1] = static_cast<float>(largest_coordinate(cy, fy, height));
  reach.largest[2] = static_cast<float>(kDeepest);
  return reach;
}

std::string aligned_range_problem(const float* rotation, const float* translation, const CloudReach& reach,
                                  const std::string& transform) {
  static const char* const kAxes[] = {"X", "Y", "Z"};
  const float* const largest = reach.largest;
  for (size_t i = 0; i < 3; ++i) {
    if (component_bound<float>(rotation, translation, largest, i) <= std::numeric_limits<float>::max()) continue;
    return transform + " could move " + kAxes[i] + " to " +
           number(component_bound<double>(rotation, translation, largest, i)) + ", past the largest float " +
           number(static_cast<double>(std::numeric_limits<float>::max())) + ", for points within |X| " +
           number(static_cast<double>(largest[0])) + ", |Y| " + number(static_cast<double>(largest[1])) + ", |Z| " +
           number(static_cast<double>(largest[2]));
  }
  return "";
}

}  // namespace depthcloud::tool
