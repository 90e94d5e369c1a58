// Decoding of one fuzz input into the arguments of a call. Every target reads
// its fields in a fixed order from the front of the input; a field past the
// end reads as zero bytes, so every input, even an empty one, is a valid case.
#ifndef DEPTHCLOUD_FUZZ_INPUT_H
#define DEPTHCLOUD_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "float_bits.h"

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next sizeof(T) bytes as a T, bit for bit (any double or float: NaN,
  // infinities and subnormals included).
  template <typename T>
  T take() {
    unsigned char bytes[sizeof(T)] = {};
    const size_t n = size_ - pos_ < sizeof(T) ? size_ - pos_ : sizeof(T);
    if (n != 0) std::memcpy(bytes, data_ + pos_, n);
    pos_ += n;
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  // count values of T from what is left, repeated when it runs out (zeros
  // when nothing is left), so that large frames still follow the input.
  template <typename T>
  void fill(T* out, size_t count) {
    const size_t left = size_ - pos_;
    if (left == 0) {
      std::memset(static_cast<void*>(out), 0, count * sizeof(T));
      return;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
    const size_t total = count * sizeof(T);
    for (size_t done = 0; done < total;) {
      const size_t n = total - done < left ? total - done : left;
      std::memcpy(bytes + done, data_ + pos_, n);
      done += n;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Frames are kept at most this many pixels so that one input runs in well
// under a millisecond.
constexpr int64_t kMaxPixels = int64_t{1} << 16;

// Sizes of zero or below are passed through unchanged (INT32_MIN and products
// of two negatives included): the call must visit nothing. Two positive sizes
// whose product is too large are folded into a frame of at most 257 x 16
// pixels: every vector tail and one-pixel width stays reachable, and such
// frames run fast enough for the fuzzer to try many cameras and samples.
inline void fold_size(int32_t& width, int32_t& height) {
  if (width <= 0 || height <= 0) return;
  if (int64_t{width} * int64_t{height} <= kMaxPixels) return;
  width = 1 + width % 257;
  height = 1 + height % 16;
}

struct FrameSize {
  int32_t width;
  int32_t height;
};

// Two int32 sizes from the input, folded as above.
inline FrameSize take_frame_size(Input& in) {
  FrameSize size{in.take<int32_t>(), in.take<int32_t>()};
  fold_size(size.width, size.height);
  return size;
}

// Pixels a call must visit: width * height when both are positive, else none.
inline size_t visited_pixels(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

using ::first_difference;

// A broken promise: say which one and stop, so the fuzzer keeps the input and
// the replay driver fails.
[[noreturn]] inline void fail(const char* what, long long detail) {
  std::fprintf(stderr, "depthcloud fuzz: %s (%lld)\n", what, detail);
  std::abort();
}

}  // namespace fuzz

#endif
