// Pieces every x86-64 kernel shares: the software prefetches and the
// immediate that orders the four floats of a 128-bit lane. Internal linkage,
// as in scalar_steps.h: each kernel file has its own target flags.
#ifndef DEPTHCLOUD_X86_STEPS_H
#define DEPTHCLOUD_X86_STEPS_H

#include <xmmintrin.h>

#include <cstdint>

#include "kernels.h"

namespace depthcloud {
namespace detail {
namespace {

// The immediate of _mm_shuffle_ps, _mm256_permute_ps and their kin: result
// element k of a lane is source element ik (for the two-source shuffles, i0
// and i1 pick from the first source, i2 and i3 from the second).
constexpr int lane_order(int i0, int i1, int i2, int i3) { return i0 | (i1 << 2) | (i2 << 4) | (i3 << 6); }

// The cache lines that hold the kFloats floats written kConvertPrefetchFloats
// after out (callers check that they lie inside the output).
template <int kFloats>
inline void prefetch_output(const float* out) {
  for (int i = 0; i < kFloats; i += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(out + kConvertPrefetchFloats + i), _MM_HINT_T0);
  }
}

// The lines of the kFloats floats kAlignPrefetchFloats after block, when the
// cloud goes on that far (floats_left counts from block): a pointer past its
// end is not valid.
template <int kFloats>
inline void prefetch_cloud(const float* block, std::uint64_t floats_left) {
  if (floats_left > kAlignPrefetchFloats + kFloats - 16) {
    for (int i = 0; i < kFloats; i += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(block + kAlignPrefetchFloats + i), _MM_HINT_T0);
    }
  }
}

}  // namespace
}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_X86_STEPS_H
