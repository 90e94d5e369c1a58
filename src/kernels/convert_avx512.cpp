// AVX-512 conversion (F, BW, DQ, VL), 16 pixels per step, 8 doubles at a
// time. The valid window is a 16-bit mask, and a block with no valid sample
// stores zeros and does nothing else. As in the SSE2 and AVX2 kernels, X and
// Y are the depth times a scale that depends on the column only, or on the
// row only, where the frame allows it (quotient_guard.cpp), checked against
// float rounding boundaries; a block with a lane too close to one takes the
// divisions of convert_scalar instead, operation for operation, as do frames
// where the scales are not safe. The guarded products measured faster than
// the divisions throughout (convert_avx512_divide, docs/benchmarks.md).
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS)

#  include <immintrin.h>

#  include "scalar_steps.h"
#  include "x86_steps.h"

namespace depthcloud {
namespace detail {
namespace {

constexpr int kBlockFloats = 48;  // 16 points

// Where each of the 48 floats of a block comes from, for the two-source
// permutes that interleave them. The quotients arrive as lo = x0..x7 y0..y7
// and hi = x8..x15 y8..y15, the depths as z = z0..z15. Output vector 0
// (points 0..5) takes lo and z, vector 2 (points 10..15) hi and z, and
// vector 1 takes x and y from lo and hi, then z where its lanes hold a z.
struct Interleave {
  __m512i first, middle, middle_z, last;
  __mmask16 middle_z_lanes;
};

Interleave make_interleave() {
  // Index of float f (component f % 3 of point f / 3) in the permute's
  // source pair; the second source's elements are numbered from 16 on.
  int first[16], middle[16], middle_z[16], last[16];
  unsigned middle_z_lanes = 0;
  for (int j = 0; j < 16; ++j) {
    for (int v = 0; v < 3; ++v) {
      const int f = 16 * v + j, point = f / 3, component = f % 3;
      const int xy = 8 * component + point % 8;  // inside lo or hi
      const int pick = component == 2 ? 16 + point : xy;
      if (v == 0) first[j] = pick;
      if (v == 2) last[j] = pick;
      if (v == 1) {
        middle[j] = component == 2 ? 0 : (point < 8 ? xy : 16 + xy);
        middle_z[j] = component == 2 ? point : 0;
        if (component == 2) middle_z_lanes |= 1u << j;
      }
    }
  }
  return {_mm512_loadu_si512(first), _mm512_loadu_si512(middle), _mm512_loadu_si512(middle_z), _mm512_loadu_si512(last),
          static_cast<__mmask16>(middle_z_lanes)};
}

inline void store_xyz16(float* o, __m512 lo, __m512 hi, __m512 z, const Interleave& il) {
  const __m512 middle = _mm512_permutex2var_ps(lo, il.middle, hi);
  _mm512_storeu_ps(o, _mm512_permutex2var_ps(lo, il.first, z));
  _mm512_storeu_ps(o + 16, _mm512_mask_permutexvar_ps(middle, il.middle_z_lanes, il.middle_z, z));
  _mm512_storeu_ps(o + 32, _mm512_permutex2var_ps(hi, il.last, z));
}

// Whether any of the 32 doubles lies within kWindow / 2 units in the last
// place of a float rounding boundary (low 29 bits 1 << 28): for such a
// double, (bits + 2^28 + kWindow / 2) mod 2^29 is below kWindow, so its bits
// 5..28 are all zero, which one test instruction sees. Only the low 32 bits
// of each double matter, so two vectors' are gathered into one first. The
// window, 16 ulps below the boundary to 15 above, is wider than the guard
// needs.
constexpr int kWindow = 32;
static_assert(kWindow / 2 - 1 >= kBoundaryMargin, "the window must hold the guard's margin on both sides");

inline bool near_float_boundary(__m512d a, __m512d b, __m512d c, __m512d d) {
  const __m512i offset = _mm512_set1_epi32((1 << 28) + kWindow / 2);
  const __m512i high_bits = _mm512_set1_epi32(((1 << 29) - 1) & ~(kWindow - 1));
  const auto near = [&](__m512d p, __m512d q) {
    const __m512i low =
        _mm512_castps_si512(_mm512_shuffle_ps(_mm512_castpd_ps(p), _mm512_castpd_ps(q), lane_order(0, 2, 0, 2)));
    return _mm512_testn_epi32_mask(_mm512_add_epi32(low, offset), high_bits);
  };
  return (near(a, b) | near(c, d)) != 0;
}

struct Constants {
  __m512d cx, fx, fy, x_scale;
  __m256i depth_min, depth_span;
  Interleave interleave;
  const float* points_end;  // prefetches stay inside the output
};

// The per-row values of a block: dy = r - cy, and its scale dy * (1 / fy).
struct RowValues {
  __m512d dy, y_scale;
};

// Pixels c..c+15 of a row: columns col_lo (c..c+7) and col_hi (c+8..c+15).
template <bool kScaled>
inline void convert_block16(const std::uint16_t* in, float* o, __m512d col_lo, __m512d col_hi, const RowValues& row,
                            const Constants& k) {
  if (k.points_end - o > static_cast<std::ptrdiff_t>(kConvertPrefetchFloats + kBlockFloats)) {
    prefetch_output<kBlockFloats>(o);
  }
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  // Unsigned d - 200 <= 1300.
  const __mmask16 valid = _mm256_cmple_epu16_mask(_mm256_sub_epi16(d, k.depth_min), k.depth_span);
  if (valid == 0) {
    const __m512 zero = _mm512_setzero_ps();
    _mm512_storeu_ps(o, zero);
    _mm512_storeu_ps(o + 16, zero);
    _mm512_storeu_ps(o + 32, zero);
    return;
  }
  // Invalid samples become depth 0, so their Z is already +0; their X and Y
  // (-0, or NaN for a NaN principal point) are zeroed as they are narrowed.
  const __m512i depth32 = _mm512_maskz_cvtepu16_epi32(valid, d);
  const __m512 z = _mm512_cvtepi32_ps(depth32);
  const __m512d depth_lo = _mm512_cvtepi32_pd(_mm512_castsi512_si256(depth32));
  const __m512d depth_hi = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(depth32, 1));
  const __m512d dx_lo = _mm512_sub_pd(col_lo, k.cx);
  const __m512d dx_hi = _mm512_sub_pd(col_hi, k.cx);
  __m512d qx_lo = _mm512_setzero_pd(), qx_hi = qx_lo, qy_lo = qx_lo, qy_hi = qx_lo;
  bool divide = !kScaled;
  if (kScaled) {
    qx_lo = _mm512_mul_pd(_mm512_mul_pd(dx_lo, k.x_scale), depth_lo);
    qx_hi = _mm512_mul_pd(_mm512_mul_pd(dx_hi, k.x_scale), depth_hi);
    qy_lo = _mm512_mul_pd(row.y_scale, depth_lo);
    qy_hi = _mm512_mul_pd(row.y_scale, depth_hi);
    divide = near_float_boundary(qx_lo, qx_hi, qy_lo, qy_hi);
  }
  if (divide) {
    qx_lo = _mm512_div_pd(_mm512_mul_pd(dx_lo, depth_lo), k.fx);
    qx_hi = _mm512_div_pd(_mm512_mul_pd(dx_hi, depth_hi), k.fx);
    qy_lo = _mm512_div_pd(_mm512_mul_pd(row.dy, depth_lo), k.fy);
    qy_hi = _mm512_div_pd(_mm512_mul_pd(row.dy, depth_hi), k.fy);
  }
  const __mmask8 valid_lo = static_cast<__mmask8>(valid);
  const __mmask8 valid_hi = static_cast<__mmask8>(valid >> 8);
  const __m512 lo = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_maskz_cvtpd_ps(valid_lo, qx_lo)),
                                       _mm512_maskz_cvtpd_ps(valid_lo, qy_lo), 1);
  const __m512 hi = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_maskz_cvtpd_ps(valid_hi, qx_hi)),
                                       _mm512_maskz_cvtpd_ps(valid_hi, qy_hi), 1);
  store_xyz16(o, lo, hi, z, k.interleave);
}

