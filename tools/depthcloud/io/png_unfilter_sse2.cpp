// Rows unfiltered together on a skewed wavefront. A row's filters are one
// chain of dependent bytes (each pixel needs the one to its left), so one row
// at a time runs at the chain's latency. Row k at pixel x needs only row k's
// pixel x-1 and row k-1's pixels x and x-1, so row k can trail row k-1 by one
// pixel: at step t, 16-bit lane k of a vector holds row k at pixel t-k (its
// high and low byte, each its own chain). Then the left pixels are the
// previous step's vector, the pixels above are that vector moved up one lane
// (lane 0 from the row above), and the upper-left ones are the previous
// step's pixels above. Four such bands of eight rows run side by side, so
// that four chains overlap; eight pixels of eight rows are read and written
// as 8x8 tiles of samples, transposed.
//
// The rows are copied into a scratch block with zero pixels before each row
// and room after it: lanes before their row's first pixel then stay zero (all
// of the predictors' inputs are zero there), which is the zero left of each
// row; lanes past their row's end compute bytes no real pixel reads.
#include "io/png_unfilter.h"

#if DEPTHCLOUD_UNFILTER_SSE2

#  include <emmintrin.h>

#  include <cstring>
#  include <new>
#  include <vector>

namespace depthcloud::tool {

namespace {

constexpr size_t kLanes = 8;               // rows in a band: the 16-bit lanes of a vector
constexpr size_t kBands = 4;               // bands at once, their chains side by side
constexpr size_t kRows = kLanes * kBands;  // rows at once
constexpr size_t kFront = kRows;           // zero pixels before each scratch row
constexpr uint8_t kAverage = 3, kPaeth = 4;

inline __m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

// Rows as words in, columns as words out (its own inverse).
inline void transpose8x8(__m128i& v0, __m128i& v1, __m128i& v2, __m128i& v3, __m128i& v4, __m128i& v5, __m128i& v6,
                         __m128i& v7) {
  const __m128i a0 = _mm_unpacklo_epi16(v0, v1), a1 = _mm_unpackhi_epi16(v0, v1);
  const __m128i a2 = _mm_unpacklo_epi16(v2, v3), a3 = _mm_unpackhi_epi16(v2, v3);
  const __m128i a4 = _mm_unpacklo_epi16(v4, v5), a5 = _mm_unpackhi_epi16(v4, v5);
  const __m128i a6 = _mm_unpacklo_epi16(v6, v7), a7 = _mm_unpackhi_epi16(v6, v7);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  v0 = _mm_unpacklo_epi64(b0, b4);
  v1 = _mm_unpackhi_epi64(b0, b4);
  v2 = _mm_unpacklo_epi64(b1, b5);
  v3 = _mm_unpackhi_epi64(b1, b5);
  v4 = _mm_unpacklo_epi64(b2, b6);
  v5 = _mm_unpackhi_epi64(b2, b6);
  v6 = _mm_unpacklo_epi64(b3, b7);
  v7 = _mm_unpackhi_epi64(b3, b7);
}

// Which filters a run of rows uses: Paeth alone (nearly every run of a
// depth frame), any but Average, or any.
enum class Mix { paeth, no_average, any };

// Lanes (two a row) of each filter, for a band whose rows mix them.
struct LaneFilters {
  __m128i sub, up, average, paeth, not_none;
};

// The predictor of each lane. Paeth on bytes, exact: pa = |b-c|, pb = |a-c|
// and pc = |(b-c) + (a-c)|. With m the lesser of pa and pb, Paeth picks c
// when pc < m, else a when pa <= pb, else b (ties go to a, then b, as the
// definition orders them). When b-c and a-c have the same sign, pc = pa + pb
// is never below m, so c can only win when the signs differ, where
// pc = |pa - pb|.
template <Mix kMix>
inline __m128i predict(__m128i a, __m128i b, __m128i c, const LaneFilters& filters) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c_minus_b = _mm_subs_epu8(c, b), c_minus_a = _mm_subs_epu8(c, a);
  __m128i pa = _mm_or_si128(c_minus_b, _mm_subs_epu8(b, c));
  __m128i pb = _mm_or_si128(c_minus_a, _mm_subs_epu8(a, c));
  const __m128i signs_differ = _mm_xor_si128(_mm_cmpeq_epi8(c_minus_b, zero), _mm_cmpeq_epi8(c_minus_a, zero));
  if (kMix == Mix::no_average) {
    // Sub and Up steer the choice: pa 0 picks a; pa 255 with pb 0 picks b
    // (with m 0, c cannot win).
    pa = _mm_or_si128(_mm_andnot_si128(filters.sub, pa), filters.up);
    pb = _mm_andnot_si128(filters.up, pb);
  }
  const __m128i least = _mm_min_epu8(pa, pb);
  const __m128i pc = _mm_sub_epi8(_mm_max_epu8(pa, pb), least);
  const __m128i pick_c = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_min_epu8(pc, least), least), signs_differ);
  const __m128i paeth = select(pick_c, c, select(_mm_cmpeq_epi8(pa, least), a, b));
  if (kMix == Mix::no_average) return _mm_and_si128(filters.not_none, paeth);
  if (kMix == Mix::paeth) return paeth;
  // Average rounds down: avg_epu8 rounds up, so take off the odd bit.
  const __m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
  return _mm_or_si128(_mm_or_si128(_mm_and_si128(filters.paeth, paeth), _mm_and_si128(filters.sub, a)),
                      _mm_or_si128(_mm_and_si128(filters.up, b), _mm_and_si128(filters.average, average)));
}

