// Moving 4 points between three planes (x0..x3, y0..y3, z0..z3) and their
// interleaved memory layout A = x0 y0 z0 x1, B = y1 z1 x2 y2, C = z2 x3 y3 z3,
// with SSE2 shuffles only.
#ifndef DEPTHCLOUD_XYZ_SSE2_H
#define DEPTHCLOUD_XYZ_SSE2_H

#include <emmintrin.h>

#include "x86_steps.h"

namespace depthcloud {
namespace detail {
namespace {

inline void store_xyz4(float* out, __m128 x, __m128 y, __m128 z) {
  const __m128 a = _mm_shuffle_ps(_mm_shuffle_ps(x, y, lane_order(0, 0, 0, 0)),
                                  _mm_shuffle_ps(z, x, lane_order(0, 0, 1, 1)), lane_order(0, 2, 0, 2));
  const __m128 b = _mm_shuffle_ps(_mm_shuffle_ps(y, z, lane_order(1, 1, 1, 1)),
                                  _mm_shuffle_ps(x, y, lane_order(2, 2, 2, 2)), lane_order(0, 2, 0, 2));
  const __m128 c = _mm_shuffle_ps(_mm_shuffle_ps(z, x, lane_order(2, 2, 3, 3)),
                                  _mm_shuffle_ps(y, z, lane_order(3, 3, 3, 3)), lane_order(0, 2, 0, 2));
  _mm_storeu_ps(out, a);
  _mm_storeu_ps(out + 4, b);
  _mm_storeu_ps(out + 8, c);
}

inline void load_xyz4(const float* in, __m128& x, __m128& y, __m128& z) {
  const __m128 a = _mm_loadu_ps(in);
  const __m128 b = _mm_loadu_ps(in + 4);
  const __m128 c = _mm_loadu_ps(in + 8);
  x = _mm_shuffle_ps(a, _mm_shuffle_ps(b, c, lane_order(2, 2, 1, 1)), lane_order(0, 3, 0, 2));
  y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, lane_order(1, 1, 0, 0)), _mm_shuffle_ps(b, c, lane_order(3, 3, 2, 2)),
                     lane_order(0, 2, 0, 2));
  z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, lane_order(2, 2, 1, 1)), c, lane_order(0, 2, 0, 3));
}

}  // namespace
}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_XYZ_SSE2_H
