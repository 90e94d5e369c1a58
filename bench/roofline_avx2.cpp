// The roofline of each job: the same bytes read and written as the job, with
// AVX2 loads and stores and no arithmetic to speak of.
#include "jobs.h"
#include "kernels/kernels.h"

#if defined(__AVX2__)
#  include <immintrin.h>
#endif

namespace bench {

#if defined(__AVX2__)

void roofline_convert(const std::uint16_t* samples, float* points, std::uint64_t count) {
  std::uint64_t i = 0;
  // Each step reads 8 samples (16 bytes) and writes 24 floats (96 bytes). A count of 20 takes two
  // steps and leaves 4 pixels to the scalar loop, so nothing is touched past either buffer.
  for (; i + 8 <= count; i += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    const __m256 z = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(d));
    float* o = points + 3 * i;
    // The same vector goes out three times: only the amount written matters, so the result is not
    // a usable cloud.
    _mm256_storeu_ps(o, z);
    _mm256_storeu_ps(o + 8, z);
    _mm256_storeu_ps(o + 16, z);
  }
  for (; i < count; ++i) points[3 * i] = points[3 * i + 1] = points[3 * i + 2] = samples[i];
}

void roofline_align(float* points, std::uint64_t count) {
  // A zero the compiler cannot see through, so every store really happens.
  volatile float zero_source = 0.0f;
  const __m256 zero = _mm256_set1_ps(zero_source);
  const std::uint64_t floats = 3 * count;
  std::uint64_t i = 0;
  // Works on floats and ignores point borders; XOR with zero leaves the values as they were. Five
  // points are 15 floats: one vector and 7 single floats.
  for (; i + 8 <= floats; i += 8) _mm256_storeu_ps(points + i, _mm256_xor_ps(_mm256_loadu_ps(points + i), zero));
  for (; i < floats; ++i) points[i] = points[i] + zero_source;
}

// One prefetch per 64-byte line, as far ahead as the kernels ask.
void roofline_convert_prefetch(const std::uint16_t* samples, float* points, std::uint64_t count) {
  constexpr std::uint64_t ahead = depthcloud::detail::kConvertPrefetchFloats;
  std::uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    float* o = points + 3 * i;
    // 3 * (count - i) is the number of floats still to write, so near the end the prefetches stop
    // before they would point past the buffers.
    if (3 * (count - i) > ahead + 24) {
      // A step writes 96 bytes, one and a half cache lines, so two prefetches 16 floats apart keep
      // up with it.
      _mm_prefetch(reinterpret_cast<const char*>(o + ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(o + ahead + 16), _MM_HINT_T0);
      // The distance is counted in floats and each sample makes three, hence the division to reach
      // the matching sample.
      _mm_prefetch(reinterpret_cast<const char*>(samples + i + ahead / 3), _MM_HINT_T0);
    }
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    const __m256 z = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(d));
    _mm256_storeu_ps(o, z);
    _mm256_storeu_ps(o + 8, z);
    _mm256_storeu_ps(o + 16, z);
  }
  for (; i < count; ++i) points[3 * i] = points[3 * i + 1] = points[3 * i + 2] = samples[i];
}

void roofline_align_prefetch(float* points, std::uint64_t count) {
  constexpr std::uint64_t ahead = depthcloud::detail::kAlignPrefetchFloats;
  volatile float zero_source = 0.0f;
  const __m256 zero = _mm256_set1_ps(zero_source);
  const std::uint64_t floats = 3 * count;
  std::uint64_t i = 0;
  // Sixteen floats are 64 bytes, so each step needs just one prefetch.
  for (; i + 16 <= floats; i += 16) {
    if (floats - i > ahead) _mm_prefetch(reinterpret_cast<const char*>(points + i + ahead), _MM_HINT_T0);
    _mm256_storeu_ps(points + i, _mm256_xor_ps(_mm256_loadu_ps(points + i), zero));
    _mm256_storeu_ps(points + i + 8, _mm256_xor_ps(_mm256_loadu_ps(points + i + 8), zero));
  }
  for (; i < floats; ++i) points[i] = points[i] + zero_source;
}

#else
// Without AVX2 (another architecture), plain loops the compiler vectorizes.
void roofline_convert(const std::uint16_t* samples, float* points, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) points[3 * i] = points[3 * i + 1] = points[3 * i + 2] = samples[i];
}

void roofline_align(float* points, std::uint64_t count) {
  volatile float zero_source = 0.0f;
  // The volatile is read once, before the loop; reading it inside would keep the loop from being
  // vectorized.
  const float zero = zero_source;
  for (std::uint64_t i = 0; i < 3 * count; ++i) points[i] = points[i] + zero;
}

void roofline_convert_prefetch(const std::uint16_t* samples, float* points, std::uint64_t count) {
  // No prefetching here; the name still exists so that the benchmark registers the same rows on
  // every architecture.
  roofline_convert(samples, points, count);
}
void roofline_align_prefetch(float* points, std::uint64_t count) { roofline_align(points, count); }
#endif

}  // namespace bench
