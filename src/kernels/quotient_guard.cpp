// The per-call constants of the conversion: the focal lengths rounded to
// float, and when the vector kernels may replace the two divisions by
// products with scales, and what those scales are.
//
// Why that stays exact. The reference takes q = RN(RN(s * d) / f), with s the
// double c - cx (or r - cy), d the depth and f the focal length rounded to
// float. The kernels take q' = RN(RN(s * RN(1 / f)) * d). With u = 2^-53 and
// X = s * d / f exactly, q = X(1 + e1)(1 + e2) and q' = X(1 + e3)(1 + e4)(1 + e5)
// for some |ei| <= u, so |q' - q| < 5.02 u |q'|, less than 5.02 units in the
// last place of q'. Rounding q and q' to float can only differ when a float
// rounding boundary (a midpoint between two floats, or the overflow
// threshold, which has the same bit pattern) lies between them. Those
// boundaries are the doubles whose 29 low mantissa bits are 1000...0, none of
// them within 2^27 ulps of a power of two, so a q' whose low 29 bits are more
// than 5 away from that pattern rounds like q. The kernels test
// kBoundaryMargin = 8 away and take the divisions for the whole block when
// any lane is that close (about one lane in 2^25).
//
// The argument needs every value normal in double and q normal in float:
// it breaks down below the smallest normal float, where rounding to float
// drops more than 29 bits, and for non-finite inputs; this check keeps such
// frames on the divisions throughout. A scale or product that overflows
// means |X| is far beyond the float range, where q and q' both round to the
// same infinity. Exact zeros are fine: s = +0 gives +0 * RN(1 / f) and
// +0 / f, zeros of the same sign.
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
  // smallest normal float for the roundings of this estimate, and keeps
  // s / f (above 2^-133) and every product normal in double.
  const double smallest_quotient = smallest_nonzero_offset(centre, n) * 200.0 / std::fabs(focal);
  return smallest_quotient >= std::ldexp(1.0, -125);
}

}  // namespace

ConvertParams make_convert_params(double fx, double cx, double fy, double cy) {
  // The divisor is the focal length rounded to float. Going through volatile
  // storage keeps the compiler from ever substituting the double value (GCC's
  // vectorizer has been seen to do that to an inline (double)(float) cast),
  // which would shift X by an ulp: with fx = 570.3422, cx = 319.5 and d = 200
  // column 0 must give -112.0379944, not -112.038002.
  volatile float fx_single = static_cast<float>(fx);
  volatile float fy_single = static_cast<float>(fy);
  ConvertParams params;
  params.cx = cx;
  params.cy = cy;
  params.fx = static_cast<double>(fx_single);
  params.fy = static_cast<double>(fy_single);
  return params;
}

QuotientScales quotient_scales(const ConvertParams& params) { return {1.0 / params.fx, 1.0 / params.fy}; }

bool scaled_quotients_are_safe(const ConvertParams& params, std::uint64_t width, std::uint64_t height) {
  return axis_is_safe(params.cx, params.fx, width) && axis_is_safe(params.cy, params.fy, height);
}

void convert_scaled_if_safe(ConvertFn scaled, ConvertFn divided, const std::uint16_t* samples, float* points,
                            std::uint64_t width, std::uint64_t height, const ConvertParams& params) {
  (scaled_quotients_are_safe(params, width, height) ? scaled : divided)(samples, points, width, height, params);
}

}  // namespace detail
}  // namespace depthcloud
