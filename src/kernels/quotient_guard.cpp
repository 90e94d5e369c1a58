// When the vector kernels may replace the two divisions by products with the
// reciprocal of the focal length.
//
// Why that stays exact: with inv = RN(1/f), q' = RN(p * inv) is within
// (2u + u^2)|q| of the true quotient q = p/f (u = 2^-53), that is less than
// 2.01 units in the last place of q'. Rounding q and q' to float can only
// differ when a float rounding boundary (a midpoint between two floats, or
// the overflow threshold, which has the same bit pattern) lies between them.
// Those boundaries are exactly the doubles whose 29 low mantissa bits are
// 1000...0, so a q' whose low 29 bits are more than 2 away from that pattern
// rounds like q. The kernels test 4 away and take the true division for the
// whole vector when any lane is that close (about one lane in 2^26).
//
// The argument breaks down below the smallest normal float, where rounding to
// float drops more than 29 bits, and for non-finite inputs; this check keeps
// such frames on true division throughout. Exact zeros are fine: 0 * inv and
// 0 / f are the same zero.
#include <cmath>

#include "kernels.h"

namespace depthcloud {
namespace detail {
namespace {

// Smallest non-zero |k - centre| over the integers 0 <= k < n, computed as the
// kernels compute it (double(k) - centre); +inf when every difference is 0.
double smallest_nonzero_offset(double centre, std::uint64_t n) {
  const double last = static_cast<double>(n - 1);
  double nearest = 0.0;
  if (centre > last) {
    nearest = last;
  } else if (centre > 0.0) {
    nearest = std::floor(centre);
  }
  double smallest = INFINITY;
  for (int step = -1; step <= 2; ++step) {
    const double k = nearest + step;
    if (k < 0.0 || k > last) continue;
    const double offset = std::fabs(k - centre);
    if (offset != 0.0 && offset < smallest) smallest = offset;
  }
  return smallest;
}

bool axis_is_safe(double centre, double focal, std::uint64_t n) {
  if (!std::isfinite(centre) || !std::isfinite(focal) || focal == 0.0) return false;
  // 200 is the smallest valid depth; 2^-125 leaves a factor 2 above the
  // smallest normal float for the roundings of this estimate.
  const double smallest_quotient = smallest_nonzero_offset(centre, n) * 200.0 / std::fabs(focal);
  return smallest_quotient >= std::ldexp(1.0, -125);
}

}  // namespace

bool reciprocal_quotients_are_safe(const ConvertParams& params, std::uint64_t width, std::uint64_t height) {
  return axis_is_safe(params.cx, params.fx, width) && axis_is_safe(params.cy, params.fy, height);
}

}  // namespace detail
}  // namespace depthcloud
