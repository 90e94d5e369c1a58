// NEON alignment (every aarch64 CPU), 4 points per step, in place: vld3q
// splits 12 floats into x, y, z before anything is stored. Same operations in
// the same order as align_scalar, products and sums as separate instructions
// (-ffp-contract=off keeps them from being fused into fmla). NEON returns the
// signalling NaN's payload when a quiet and a signalling NaN meet, whatever
// their order, so a block with a NaN result is redone by the scalar code,
// which pins the left operand's NaN (see scalar_steps.h).
#include "kernels.h"

#if defined(DEPTHCLOUD_NEON_KERNELS)

#  include <arm_neon.h>

#  include "scalar_steps.h"

namespace depthcloud {
namespace detail {
namespace {

inline float32x4_t transform_row(const float32x4_t* m, float32x4_t x, float32x4_t y, float32x4_t z) {
  float32x4_t acc = vaddq_f32(m[3], vmulq_f32(m[0], x));
  acc = vaddq_f32(acc, vmulq_f32(m[1], y));
  return vaddq_f32(acc, vmulq_f32(m[2], z));
}

}  // namespace

void align_neon(float* points, std::uint64_t count, const AlignParams& params) {
  float32x4_t m[12];
  for (int j = 0; j < 12; ++j) m[j] = vdupq_n_f32(params.m[j]);
  std::uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    float* p = points + 3 * i;
    const float32x4x3_t in = vld3q_f32(p);
    float32x4x3_t out;
    out.val[0] = transform_row(m, in.val[0], in.val[1], in.val[2]);
    out.val[1] = transform_row(m + 4, in.val[0], in.val[1], in.val[2]);
    out.val[2] = transform_row(m + 8, in.val[0], in.val[1], in.val[2]);
    // Every lane of every component equal to itself: no NaN.
    const uint32x4_t ordered =
        vandq_u32(vandq_u32(vceqq_f32(out.val[0], out.val[0]), vceqq_f32(out.val[1], out.val[1])),
                  vceqq_f32(out.val[2], out.val[2]));
    if (vminvq_u32(ordered) == 0) {
      align_span(p, 4, params);
      continue;
    }
    vst3q_f32(p, out);
  }
  align_span(points + 3 * i, count - i, params);
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_NEON_KERNELS
