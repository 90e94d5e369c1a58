// Storing 8 points held as three planes (x0..x7, y0..y7, z0..z7) in their
// interleaved memory layout (x0 y0 z0 x1 ... z7), with AVX2. Include only
// from files compiled with AVX2 enabled.
//
// Each 128-bit lane handles 4 points. In memory, those 4 points form three
// quarters A = x0 y0 z0 x1, B = y1 z1 x2 y2, C = z2 x3 y3 z3, and one
// in-lane permutation per plane puts every element where blends can pick it:
// x as (x0 x3 x2 x1), y as (y1 y0 y3 y2), z as (z2 z1 z0 z3). Only the moves
// of quarters between the two lanes cross lanes.
#ifndef DEPTHCLOUD_XYZ_AVX2_H
#define DEPTHCLOUD_XYZ_AVX2_H

#include <immintrin.h>

#include "x86_steps.h"

namespace depthcloud {
namespace detail {
namespace {

// Blend masks, both lanes alike: the positions of a plane's elements in a
// quarter (A holds x at the remaining positions 0 and 3).
constexpr int kQuarterAy = 0x22, kQuarterAz = 0x44;
constexpr int kQuarterBx = 0x44, kQuarterBy = 0x99, kQuarterBz = 0x22;
constexpr int kQuarterCx = 0x22, kQuarterCy = 0x44, kQuarterCz = 0x99;

// Blends planes already in their quarter orders (x as 0 3 2 1, y as 1 0 3 2,
// z as 2 1 0 3) into the quarters, and stores them as 24 floats at out.
inline void store_quarters(float* out, __m256 px, __m256 py, __m256 pz) {
  const __m256 a = _mm256_blend_ps(_mm256_blend_ps(px, py, kQuarterAy), pz, kQuarterAz);
  const __m256 b = _mm256_blend_ps(_mm256_blend_ps(px, py, kQuarterBy), pz, kQuarterBz);
  const __m256 c = _mm256_blend_ps(_mm256_blend_ps(px, py, kQuarterCy), pz, kQuarterCz);
  _mm256_storeu_ps(out, _mm256_permute2f128_ps(a, b, 0x20));
  _mm256_storeu_ps(out + 8, _mm256_blend_ps(c, a, 0xF0));
  _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(b, c, 0x31));
}

// x, y, z in point order (both lanes), stored as 24 floats at out.
inline void store_xyz8(float* out, __m256 x, __m256 y, __m256 z) {
  store_quarters(out, _mm256_permute_ps(x, lane_order(0, 3, 2, 1)), _mm256_permute_ps(y, lane_order(1, 0, 3, 2)),
                 _mm256_permute_ps(z, lane_order(2, 1, 0, 3)));
}

}  // namespace
}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_XYZ_AVX2_H
