// The per-pixel and per-point formulas, shared by the scalar reference and the
// tails of the vector kernels. Everything here has internal linkage on
// purpose: each kernel file is compiled with its own target flags, and an
// inline function with external linkage could be merged across them by the
// linker, putting AVX2 code on the path of a CPU without it.
#ifndef DEPTHCLOUD_SCALAR_STEPS_H
#define DEPTHCLOUD_SCALAR_STEPS_H

#include <cstdint>

#include "kernels.h"

namespace depthcloud {
namespace detail {
namespace {

constexpr std::uint16_t kDepthMin = 200;
constexpr std::uint16_t kDepthMax = 1500;

// Columns [begin, end) of one row. dy is (r - cy) in double. Product first,
// then quotient, in double, one rounding to float at the end.
inline void convert_row_span(const std::uint16_t* row, float* out_row, std::uint64_t begin, std::uint64_t end,
                             double dy, const ConvertParams& params) {
  for (std::uint64_t c = begin; c < end; ++c) {
    float* out = out_row + 3 * c;
    const std::uint16_t d = row[c];
    if (d < kDepthMin || d > kDepthMax) {
      out[0] = 0.0f;
      out[1] = 0.0f;
      out[2] = 0.0f;
      continue;
    }
    const double depth = static_cast<double>(d);  // exact, as is float(d)
    out[0] = static_cast<float>((static_cast<double>(c) - params.cx) * depth / params.fx);
    out[1] = static_cast<float>(dy * depth / params.fy);
    out[2] = static_cast<float>(d);
  }
}

// Component i is ((t_i + R_i0*x) + R_i1*y) + R_i2*z, each step rounded to
// float. The library is built with -ffp-contract=off so no step is fused.
inline void align_span(float* points, std::uint64_t count, const AlignParams& params) {
  const float* m = params.m;
  for (std::uint64_t i = 0; i < count; ++i, points += 3) {
    const float x = points[0];
    const float y = points[1];
    const float z = points[2];
    points[0] = ((m[3] + m[0] * x) + m[1] * y) + m[2] * z;
    points[1] = ((m[7] + m[4] * x) + m[5] * y) + m[6] * z;
    points[2] = ((m[11] + m[8] * x) + m[9] * y) + m[10] * z;
  }
}

}  // namespace
}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_SCALAR_STEPS_H