// One step of one band: `left` becomes this step's pixels, `corner` this
// step's pixels above (the next step's upper-left ones).
template <Mix kMix>
inline __m128i step(__m128i filtered, __m128i up, __m128i& left, __m128i& corner, const LaneFilters& filters) {
  left = _mm_add_epi8(filtered, predict<kMix>(left, up, corner, filters));
  corner = up;
  return left;
}

// kBands bands of eight rows below `prior`, each row `pitch` bytes after the
// one before, pixel 0 at byte 2 * kFront, over `steps` steps (a multiple of
// eight). Band g's lanes trail band g-1's by eight pixels, so its lane 0
// takes the pixels above from band g-1's lane 7 of the step before: the
// bands' steps do not wait on each other, and their chains overlap.
template <Mix kMix>
void unfilter_bands(uint8_t* prior, size_t pitch, size_t steps, const LaneFilters* filters) {
  uint8_t* const first = prior + pitch + 2 * kFront;
  const uint8_t* const above = prior + 2 * kFront;
  __m128i left[kBands], corner[kBands];  // the previous step's pixels and the ones above them
  for (size_t g = 0; g < kBands; ++g) left[g] = corner[g] = _mm_setzero_si128();
  for (size_t t0 = 0; t0 < steps; t0 += kLanes) {
    // Row r from pixel t0-r (before the row's start in the first tiles):
    // after the transpose, tile[g][i] is band g's step t0+i.
    uint8_t* const at = first + 2 * t0;
    __m128i tile[kBands][kLanes];
    for (size_t g = 0; g < kBands; ++g) {
      for (size_t k = 0; k < kLanes; ++k) {
        const size_t r = g * kLanes + k;
        tile[g][k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + r * pitch - 2 * r));
      }
      transpose8x8(tile[g][0], tile[g][1], tile[g][2], tile[g][3], tile[g][4], tile[g][5], tile[g][6], tile[g][7]);
    }
    for (size_t i = 0; i < kLanes; ++i) {
      uint16_t above_word;
      std::memcpy(&above_word, above + 2 * (t0 + i), 2);
      __m128i up[kBands];
      up[0] = _mm_insert_epi16(_mm_slli_si128(left[0], 2), above_word, 0);
      for (size_t g = 1; g < kBands; ++g)
        up[g] = _mm_or_si128(_mm_slli_si128(left[g], 2), _mm_srli_si128(left[g - 1], 14));
      for (size_t g = 0; g < kBands; ++g) tile[g][i] = step<kMix>(tile[g][i], up[g], left[g], corner[g], filters[g]);
    }
    for (size_t g = 0; g < kBands; ++g) {
      transpose8x8(tile[g][0], tile[g][1], tile[g][2], tile[g][3], tile[g][4], tile[g][5], tile[g][6], tile[g][7]);
      for (size_t k = 0; k < kLanes; ++k) {
        const size_t r = g * kLanes + k;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + r * pitch - 2 * r), tile[g][k]);
      }
    }
  }
}

