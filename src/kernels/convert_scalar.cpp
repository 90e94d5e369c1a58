// Reference conversion: the readable definition every fast path must match bit for bit.
#include "kernels.h"
#include "scalar_steps.h"

namespace depthcloud {
namespace detail {

void convert_scalar(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                    const ConvertParams& params) {
  for (std::uint64_t r = 0; r < height; ++r) {
    const double dy = static_cast<double>(r) - params.cy;
    convert_row_span(samples + r * width, points + 3 * r * width, 0, width, dy, params);
  }
}

}  // namespace detail
}  // namespace depthcloud
