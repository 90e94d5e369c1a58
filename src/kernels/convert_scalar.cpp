// Reference conversion: the readable definition every fast path must match bit for bit.
#include "kernels.h"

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
    const std::uint16_t* row = samples + r * width;
    float* out = points + 3 * r * width;
    const double dy = static_cast<double>(r) - params.cy;
    for (std::uint64_t c = 0; c < width; ++c, out += 3) {
      const std::uint16_t d = row[c];
      if (d < 200 || d > 1500) {
        out[0] = 0.0f;
        out[1] = 0.0f;
        out[2] = 0.0f;
        continue;
      }
      const double depth = static_cast<double>(d);  // exact, as is float(d)
      out[0] = static_cast<float>((static_cast<double>(c) - params.cx) * depth / params.fx);
      out[1] = static_cast<float>(dy * depth / params.fy);
      out[2] = static_cast<float>(d);
    }
  }
}

}  // namespace detail
}  // namespace depthcloud