__m128i lanes_where(const uint8_t* filter, uint8_t wanted) {
  alignas(16) uint16_t words[kLanes];
  for (size_t k = 0; k < kLanes; ++k) words[k] = filter[k] == wanted ? 0xffff : 0;
  return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
}

}  // namespace

bool unfilter_rows_sse2(uint8_t* data, size_t rows, size_t row_bytes) {
  const size_t stride = row_bytes + 1;
  // A bad filter byte: the row-at-a-time form stops there as documented.
  for (size_t y = 0; y < rows; ++y)
    if (data[y * stride] > kPaeth) return unfilter_rows_scalar(data, rows, row_bytes);
  const size_t width = row_bytes / 2;
  // The last row's last pixel is at step width - 1 + kRows - 1.
  const size_t steps = (width + kRows - 1 + kLanes - 1) / kLanes * kLanes;
  const size_t pitch = 2 * (kFront + steps);
  std::vector<uint8_t> scratch;
  try {
    // The row above the first rows is zeros, as PNG defines it.
    scratch.assign((kRows + 1) * pitch, 0);
  } catch (const std::bad_alloc&) {
    return unfilter_rows_scalar(data, rows, row_bytes);
  }
  uint8_t* const prior = scratch.data();
  for (size_t y0 = 0; y0 < rows; y0 += kRows) {
    const size_t count = rows - y0 < kRows ? rows - y0 : kRows;
    // Rows past the image's end (in its last rows) run as Paeth on leftovers
    // nothing reads back.
    uint8_t filter[kRows];
    bool any_other = false, any_average = false;
    for (size_t r = 0; r < kRows; ++r) {
      filter[r] = r < count ? data[(y0 + r) * stride] : kPaeth;
      any_other = any_other || filter[r] != kPaeth;
      any_average = any_average || filter[r] == kAverage;
      if (r < count) std::memcpy(prior + (r + 1) * pitch + 2 * kFront, data + (y0 + r) * stride + 1, row_bytes);
    }
    LaneFilters filters[kBands];
    for (size_t g = 0; g < kBands; ++g) {
      const uint8_t* const band = filter + g * kLanes;
      filters[g] = LaneFilters{lanes_where(band, 1), lanes_where(band, 2), lanes_where(band, 3),
                               lanes_where(band, kPaeth), _mm_xor_si128(lanes_where(band, 0), _mm_set1_epi8(-1))};
    }
    if (!any_other)
      unfilter_bands<Mix::paeth>(prior, pitch, steps, filters);
    else if (!any_average)
      unfilter_bands<Mix::no_average>(prior, pitch, steps, filters);
    else
      unfilter_bands<Mix::any>(prior, pitch, steps, filters);
    for (size_t r = 0; r < count; ++r)
      std::memcpy(data + (y0 + r) * stride + 1, prior + (r + 1) * pitch + 2 * kFront, row_bytes);
    std::memcpy(prior + 2 * kFront, prior + count * pitch + 2 * kFront, row_bytes);
  }
  return true;
}

}  // namespace depthcloud::tool

#endif
