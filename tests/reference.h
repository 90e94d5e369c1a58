// Plain per-pixel references written straight from the definitions of the two
// functions, independent of the library's own kernels.
#ifndef DEPTHCLOUD_TESTS_REFERENCE_H
#define DEPTHCLOUD_TESTS_REFERENCE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "depthcloud.h"

namespace reference {

// Round to float through memory so that no optimizer can keep the double.
inline double single_then_double(double v) {
  volatile float f = static_cast<float>(v);
  return static_cast<double>(f);
}

inline std::vector<float> convert(const std::vector<uint16_t>& samples, int width, int height,
                                  const CameraIntrinsics& k) {
  std::vector<float> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u);
  const double fx = single_then_double(k.fx);
  const double fy = single_then_double(k.fy);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const size_t i = static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c);
      const uint16_t d = samples[i];
      float* p = &out[3 * i];
      if (d < 200 || d > 1500) {
        p[0] = p[1] = p[2] = 0.0f;
        continue;
      }
      const double D = static_cast<double>(static_cast<float>(d));
      p[0] = static_cast<float>((static_cast<double>(c) - k.cx) * D / fx);
      p[1] = static_cast<float>((static_cast<double>(r) - k.cy) * D / fy);
      p[2] = static_cast<float>(d);
    }
  }
  return out;
}

// When both operands are NaNs, the left one comes out, quieted: the library
// pins what IEEE 754 leaves open (and compilers decide by commuting).
inline float quieted(float a) {
  uint32_t u;
  std::memcpy(&u, &a, sizeof u);
  u |= 0x00400000u;
  std::memcpy(&a, &u, sizeof u);
  return a;
}
inline float add(float a, float b) {
  if (a != a) return quieted(a);
  volatile float sum = a + b;
  return sum;
}
inline float mul(float a, float b) {
  if (a != a) return quieted(a);
  volatile float product = a * b;
  return product;
}

// Component i = ((t_i + R_i0*x) + R_i1*y) + R_i2*z, each step rounded to float.
inline void align(std::vector<float>& points, const float R[9], const float t[3]) {
  for (size_t i = 0; i + 2 < points.size(); i += 3) {
    const float x = points[i], y = points[i + 1], z = points[i + 2];
    float out[3];
    for (int row = 0; row < 3; ++row) {
      float acc = add(t[row], mul(R[3 * row + 0], x));
      acc = add(acc, mul(R[3 * row + 1], y));
      acc = add(acc, mul(R[3 * row + 2], z));
      out[row] = acc;
    }
    points[i] = out[0];
    points[i + 1] = out[1];
    points[i + 2] = out[2];
  }
}

}  // namespace reference

#endif
