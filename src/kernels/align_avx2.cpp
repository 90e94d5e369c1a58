// AVX2 alignment, 8 points per step, in place: each step loads its 24 floats
// before it stores any. Same operations in the same order as align_scalar,
// so every float matches; a block whose results hold a NaN is redone by the
// scalar code, which pins which NaN comes out (see scalar_steps.h).
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS)

#include <immintrin.h>

#include "scalar_steps.h"
#include "xyz_avx2.h"

namespace depthcloud {
namespace detail {
namespace {

// The 12 coefficients, broadcast once: loaded inside the loop they would be
// reloaded after every store, since the points could alias them.
struct Coefficients {
  __m256 m[12];
};

// ((t + r0*x) + r1*y) + r2*z, rounded at each step, never fused.
inline __m256 transform_row(const __m256* m, __m256 x, __m256 y, __m256 z) {
  __m256 acc = _mm256_add_ps(m[3], _mm256_mul_ps(m[0], x));
  acc = _mm256_add_ps(acc, _mm256_mul_ps(m[1], y));
  return _mm256_add_ps(acc, _mm256_mul_ps(m[2], z));
}

}  // namespace

void align_avx2(float* points, std::uint64_t count, const AlignParams& params) {
  Coefficients k;
  for (int j = 0; j < 12; ++j) k.m[j] = _mm256_set1_ps(params.m[j]);
  const __m256* m = k.m;
  std::uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    float* p = points + 3 * i;
    __m256 x, y, z;
    load_xyz8_permuted(p, x, y, z);
    const __m256 ox = transform_row(m, x, y, z);
    const __m256 oy = transform_row(m + 4, x, y, z);
    const __m256 oz = transform_row(m + 8, x, y, z);
    // A NaN result: the block is still unwritten, so the scalar code redoes
    // it with the pinned NaN rule. The lanes the first compare sets are NaN
    // patterns themselves, so the second one tests all three components.
    const __m256 nan_xy = _mm256_cmp_ps(ox, oy, _CMP_UNORD_Q);
    if (_mm256_movemask_ps(_mm256_cmp_ps(oz, nan_xy, _CMP_UNORD_Q)) != 0) {
      align_span(p, 8, params);
      continue;
    }
    store_xyz8_permuted(p, ox, oy, oz);
  }
  align_span(points + 3 * i, count - i, params);
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_X86_KERNELS
