// Reference alignment: the readable definition every fast path must match bit for bit.
#include "kernels.h"

namespace depthcloud {
namespace detail {

// Component i is ((t_i + R_i0*x) + R_i1*y) + R_i2*z, each step rounded to
// float. The library is built with -ffp-contract=off so no step is fused.
void align_scalar(float* points, std::uint64_t count, const AlignParams& params) {
  const float* m = params.m;
  for (std::uint64_t i = 0; i < count; ++i, points += 3) {
    const float x = points[0];
    const float y = points[1];
    const float z = points[2];
    points[0] = ((m[3] + m[0] * x) + m[1] * y) + m[2] * z;
    points[1] = ((m[7] + m[4] * x) + m[5] * y) + m[6] * z;
    points[2] = ((m[11] + m[8] * x) + m[9] * y) + m[10] * z;
  }
}

}  // namespace detail
}  // namespace depthcloud
