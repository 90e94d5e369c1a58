// Moving 4 points between three planes (x0..x3, y0..y3, z0..z3) and their
// interleaved memory layout A = x0 y0 z0 x1, B = y1 z1 x2 y2, C = z2 x3 y3 z3,
// with SSE2 shuffles only.
#ifndef DEPTHCLOUD_XYZ_SSE2_H
#define DEPTHCLOUD_XYZ_SSE2_H

#include <emmintrin.h>

// _mm_shuffle_ps(a, b, PICK(i0, i1, i2, i3)) is (a[i0], a[i1], b[i2], b[i3]).
#define DEPTHCLOUD_PICK(i0, i1, i2, i3) ((i0) | ((i1) << 2) | ((i2) << 4) | ((i3) << 6))

namespace depthcloud {
namespace detail {
namespace {

inline void store_xyz4(float* out, __m128 x, __m128 y, __m128 z) {
  const __m128 a = _mm_shuffle_ps(_mm_shuffle_ps(x, y, DEPTHCLOUD_PICK(0, 0, 0, 0)),
                                  _mm_shuffle_ps(z, x, DEPTHCLOUD_PICK(0, 0, 1, 1)), DEPTHCLOUD_PICK(0, 2, 0, 2));
  const __m128 b = _mm_shuffle_ps(_mm_shuffle_ps(y, z, DEPTHCLOUD_PICK(1, 1, 1, 1)),
                                  _mm_shuffle_ps(x, y, DEPTHCLOUD_PICK(2, 2, 2, 2)), DEPTHCLOUD_PICK(0, 2, 0, 2));
  const __m128 c = _mm_shuffle_ps(_mm_shuffle_ps(z, x, DEPTHCLOUD_PICK(2, 2, 3, 3)),
                                  _mm_shuffle_ps(y, z, DEPTHCLOUD_PICK(3, 3, 3, 3)), DEPTHCLOUD_PICK(0, 2, 0, 2));
  _mm_storeu_ps(out, a);
  _mm_storeu_ps(out + 4, b);
  _mm_storeu_ps(out + 8, c);
}

inline void load_xyz4(const float* in, __m128& x, __m128& y, __m128& z) {
  const __m128 a = _mm_loadu_ps(in);
  const __m128 b = _mm_loadu_ps(in + 4);
  const __m128 c = _mm_loadu_ps(in + 8);
  x = _mm_shuffle_ps(a, _mm_shuffle_ps(b, c, DEPTHCLOUD_PICK(2, 2, 1, 1)), DEPTHCLOUD_PICK(0, 3, 0, 2));
  y = _mm_shuffle_ps(_mm_shuffle_ps(a, b, DEPTHCLOUD_PICK(1, 1, 0, 0)),
                     _mm_shuffle_ps(b, c, DEPTHCLOUD_PICK(3, 3, 2, 2)), DEPTHCLOUD_PICK(0, 2, 0, 2));
  z = _mm_shuffle_ps(_mm_shuffle_ps(a, b, DEPTHCLOUD_PICK(2, 2, 1, 1)), c, DEPTHCLOUD_PICK(0, 2, 0, 3));
}

}  // namespace
}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_XYZ_SSE2_H
