// DualCameraDataAlign: argument checks, the guarded region, dispatch to a kernel.
#include <cstdint>
#include <opencv2/core.hpp>

#include "depthcloud.h"
#include "kernels/kernels.h"

extern "C" DEPTHCLOUD_API void DualCameraDataAlign(int32_t width, int32_t height, const float* rotation,
                                                   const float* translation, float* points) {
  namespace detail = depthcloud::detail;
  // With no result to report through, every refusal leaves the buffer as it was.
  if (width <= 0 || height <= 0) return;
  if (rotation == nullptr || translation == nullptr || points == nullptr) return;
  try {
    // The 4x4 transform lives on the stack: identity, then rows 0..2 become
    // (R_i0, R_i1, R_i2, t_i), copied bit for bit. Row 3 stays (0, 0, 0, 1)
    // and contributes nothing to x, y, z.
    cv::Matx44f transform = cv::Matx44f::eye();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) transform(i, j) = rotation[3 * i + j];
      transform(i, 3) = translation[i];
    }
    detail::AlignParams params;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) params.m[4 * i + j] = transform(i, j);

    cv::Mat cloud(height, width, CV_32FC3, points);
    // One in-place pass: the kernel allocates nothing and cannot fail, so the
    // buffer is never left half-transformed.
    const detail::AlignFn align = detail::align_kernel(detail::best_path());
    align(cloud.ptr<float>(), static_cast<uint64_t>(width) * static_cast<uint64_t>(height), params);
  } catch (...) {
    // Nothing was written before the kernel started; swallow and return.
  }
}
