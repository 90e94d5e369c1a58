// NEON conversion (every aarch64 CPU), 4 pixels per step: the reference's own
// double arithmetic, lane by lane, with the two true divisions (no scaled
// products, no guard), so that it is plainly the same computation. A block
// with no valid sample only stores zeros. AArch64's Advanced SIMD keeps
// subnormals and rounds to nearest like the scalar unit.
#include "kernels.h"

#if defined(DEPTHCLOUD_NEON_KERNELS)

#  include <arm_neon.h>

#  include "scalar_steps.h"

namespace depthcloud {
namespace detail {
namespace {

// ((c - cx) * d) / fx for the two columns in `dx`, rounded once to double at
// each step as the reference does, then to float.
inline float32x4_t quotients(float64x2_t dx_lo, float64x2_t dx_hi, float64x2_t d_lo, float64x2_t d_hi, float64x2_t f) {
  const float32x2_t lo = vcvt_f32_f64(vdivq_f64(vmulq_f64(dx_lo, d_lo), f));
  return vcvt_high_f32_f64(lo, vdivq_f64(vmulq_f64(dx_hi, d_hi), f));
}

inline float32x4_t keep(float32x4_t v, uint32x4_t valid) {
  return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(v), valid));
}

}  // namespace

void convert_neon(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                  const ConvertParams& params) {
  const float64x2_t fx = vdupq_n_f64(params.fx);
  const float64x2_t fy = vdupq_n_f64(params.fy);
  const float64x2_t cx = vdupq_n_f64(params.cx);
  const uint16x4_t lo_limit = vdup_n_u16(kDepthMin);
  const uint16x4_t hi_limit = vdup_n_u16(kDepthMax);
  const float32x4x3_t zeros = {{vdupq_n_f32(0.0f), vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)}};
  const std::uint64_t blocks = width / 4 * 4;
  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint16_t* row = samples + r * width;
    float* out_row = points + 3 * r * width;
    const double dy_scalar = static_cast<double>(r) - params.cy;
    const float64x2_t dy = vdupq_n_f64(dy_scalar);
    for (std::uint64_t c = 0; c < blocks; c += 4) {
      const uint16x4_t d16 = vld1_u16(row + c);
      const uint16x4_t valid16 = vand_u16(vcge_u16(d16, lo_limit), vcle_u16(d16, hi_limit));
      float* out = out_row + 3 * c;
      if (vmaxv_u16(valid16) == 0) {
        vst3q_f32(out, zeros);
        continue;
      }
      // All-ones lanes widened as signed stay all ones.
      const uint32x4_t valid_mask = vreinterpretq_u32_s32(vmovl_s16(vreinterpret_s16_u16(valid16)));
      const uint32x4_t d32 = vmovl_u16(d16);
      const float64x2_t d_lo = vcvtq_f64_u64(vmovl_u32(vget_low_u32(d32)));
      const float64x2_t d_hi = vcvtq_f64_u64(vmovl_high_u32(d32));
      // double(c) - cx, exact column numbers as the reference forms them.
      const std::uint64_t columns[4] = {c, c + 1, c + 2, c + 3};
      const float64x2_t dx_lo = vsubq_f64(vcvtq_f64_u64(vld1q_u64(columns)), cx);
      const float64x2_t dx_hi = vsubq_f64(vcvtq_f64_u64(vld1q_u64(columns + 2)), cx);
      float32x4x3_t xyz;
      xyz.val[0] = keep(quotients(dx_lo, dx_hi, d_lo, d_hi, fx), valid_mask);
      xyz.val[1] = keep(quotients(dy, dy, d_lo, d_hi, fy), valid_mask);
      xyz.val[2] = keep(vcvtq_f32_u32(d32), valid_mask);
      vst3q_f32(out, xyz);
    }
    convert_row_span(row, out_row, blocks, width, dy_scalar, params);
  }
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_NEON_KERNELS
