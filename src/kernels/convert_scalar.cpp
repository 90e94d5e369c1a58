// Reference conversion: the readable definition every fast path must match bit for bit.
#include "kernels.h"
#include "scalar_steps.h"

namespace depthcloud {
namespace detail {

ConvertParams make_convert_params(double fx, double cx, double fy, double cy) {
  // The divisor is the focal length rounded to float. Going through volatile
  // storage keeps the compiler from ever substituting the double value (GCC's
  // vectorizer has been seen to do that to an inline (double)(float) cast),
  // which would shift X by an ulp: with fx = 570.3422, cx = 319.5 and d = 200
  // column 0 must give -112.0379944, not -112.038002.
  volatile float fx_single = static_cast<float>(fx);
  volatile float fy_single = static_cast<float>(fy);
  ConvertParams params;
  params.cx = cx;
  params.cy = cy;
  params.fx = static_cast<double>(fx_single);
  params.fy = static_cast<double>(fy_single);
  return params;
}

void convert_scalar(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                    const ConvertParams& params) {
  for (std::uint64_t r = 0; r < height; ++r) {
    const double dy = static_cast<double>(r) - params.cy;
    convert_row_span(samples + r * width, points + 3 * r * width, 0, width, dy, params);
  }
}

}  // namespace detail
}  // namespace depthcloud
