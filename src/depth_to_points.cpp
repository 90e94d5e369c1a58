// CvtDepthImg2PCLData: argument checks, the guarded region, dispatch to a kernel.
#include <cstdint>
#include <opencv2/core.hpp>

#include "depthcloud.h"
#include "kernels/kernels.h"

extern "C" DEPTHCLOUD_API int32_t CvtDepthImg2PCLData(const DepthImage* image, const CameraIntrinsics* intrinsics,
                                                      float* points) {
  namespace detail = depthcloud::detail;
  if (image == nullptr) return DEPTHCLOUD_STATUS_FAILED;
  const int32_t width = image->width;
  const int32_t height = image->height;
  // The pixel format is decided before anything else of the frame is used.
  if (image->pixelFormat != DEPTHCLOUD_PIXEL_FORMAT_DEPTH16) return DEPTHCLOUD_STATUS_BAD_PIXEL_FORMAT;
  if (intrinsics == nullptr) return DEPTHCLOUD_STATUS_FAILED;
  try {
    // A null buffer fails whenever the signed product of the two sizes is not
    // zero (two negative sizes included); otherwise sizes of zero or below
    // visit no pixel.
    const int64_t signed_count = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    if (signed_count != 0 && (image->samples == nullptr || points == nullptr)) return DEPTHCLOUD_STATUS_FAILED;
    if (width <= 0 || height <= 0) return DEPTHCLOUD_STATUS_OK;

    // Headers over the caller's memory: no copy, no allocation, rows packed.
    const cv::Mat depth(height, width, CV_16UC1, const_cast<void*>(image->samples));
    cv::Mat cloud(height, width, CV_32FC3, points);

    const detail::ConvertParams params =
        detail::make_convert_params(intrinsics->fx, intrinsics->cx, intrinsics->fy, intrinsics->cy);
    const detail::ConvertFn convert = detail::convert_kernel(detail::best_path());
    convert(depth.ptr<uint16_t>(), cloud.ptr<float>(), static_cast<uint64_t>(width), static_cast<uint64_t>(height),
            params);
    return DEPTHCLOUD_STATUS_OK;
  } catch (...) {
    // Nothing has been written before the kernel, and the kernel cannot throw.
    return DEPTHCLOUD_STATUS_FAILED;
  }
}
