// AVX2 conversion, 8 pixels per step. Same arithmetic as convert_scalar,
// operation for operation, on 4 doubles at a time; the quotients are products
// with the reciprocal, guarded (quotient_guard.cpp), when the frame allows it.
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS)

#include <immintrin.h>

#include "scalar_steps.h"
#include "xyz_avx2.h"

namespace depthcloud {
namespace detail {
namespace {

// Whether any lane of a or b lies within 4 units in the last place of a
// float rounding boundary: its low 29 bits near 1 << 28. The low 32 bits of
// the 8 doubles are gathered into one vector first; t = (low29 - (2^28 - 4))
// mod 2^29 is then at most 8 exactly when t - 9 is negative.
inline __m256 near_float_boundary(__m256d a, __m256d b) {
  const __m256i low = _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), 0 | (2 << 2) | (0 << 4) | (2 << 6)));
  const __m256i t =
      _mm256_and_si256(_mm256_add_epi32(low, _mm256_set1_epi32((1 << 28) + 4)), _mm256_set1_epi32((1 << 29) - 1));
  return _mm256_castsi256_ps(_mm256_sub_epi32(t, _mm256_set1_epi32(9)));
}

struct Constants {
  __m256d cx, fx, fy, inv_fx, inv_fy;
  __m128i depth_min, depth_span;
};

// Pixels c..c+7 of a row: columns col_lo (c..c+3) and col_hi (c+4..c+7).
template <bool kReciprocal>
inline void convert_block8(const std::uint16_t* in, float* o, __m256d col_lo, __m256d col_hi, __m256d dy,
                           const Constants& k) {
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // Unsigned d - 200 <= 1300, as a 16-bit mask per pixel.
  const __m128i valid =
      _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(d, k.depth_min), k.depth_span), _mm_setzero_si128());
  if (_mm_movemask_epi8(valid) == 0) {
    const __m256 zero = _mm256_setzero_ps();
    _mm256_storeu_ps(o, zero);
    _mm256_storeu_ps(o + 8, zero);
    _mm256_storeu_ps(o + 16, zero);
    return;
  }
  // Invalid samples become depth 0: their products are zeros, which keep
  // the guard quiet, and their Z is already +0.
  const __m256i depth32 = _mm256_cvtepu16_epi32(_mm_and_si128(d, valid));
  const __m256d depth_lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(depth32));
  const __m256d depth_hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(depth32, 1));
  const __m256d px_lo = _mm256_mul_pd(_mm256_sub_pd(col_lo, k.cx), depth_lo);
  const __m256d px_hi = _mm256_mul_pd(_mm256_sub_pd(col_hi, k.cx), depth_hi);
  const __m256d py_lo = _mm256_mul_pd(dy, depth_lo);
  const __m256d py_hi = _mm256_mul_pd(dy, depth_hi);
  __m256d qx_lo, qx_hi, qy_lo, qy_hi;
  if (kReciprocal) {
    qx_lo = _mm256_mul_pd(px_lo, k.inv_fx);
    qx_hi = _mm256_mul_pd(px_hi, k.inv_fx);
    qy_lo = _mm256_mul_pd(py_lo, k.inv_fy);
    qy_hi = _mm256_mul_pd(py_hi, k.inv_fy);
    // Sign bits set where a lane is near a boundary.
    const __m256 near = _mm256_or_ps(near_float_boundary(qx_lo, qx_hi), near_float_boundary(qy_lo, qy_hi));
    if (_mm256_movemask_ps(near) != 0) {
      qx_lo = _mm256_div_pd(px_lo, k.fx);
      qx_hi = _mm256_div_pd(px_hi, k.fx);
      qy_lo = _mm256_div_pd(py_lo, k.fy);
      qy_hi = _mm256_div_pd(py_hi, k.fy);
    }
  } else {
    qx_lo = _mm256_div_pd(px_lo, k.fx);
    qx_hi = _mm256_div_pd(px_hi, k.fx);
    qy_lo = _mm256_div_pd(py_lo, k.fy);
    qy_hi = _mm256_div_pd(py_hi, k.fy);
  }
  const __m256 keep = _mm256_castsi256_ps(_mm256_cvtepi16_epi32(valid));
  const __m256 x = _mm256_and_ps(_mm256_set_m128(_mm256_cvtpd_ps(qx_hi), _mm256_cvtpd_ps(qx_lo)), keep);
  const __m256 y = _mm256_and_ps(_mm256_set_m128(_mm256_cvtpd_ps(qy_hi), _mm256_cvtpd_ps(qy_lo)), keep);
  const __m256 z = _mm256_cvtepi32_ps(depth32);
  store_xyz8(o, x, y, z);
}

template <bool kReciprocal>
void convert_frame(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                   const ConvertParams& params) {
  Constants k;
  k.cx = _mm256_set1_pd(params.cx);
  k.fx = _mm256_set1_pd(params.fx);
  k.fy = _mm256_set1_pd(params.fy);
  k.inv_fx = _mm256_set1_pd(kReciprocal ? 1.0 / params.fx : 0.0);
  k.inv_fy = _mm256_set1_pd(kReciprocal ? 1.0 / params.fy : 0.0);
  k.depth_min = _mm_set1_epi16(static_cast<short>(kDepthMin));
  k.depth_span = _mm_set1_epi16(static_cast<short>(kDepthMax - kDepthMin));
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256d eight = _mm256_set1_pd(8.0);

  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint16_t* row = samples + r * width;
    float* out = points + 3 * r * width;
    const double dy_scalar = static_cast<double>(r) - params.cy;
    const __m256d dy = _mm256_set1_pd(dy_scalar);
    // Columns as doubles, stepped exactly (they stay far below 2^53).
    __m256d col = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    std::uint64_t c = 0;
    for (; c + 8 <= width; c += 8, col = _mm256_add_pd(col, eight)) {
      convert_block8<kReciprocal>(row + c, out + 3 * c, col, _mm256_add_pd(col, four), dy, k);
    }
    convert_row_span(row, out, c, width, dy_scalar, params);
  }
}

}  // namespace

void convert_avx2(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                  const ConvertParams& params) {
  if (reciprocal_quotients_are_safe(params, width, height)) {
    convert_frame<true>(samples, points, width, height, params);
  } else {
    convert_frame<false>(samples, points, width, height, params);
  }
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_X86_KERNELS
