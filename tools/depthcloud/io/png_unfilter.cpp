#include "io/png_unfilter.h"

#include <cstdlib>
#include <vector>

namespace depthcloud::tool {

namespace {

// Two bytes a pixel: the byte "to the left" is two back.
constexpr size_t kPixelBytes = 2;

enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

uint8_t paeth_reference(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}

// The same choice with masks: a Paeth row is a chain of dependent bytes, and
// the branchy form mispredicts on nearly every noisy depth edge.
inline uint32_t paeth_branchless(uint32_t a, uint32_t b, uint32_t c) {
  const int32_t pa_signed = static_cast<int32_t>(b) - static_cast<int32_t>(c);
  const int32_t pb_signed = static_cast<int32_t>(a) - static_cast<int32_t>(c);
  const int32_t pa = pa_signed < 0 ? -pa_signed : pa_signed;
  const int32_t pb = pb_signed < 0 ? -pb_signed : pb_signed;
  const int32_t pc_signed = pa_signed + pb_signed;
  const int32_t pc = pc_signed < 0 ? -pc_signed : pc_signed;
  // All ones where the condition holds.
  const uint32_t take_b = 0u - static_cast<uint32_t>(pb <= pc);
  const uint32_t take_a = 0u - static_cast<uint32_t>(pa <= pb && pa <= pc);
  const uint32_t b_or_c = (b & take_b) | (c & ~take_b);
  return (a & take_a) | (b_or_c & ~take_a);
}

// The row above the first is zeros: there Up is None, Average halves the
// left byte alone and Paeth always picks the left byte, which is Sub.
bool unfilter_fast(uint8_t* data, size_t rows, size_t row_bytes) {
  const size_t stride = row_bytes + 1;
  const uint8_t* prior = nullptr;
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* const row = data + y * stride + 1;
    uint8_t filter = row[-1];
    if (filter > kPaeth) return false;
    if (prior == nullptr && filter == kUp) filter = kNone;
    if (prior == nullptr && filter == kPaeth) filter = kSub;
    switch (filter) {
      case kNone:
        break;
      case kSub:
        for (size_t i = kPixelBytes; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - kPixelBytes]);
        break;
      case kUp:
        for (size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        break;
      case kAverage:
        if (prior == nullptr) {
          for (size_t i = kPixelBytes; i < row_bytes; ++i)
            row[i] = static_cast<uint8_t>(row[i] + (row[i - kPixelBytes] >> 1));
          break;
        }
        for (size_t i = 0; i < kPixelBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
        for (size_t i = kPixelBytes; i < row_bytes; ++i)
          row[i] = static_cast<uint8_t>(row[i] + ((unsigned{row[i - kPixelBytes]} + prior[i]) >> 1));
        break;
      default:
        for (size_t i = 0; i < kPixelBytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        for (size_t i = kPixelBytes; i < row_bytes; ++i)
          row[i] = static_cast<uint8_t>(row[i] + paeth_branchless(row[i - kPixelBytes], prior[i], prior[i - kPixelBytes]));
        break;
    }
    prior = row;
  }
  return true;
}

}  // namespace

// Straight from the definition of the five filters, with a row of zeros
// above the first and zeros left of each row.
bool unfilter_rows_reference(uint8_t* data, size_t rows, size_t row_bytes) {
  const std::vector<uint8_t> zeros(row_bytes, 0);
  const uint8_t* prior = zeros.data();
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* const row = data + y * (row_bytes + 1) + 1;
    const uint8_t filter = row[-1];
    if (filter > kPaeth) return false;
    for (size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= kPixelBytes ? row[i - kPixelBytes] : 0;
      const int b = prior[i];
      const int c = i >= kPixelBytes ? prior[i - kPixelBytes] : 0;
      int predicted = 0;
      if (filter == kSub) predicted = a;
      if (filter == kUp) predicted = b;
      if (filter == kAverage) predicted = (a + b) / 2;
      if (filter == kPaeth) predicted = paeth_reference(a, b, c);
      row[i] = static_cast<uint8_t>(row[i] + predicted);
    }
    prior = row;
  }
  return true;
}

bool unfilter_rows(uint8_t* data, size_t rows, size_t row_bytes) { return unfilter_fast(data, rows, row_bytes); }

}  // namespace depthcloud::tool
