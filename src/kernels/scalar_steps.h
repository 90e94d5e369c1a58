// The per-pixel and per-point formulas, shared by the scalar reference and the
// tails of the vector kernels. Everything here has internal linkage on
// purpose: each kernel file is compiled with its own target flags, and an
// inline function with external linkage could be merged across them by the
// linker, putting AVX2 code on the path of a CPU without it.
#ifndef DEPTHCLOUD_SCALAR_STEPS_H
#define DEPTHCLOUD_SCALAR_STEPS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "depthcloud.h"
#include "kernels.h"

namespace depthcloud {
namespace detail {
namespace {

// The valid depth window, both ends included, as the public header states it.
constexpr std::uint16_t kDepthMin = DEPTHCLOUD_DEPTH_MIN;
constexpr std::uint16_t kDepthMax = DEPTHCLOUD_DEPTH_MAX;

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

// When both operands of an addition or a product are NaNs, IEEE 754 leaves
// open which one comes out, the CPU returns its first operand, and compilers
// commute + and * freely; so the NaN would depend on the code path. The
// library pins it: an operation returns its left operand's NaN (quieted, as
// the CPU does), else the right one's. The SSE2 and AVX2 kernels hand every
// block with a NaN result to align_span; the AVX-512 kernel fixes the operand
// order instead (align_avx512.cpp).
inline float quieted(float a) {
  std::uint32_t u;
  std::memcpy(&u, &a, sizeof u);
  u |= 0x00400000u;
  std::memcpy(&a, &u, sizeof u);
  return a;
}
inline float add_left_nan_first(float a, float b) { return a != a ? quieted(a) : a + b; }
inline float mul_left_nan_first(float a, float b) { return a != a ? quieted(a) : a * b; }

// ((t + r0*x) + r1*y) + r2*z, each step rounded to float. The library is
// built with -ffp-contract=off so no step is fused. Only a NaN result can
// depend on the operand order, so only then is the sum redone by the rule.
inline float transform_component(const float* row, float x, float y, float z) {
  const float plain = ((row[3] + row[0] * x) + row[1] * y) + row[2] * z;
  if (plain == plain) return plain;
  float acc = add_left_nan_first(row[3], mul_left_nan_first(row[0], x));
  acc = add_left_nan_first(acc, mul_left_nan_first(row[1], y));
  return add_left_nan_first(acc, mul_left_nan_first(row[2], z));
}

// Component i of each point is transform_component of row i of the matrix.
inline void align_span(float* points, std::uint64_t count, const AlignParams& params) {
  const float* m = params.m;
  for (std::uint64_t i = 0; i < count; ++i, points += 3) {
    const float x = points[0];
    const float y = points[1];
    const float z = points[2];
    points[0] = transform_component(m, x, y, z);
    points[1] = transform_component(m + 4, x, y, z);
    points[2] = transform_component(m + 8, x, y, z);
  }
}

}  // namespace
}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_SCALAR_STEPS_H
