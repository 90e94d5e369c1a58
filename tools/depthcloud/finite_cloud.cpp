#include "finite_cloud.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace depthcloud::tool {

namespace {

// The deepest valid sample: the valid depth window is 200..1500.
constexpr double kDeepest = 1500.0;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Whether every X the library writes over the indices 0..count-1 is finite,
// computed as it does: (i - centre) * d / double(float(focal)) in double,
// rounded to float. Each step is monotonic in |i - centre| and in d, so the
// end indices at d = 1500 give the largest |X|; `reach` is the first |X| out
// of range, before rounding. Out-of-range doubles round to +-inf here as they
// do in the library (an IEEE conversion, never a trap).
bool coordinates_are_finite(double centre, double focal, int64_t count, double& reach) {
  const double divisor = static_cast<double>(static_cast<float>(focal));
  for (const int64_t i : {int64_t{0}, count - 1}) {
    const double quotient = (static_cast<double>(i) - centre) * kDeepest / divisor;
    if (!std::isfinite(static_cast<float>(quotient))) {
      reach = std::fabs(quotient);
      return false;
    }
  }
  return true;
}

std::string axis_problem(const char* axis, const char* centre_name, double centre, const char* focal_name, double focal,
                         int64_t count, const char* unit) {
  double reach = 0.0;
  if (coordinates_are_finite(centre, focal, count, reach)) return "";
  return std::string(axis) + " would reach " + number(reach) + ", past the largest float " +
         number(static_cast<double>(std::numeric_limits<float>::max())) + " (" + centre_name + " " + number(centre) +
         ", " + focal_name + " " + number(focal) + ", " + std::to_string(count) + " " + unit + ")";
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

}  // namespace depthcloud::tool
