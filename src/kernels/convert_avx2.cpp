// AVX2 conversion, 8 pixels per step, 4 doubles at a time. Where the frame
// allows it (quotient_guard.cpp), X and Y are the depth times a scale that
// depends on the column only, or on the row only, checked against float
// rounding boundaries; a block with a lane too close to one takes the
// divisions of convert_scalar instead, operation for operation, as do frames
// where the scales are not safe.
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS)

#  include <immintrin.h>

#  include "scalar_steps.h"
#  include "x86_steps.h"
#  include "xyz_avx2.h"

namespace depthcloud {
namespace detail {
namespace {

// Per double, t = (low 29 bits - (2^28 - 8)) mod 2^29, for the 8 doubles of
// a and b: t <= 16 exactly when the double lies within 8 units in the last
// place of a float rounding boundary (low 29 bits 1 << 28). Only the low 32
// bits of each double matter, so they are gathered into one vector first.
inline __m256i boundary_offsets(__m256d a, __m256d b) {
  const __m256i low =
      _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), lane_order(0, 2, 0, 2)));
  return _mm256_and_si256(_mm256_add_epi32(low, _mm256_set1_epi32((1 << 28) + kBoundaryMargin)),
                          _mm256_set1_epi32((1 << 29) - 1));
}

// Whether any of the 16 doubles lies that close to a boundary.
inline bool near_float_boundary(__m256d a, __m256d b, __m256d c, __m256d d) {
  const __m256i t = _mm256_min_epu32(boundary_offsets(a, b), boundary_offsets(c, d));
  return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_sub_epi32(t, _mm256_set1_epi32(2 * kBoundaryMargin + 1)))) != 0;
}

struct Constants {
  __m256d cx, fx, fy, x_scale;
  __m128i depth_min, depth_span;
  const float* points_end;  // prefetches stay inside the output
};

// The per-row values of a block: dy = r - cy, and its scale dy * (1 / fy).
struct RowValues {
  __m256d dy, y_scale;
};

// Pixels c..c+7 of a row: columns col_lo (c..c+3) and col_hi (c+4..c+7).
template <bool kScaled>
inline void convert_block8(const std::uint16_t* in, float* o, __m256d col_lo, __m256d col_hi, const RowValues& row,
                           const Constants& k) {
  if (k.points_end - o > static_cast<std::ptrdiff_t>(kConvertPrefetchFloats + 24)) prefetch_output<24>(o);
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
  // Invalid samples become depth 0, so their Z is already +0.
  const __m128i masked = _mm_and_si128(d, valid);
  const __m128i depth32_lo = _mm_unpacklo_epi16(masked, _mm_setzero_si128());
  const __m128i depth32_hi = _mm_unpackhi_epi16(masked, _mm_setzero_si128());
  const __m256d depth_lo = _mm256_cvtepi32_pd(depth32_lo);
  const __m256d depth_hi = _mm256_cvtepi32_pd(depth32_hi);
  const __m256 z = _mm256_cvtepi32_ps(_mm256_set_m128i(depth32_hi, depth32_lo));
  const __m256d dx_lo = _mm256_sub_pd(col_lo, k.cx);
  const __m256d dx_hi = _mm256_sub_pd(col_hi, k.cx);
  // (Zeros only to satisfy the compilers: every path below sets all four.)
  __m256d qx_lo = _mm256_setzero_pd(), qx_hi = qx_lo, qy_lo = qx_lo, qy_hi = qx_lo;
  bool divide = !kScaled;
  if (kScaled) {
    qx_lo = _mm256_mul_pd(_mm256_mul_pd(dx_lo, k.x_scale), depth_lo);
    qx_hi = _mm256_mul_pd(_mm256_mul_pd(dx_hi, k.x_scale), depth_hi);
    qy_lo = _mm256_mul_pd(row.y_scale, depth_lo);
    qy_hi = _mm256_mul_pd(row.y_scale, depth_hi);
    divide = near_float_boundary(qx_lo, qx_hi, qy_lo, qy_hi);
  }
  if (divide) {
    qx_lo = _mm256_div_pd(_mm256_mul_pd(dx_lo, depth_lo), k.fx);
    qx_hi = _mm256_div_pd(_mm256_mul_pd(dx_hi, depth_hi), k.fx);
    qy_lo = _mm256_div_pd(_mm256_mul_pd(row.dy, depth_lo), k.fy);
    qy_hi = _mm256_div_pd(_mm256_mul_pd(row.dy, depth_hi), k.fy);
  }
  // Invalid pixels are +0 in all three: their X and Y may be -0 (or NaN
  // when a scale overflowed), so they are masked where Z is 0.
  const __m256 keep = _mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_NEQ_OQ);
  const __m256 x = _mm256_and_ps(_mm256_set_m128(_mm256_cvtpd_ps(qx_hi), _mm256_cvtpd_ps(qx_lo)), keep);
  const __m256 y = _mm256_and_ps(_mm256_set_m128(_mm256_cvtpd_ps(qy_hi), _mm256_cvtpd_ps(qy_lo)), keep);
  store_xyz8(o, x, y, z);
}

template <bool kScaled>
void convert_frame(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                   const ConvertParams& params) {
  const QuotientScales scales = quotient_scales(params);
  Constants k;
  k.cx = _mm256_set1_pd(params.cx);
  k.fx = _mm256_set1_pd(params.fx);
  k.fy = _mm256_set1_pd(params.fy);
  k.x_scale = _mm256_set1_pd(scales.x);
  k.depth_min = _mm_set1_epi16(static_cast<short>(kDepthMin));
  k.depth_span = _mm_set1_epi16(static_cast<short>(kDepthMax - kDepthMin));
  k.points_end = points + 3 * width * height;
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256d eight = _mm256_set1_pd(8.0);

  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint16_t* in = samples + r * width;
    float* out = points + 3 * r * width;
    const double dy = static_cast<double>(r) - params.cy;
    const RowValues row = {_mm256_set1_pd(dy), _mm256_set1_pd(dy * scales.y)};
    // Columns as doubles, stepped exactly (they stay far below 2^53).
    __m256d col = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    std::uint64_t c = 0;
    for (; c + 8 <= width; c += 8, col = _mm256_add_pd(col, eight)) {
      convert_block8<kScaled>(in + c, out + 3 * c, col, _mm256_add_pd(col, four), row, k);
    }
    convert_row_span(in, out, c, width, dy, params);
  }
}

}  // namespace

void convert_avx2(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                  const ConvertParams& params) {
  convert_scaled_if_safe(&convert_frame<true>, &convert_frame<false>, samples, points, width, height, params);
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_X86_KERNELS