template <bool kScaled>
void convert_frame(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                   const ConvertParams& params) {
  const QuotientScales scales = quotient_scales(params);
  Constants k;
  k.x_scale = _mm512_set1_pd(scales.x);
  k.cx = _mm512_set1_pd(params.cx);
  k.fx = _mm512_set1_pd(params.fx);
  k.fy = _mm512_set1_pd(params.fy);
  k.depth_min = _mm256_set1_epi16(static_cast<short>(kDepthMin));
  k.depth_span = _mm256_set1_epi16(static_cast<short>(kDepthMax - kDepthMin));
  k.interleave = make_interleave();
  k.points_end = points + 3 * width * height;
  const __m512d eight = _mm512_set1_pd(8.0);
  const __m512d sixteen = _mm512_set1_pd(16.0);

  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint16_t* in = samples + r * width;
    float* out = points + 3 * r * width;
    const double dy = static_cast<double>(r) - params.cy;
    const RowValues row = {_mm512_set1_pd(dy), _mm512_set1_pd(dy * scales.y)};
    // Columns as doubles, stepped exactly (they stay far below 2^53).
    __m512d col = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
    std::uint64_t c = 0;
    for (; c + 16 <= width; c += 16, col = _mm512_add_pd(col, sixteen)) {
      convert_block16<kScaled>(in + c, out + 3 * c, col, _mm512_add_pd(col, eight), row, k);
    }
    convert_row_span(in, out, c, width, dy, params);
  }
}

}  // namespace

void convert_avx512(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                    const ConvertParams& params) {
  convert_scaled_if_safe(&convert_frame<true>, &convert_frame<false>, samples, points, width, height, params);
}

void convert_avx512_divide(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                           const ConvertParams& params) {
  convert_frame<false>(samples, points, width, height, params);
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_X86_KERNELS
