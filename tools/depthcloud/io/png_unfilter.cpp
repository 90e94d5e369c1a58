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

// The same choice in the form compilers turn into conditional moves (as
// libspng's): a Paeth row is one chain of dependent bytes, and the branchy
// form mispredicts on nearly every noisy depth edge. Keeping the choice
// branchless and the left and upper-left bytes in registers (not reloaded
// from the row just stored) shortens the chain that bounds the row's speed.
inline uint32_t paeth_branchless(uint32_t a, uint32_t b, uint32_t c) {
  const int32_t to_b = static_cast<int32_t>(b) - static_cast<int32_t>(c);  // p - a
  const int32_t to_a = static_cast<int32_t>(a) - static_cast<int32_t>(c);  // p - b
  int32_t best = to_b < 0 ? -to_b : to_b;
  const int32_t pb = to_a < 0 ? -to_a : to_a;
  const int32_t pc = to_a + to_b < 0 ? -(to_a + to_b) : to_a + to_b;
  uint32_t pick = a;
  if (pb < best) {
    best = pb;
    pick = b;
  }
  if (pc < best) pick = c;
  return pick;
}

// Paeth carries the pixel to the left (two bytes) and the one above it in registers.
void unfilter_paeth(uint8_t* row, const uint8_t* prior, size_t row_bytes) {
  uint32_t left0 = (row[0] + prior[0]) & 0xffu, left1 = (row[1] + prior[1]) & 0xffu;
  uint32_t corner0 = prior[0], corner1 = prior[1];
  row[0] = static_cast<uint8_t>(left0);
  row[1] = static_cast<uint8_t>(left1);
  for (size_t i = kPixelBytes; i < row_bytes; i += kPixelBytes) {
    const uint32_t up0 = prior[i], up1 = prior[i + 1];
    left0 = (row[i] + paeth_branchless(left0, up0, corner0)) & 0xffu;
    left1 = (row[i + 1] + paeth_branchless(left1, up1, corner1)) & 0xffu;
    row[i] = static_cast<uint8_t>(left0);
    row[i + 1] = static_cast<uint8_t>(left1);
    corner0 = up0;
    corner1 = up1;
  }
}

// The row above the first is zeros: there Up is None, Average halves the
// left byte alone and Paeth always picks the left byte, which is Sub.
bool unfilter_one_row_at_a_time(uint8_t* data, size_t rows, size_t row_bytes) {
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
        unfilter_paeth(row, prior, row_bytes);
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

bool unfilter_rows_scalar(uint8_t* data, size_t rows, size_t row_bytes) {
  return unfilter_one_row_at_a_time(data, rows, row_bytes);
}

// SSE2 is part of x86-64, so no run-time check picks between the two.
bool unfilter_rows(uint8_t* data, size_t rows, size_t row_bytes) {
#if DEPTHCLOUD_UNFILTER_SSE2
  return unfilter_rows_sse2(data, rows, row_bytes);
#else
  return unfilter_one_row_at_a_time(data, rows, row_bytes);
#endif
}

const UnfilterKernel* unfilter_kernels(size_t& count) {
  static const UnfilterKernel kernels[] = {
    {"scalar", unfilter_rows_scalar},
#if DEPTHCLOUD_UNFILTER_SSE2
    {"sse2", unfilter_rows_sse2},
#endif
  };
  count = sizeof kernels / sizeof kernels[0];
  return kernels;
}

}  // namespace depthcloud::tool
