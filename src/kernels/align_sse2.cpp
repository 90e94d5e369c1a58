// SSE2 alignment, 4 points per step, in place (each step loads its 12 floats
// before it stores any). Same operations in the same order as align_scalar;
// a block with a NaN result is redone by the scalar code (see scalar_steps.h).
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS)

#  include <emmintrin.h>

#  include "scalar_steps.h"
#  include "x86_steps.h"
#  include "xyz_sse2.h"

namespace depthcloud {
namespace detail {
namespace {

// The 12 coefficients, broadcast once: loaded inside the loop they would be
// reloaded after every store, since the points could alias them.
struct Coefficients {
  __m128 m[12];
};

// ((t + r0*x) + r1*y) + r2*z, rounded at each step, never fused.
inline __m128 transform_row(const __m128* m, __m128 x, __m128 y, __m128 z) {
  __m128 acc = _mm_add_ps(m[3], _mm_mul_ps(m[0], x));
  acc = _mm_add_ps(acc, _mm_mul_ps(m[1], y));
  return _mm_add_ps(acc, _mm_mul_ps(m[2], z));
}

}  // namespace

void align_sse2(float* points, std::uint64_t count, const AlignParams& params) {
  Coefficients k;
  for (int j = 0; j < 12; ++j) k.m[j] = _mm_set1_ps(params.m[j]);
  const __m128* m = k.m;
  std::uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    float* p = points + 3 * i;
    __m128 x, y, z;
    prefetch_cloud<16>(p, 3 * (count - i));
    load_xyz4(p, x, y, z);
    const __m128 ox = transform_row(m, x, y, z);
    const __m128 oy = transform_row(m + 4, x, y, z);
    const __m128 oz = transform_row(m + 8, x, y, z);
    // A NaN result: the block is still unwritten, so the scalar code redoes
    // it with the pinned NaN rule. The lanes the first compare sets are NaN
    // patterns themselves, so the second one tests all three components.
    if (_mm_movemask_ps(_mm_cmpunord_ps(oz, _mm_cmpunord_ps(ox, oy))) != 0) {
      align_span(p, 4, params);
      continue;
    }
    store_xyz4(p, ox, oy, oz);
  }
  align_span(points + 3 * i, count - i, params);
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_X86_KERNELS
