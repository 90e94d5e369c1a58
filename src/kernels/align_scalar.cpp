// Reference alignment: the readable definition every fast path must match bit for bit.
#include "kernels.h"
#include "scalar_steps.h"

namespace depthcloud {
namespace detail {

void align_scalar(float* points, std::uint64_t count, const AlignParams& params) { align_span(points, count, params); }

}  // namespace detail
}  // namespace depthcloud
