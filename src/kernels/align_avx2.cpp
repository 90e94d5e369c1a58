// AVX2 alignment, 8 points per step, in place: each step loads its 24 floats
// before it stores any. The arithmetic runs on the interleaved layout
// itself, so there are no planes to split and join again. Each 128-bit lane
// holds a quarter of 4 points (lane 0 points 0..3, lane 1 points 4..7), and
// every float of a quarter is o = ((t + r0*x) + r1*y) + r2*z for its own
// component's row and its own point's x, y and z, which in-lane shuffles of
// the quarter and its neighbour bring into place. Same operations in the
// same order as align_scalar, so every float matches; a block whose results
// hold a NaN is redone by the scalar code, which pins which NaN comes out
// (see scalar_steps.h).
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS)

#  include <immintrin.h>

#  include "scalar_steps.h"
#  include "x86_steps.h"

namespace depthcloud {
namespace detail {
namespace {

// The quarters of 4 points: A = x0 y0 z0 x1, B = y1 z1 x2 y2, C = z2 x3 y3 z3.
// Lane k of quarter q holds component (4q + k) % 3; these are that
// component's coefficients, broadcast once: loaded inside the loop they would
// be reloaded after every store, since the points could alias them.
struct QuarterCoefficients {
  __m256 t, rx, ry, rz;
};

QuarterCoefficients quarter_coefficients(const AlignParams& params, int quarter) {
  alignas(32) float t[8], rx[8], ry[8], rz[8];
  for (int lane = 0; lane < 8; ++lane) {
    const float* row = params.m + 4 * ((4 * quarter + lane % 4) % 3);
    rx[lane] = row[0];
    ry[lane] = row[1];
    rz[lane] = row[2];
    t[lane] = row[3];
  }
  return {_mm256_load_ps(t), _mm256_load_ps(rx), _mm256_load_ps(ry), _mm256_load_ps(rz)};
}

// ((t + rx*x) + ry*y) + rz*z, rounded at each step, never fused.
inline __m256 transform(const QuarterCoefficients& k, __m256 x, __m256 y, __m256 z) {
  __m256 acc = _mm256_add_ps(k.t, _mm256_mul_ps(k.rx, x));
  acc = _mm256_add_ps(acc, _mm256_mul_ps(k.ry, y));
  return _mm256_add_ps(acc, _mm256_mul_ps(k.rz, z));
}

// Quarter q of points 0..3 in lane 0 and of points 4..7 in lane 1.
inline __m256 load_quarters(const float* block, int q) { return _mm256_loadu2_m128(block + 12 + 4 * q, block + 4 * q); }
inline void store_quarters(float* block, int q, __m256 v) { _mm256_storeu2_m128(block + 12 + 4 * q, block + 4 * q, v); }

}  // namespace

void align_avx2(float* points, std::uint64_t count, const AlignParams& params) {
  const QuarterCoefficients ka = quarter_coefficients(params, 0);
  const QuarterCoefficients kb = quarter_coefficients(params, 1);
  const QuarterCoefficients kc = quarter_coefficients(params, 2);
  std::uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    float* p = points + 3 * i;
    prefetch_cloud<16>(p, 3 * (count - i));
    const __m256 a = load_quarters(p, 0);
    const __m256 b = load_quarters(p, 1);
    const __m256 c = load_quarters(p, 2);
    // A's floats belong to points 0 0 0 1, B's to 1 1 2 2, C's to 2 3 3 3.
    const __m256 oa = transform(ka, _mm256_permute_ps(a, lane_order(0, 0, 0, 3)),
                                _mm256_permute_ps(_mm256_blend_ps(a, b, 0x11), lane_order(1, 1, 1, 0)),
                                _mm256_permute_ps(_mm256_blend_ps(a, b, 0x22), lane_order(2, 2, 2, 1)));
    const __m256 ob =
        transform(kb, _mm256_shuffle_ps(a, b, lane_order(3, 3, 2, 2)), _mm256_permute_ps(b, lane_order(0, 0, 3, 3)),
                  _mm256_shuffle_ps(b, c, lane_order(1, 1, 0, 0)));
    const __m256 oc = transform(kc, _mm256_permute_ps(_mm256_blend_ps(c, b, 0x44), lane_order(2, 1, 1, 1)),
                                _mm256_permute_ps(_mm256_blend_ps(c, b, 0x88), lane_order(3, 2, 2, 2)),
                                _mm256_permute_ps(c, lane_order(0, 3, 3, 3)));
    // A NaN result: the block is still unwritten, so the scalar code redoes
    // it with the pinned NaN rule. The lanes the first compare sets are NaN
    // patterns themselves, so the second one tests all three quarters.
    const __m256 nan_ab = _mm256_cmp_ps(oa, ob, _CMP_UNORD_Q);
    if (_mm256_movemask_ps(_mm256_cmp_ps(oc, nan_ab, _CMP_UNORD_Q)) != 0) {
      align_span(p, 8, params);
      continue;
    }
    store_quarters(p, 0, oa);
    store_quarters(p, 1, ob);
    store_quarters(p, 2, oc);
  }
  align_span(points + 3 * i, count - i, params);
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_X86_KERNELS
