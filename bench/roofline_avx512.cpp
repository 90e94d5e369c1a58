// The rooflines again with AVX-512 loads and stores (16 pixels or points per
// step), so that the AVX-512 kernels meet a roofline as wide as they are.
// Called only on CPUs that run the AVX-512 kernels.
#include "jobs.h"
#include "kernels/kernels.h"

#if defined(__AVX512F__)
#  include <immintrin.h>

namespace bench {
namespace {

inline void store_depth16(const std::uint16_t* samples, float* o) {
  const __m512 z =
      _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples))));
  _mm512_storeu_ps(o, z);
  _mm512_storeu_ps(o + 16, z);
  _mm512_storeu_ps(o + 32, z);
}

template <bool kPrefetch>
void convert_stream(const std::uint16_t* samples, float* points, std::uint64_t count) {
  constexpr std::uint64_t ahead = depthcloud::detail::kConvertPrefetchFloats;
  std::uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    float* o = points + 3 * i;
    if (kPrefetch && 3 * (count - i) > ahead + 48) {
      for (int line = 0; line < 48; line += 16)
        _mm_prefetch(reinterpret_cast<const char*>(o + ahead + line), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(samples + i + ahead / 3), _MM_HINT_T0);
    }
    store_depth16(samples + i, o);
  }
  for (; i < count; ++i) points[3 * i] = points[3 * i + 1] = points[3 * i + 2] = samples[i];
}

template <bool kPrefetch>
void align_stream(float* points, std::uint64_t count) {
  constexpr std::uint64_t ahead = depthcloud::detail::kAlignPrefetchFloats;
  // A zero the compiler cannot see through, so every store really happens.
  volatile float zero_source = 0.0f;
  const __m512 zero = _mm512_set1_ps(zero_source);
  const std::uint64_t floats = 3 * count;
  std::uint64_t i = 0;
  for (; i + 48 <= floats; i += 48) {
    float* p = points + i;
    if (kPrefetch && floats - i > ahead + 48) {
      for (int line = 0; line < 48; line += 16)
        _mm_prefetch(reinterpret_cast<const char*>(p + ahead + line), _MM_HINT_T0);
    }
    for (int k = 0; k < 48; k += 16) _mm512_storeu_ps(p + k, _mm512_xor_ps(_mm512_loadu_ps(p + k), zero));
  }
  for (; i < floats; ++i) points[i] = points[i] + zero_source;
}

}  // namespace

void roofline_convert_avx512(const std::uint16_t* samples, float* points, std::uint64_t count) {
  convert_stream<false>(samples, points, count);
}
void roofline_convert_avx512_prefetch(const std::uint16_t* samples, float* points, std::uint64_t count) {
  convert_stream<true>(samples, points, count);
}
void roofline_align_avx512(float* points, std::uint64_t count) { align_stream<false>(points, count); }
void roofline_align_avx512_prefetch(float* points, std::uint64_t count) { align_stream<true>(points, count); }

}  // namespace bench

#else
// No AVX-512 in this build: the AVX2 streams stand in.
namespace bench {
void roofline_convert_avx512(const std::uint16_t* samples, float* points, std::uint64_t count) {
  roofline_convert(samples, points, count);
}
void roofline_convert_avx512_prefetch(const std::uint16_t* samples, float* points, std::uint64_t count) {
  roofline_convert_prefetch(samples, points, count);
}
void roofline_align_avx512(float* points, std::uint64_t count) { roofline_align(points, count); }
void roofline_align_avx512_prefetch(float* points, std::uint64_t count) { roofline_align_prefetch(points, count); }
}  // namespace bench
#endif
