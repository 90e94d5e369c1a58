// SSE2 conversion (the x86-64 baseline), 8 pixels per step, 2 doubles at a
// time. The same guarded scaled products as convert_avx2 (see
// quotient_guard.cpp), else the divisions of convert_scalar.
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS)

#  include <emmintrin.h>

#  include "scalar_steps.h"
#  include "x86_steps.h"
#  include "xyz_sse2.h"

namespace depthcloud {
namespace detail {
namespace {

// Lanes of q within kBoundaryMargin units in the last place of a float
// rounding boundary: the low 29 bits near 1 << 28. Only the even 32-bit
// elements are meaningful.
inline __m128i near_float_boundary(__m128d q) {
  const __m128i offset = _mm_add_epi32(_mm_castpd_si128(q), _mm_set1_epi32((1 << 28) + kBoundaryMargin));
  const __m128i low29 = _mm_and_si128(offset, _mm_set1_epi32((1 << 29) - 1));
  return _mm_cmpgt_epi32(_mm_set1_epi32(2 * kBoundaryMargin + 1), low29);
}

inline __m128 to_floats(__m128d lo, __m128d hi) { return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)); }

template <bool kScaled>
void convert_frame(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                   const ConvertParams& params) {
  const __m128d cx = _mm_set1_pd(params.cx);
  const __m128d fx = _mm_set1_pd(params.fx);
  const __m128d fy = _mm_set1_pd(params.fy);
  const QuotientScales scales = quotient_scales(params);
  const __m128d x_scale = _mm_set1_pd(scales.x);
  const __m128d eight = _mm_set1_pd(8.0);
  const __m128i depth_min = _mm_set1_epi16(static_cast<short>(kDepthMin));
  const __m128i depth_span = _mm_set1_epi16(static_cast<short>(kDepthMax - kDepthMin));
  const __m128i zero_i = _mm_setzero_si128();
  const __m128 zero = _mm_setzero_ps();
  const float* const points_end = points + 3 * width * height;  // prefetches stay inside the output

  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint16_t* row = samples + r * width;
    float* out = points + 3 * r * width;
    const double dy_scalar = static_cast<double>(r) - params.cy;
    const __m128d dy = _mm_set1_pd(dy_scalar);
    const __m128d y_scale = _mm_set1_pd(dy_scalar * scales.y);
    __m128d col = _mm_setr_pd(0.0, 1.0);
    std::uint64_t c = 0;
    for (; c + 8 <= width; c += 8, col = _mm_add_pd(col, eight)) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
      // Unsigned d - 200 <= 1300, as a 16-bit mask per pixel.
      const __m128i valid = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(d, depth_min), depth_span), zero_i);
      float* o = out + 3 * c;
      if (points_end - o > static_cast<std::ptrdiff_t>(kConvertPrefetchFloats + 24)) prefetch_output<24>(o);
      if (_mm_movemask_epi8(valid) == 0) {
        for (int k = 0; k < 6; ++k) _mm_storeu_ps(o + 4 * k, zero);
        continue;
      }
      // Invalid samples become depth 0, so their Z is already +0; their X and
      // Y (-0, or NaN when a scale overflowed) are masked.
      const __m128i masked = _mm_and_si128(d, valid);
      const __m128i depth32[2] = {_mm_unpacklo_epi16(masked, zero_i), _mm_unpackhi_epi16(masked, zero_i)};
      __m128d depth[4], dx[4], qx[4], qy[4];
      __m128i near = zero_i;
      for (int k = 0; k < 4; ++k) {
        const __m128i quad = depth32[k / 2];
        depth[k] = _mm_cvtepi32_pd(k % 2 == 0 ? quad : _mm_shuffle_epi32(quad, 0xEE));
        dx[k] = _mm_sub_pd(_mm_add_pd(col, _mm_set1_pd(2.0 * k)), cx);
        if (kScaled) {
          qx[k] = _mm_mul_pd(_mm_mul_pd(dx[k], x_scale), depth[k]);
          qy[k] = _mm_mul_pd(y_scale, depth[k]);
          near = _mm_or_si128(near, _mm_or_si128(near_float_boundary(qx[k]), near_float_boundary(qy[k])));
        }
      }
      if (!kScaled || (_mm_movemask_ps(_mm_castsi128_ps(near)) & 0x5) != 0) {
        for (int k = 0; k < 4; ++k) {
          qx[k] = _mm_div_pd(_mm_mul_pd(dx[k], depth[k]), fx);
          qy[k] = _mm_div_pd(_mm_mul_pd(dy, depth[k]), fy);
        }
      }
      const __m128 keep_lo = _mm_castsi128_ps(_mm_unpacklo_epi16(valid, valid));
      const __m128 keep_hi = _mm_castsi128_ps(_mm_unpackhi_epi16(valid, valid));
      store_xyz4(o, _mm_and_ps(to_floats(qx[0], qx[1]), keep_lo), _mm_and_ps(to_floats(qy[0], qy[1]), keep_lo),
                 _mm_cvtepi32_ps(depth32[0]));
      store_xyz4(o + 12, _mm_and_ps(to_floats(qx[2], qx[3]), keep_hi), _mm_and_ps(to_floats(qy[2], qy[3]), keep_hi),
                 _mm_cvtepi32_ps(depth32[1]));
    }
    convert_row_span(row, out, c, width, dy_scalar, params);
  }
}

}  // namespace

void convert_sse2(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                  const ConvertParams& params) {
  convert_scaled_if_safe(&convert_frame<true>, &convert_frame<false>, samples, points, width, height, params);
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_X86_KERNELS
