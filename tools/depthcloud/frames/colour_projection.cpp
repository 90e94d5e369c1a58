#include "frames/colour_projection.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "io/image_header.h"

namespace depthcloud::tool {

int64_t nearest_colour_pixel(const float* point, const CameraIntrinsics& camera, int64_t width, int64_t height) {
  if (!(point[2] > 0.0f)) return -1;
  const double x = point[0];
  const double y = point[1];
  const double z = point[2];
  // Written out operation by operation (no fused multiply-add, see the
  // project's flags) so that numpy's float64 arithmetic gives the same pixel.
  const double u = camera.fx * x / z + camera.cx;
  const double v = camera.fy * y / z + camera.cy;
  const double column = std::floor(u + 0.5);
  const double row = std::floor(v + 0.5);
  // Negated so that a NaN fails too; only in-range values reach the casts.
  if (!(column >= 0.0 && column < static_cast<double>(width) && row >= 0.0 && row < static_cast<double>(height))) {
    return -1;
  }
  return static_cast<int64_t>(row) * width + static_cast<int64_t>(column);
}

uint64_t colour_points(const CloudView& cloud, const cv::Mat& bgr, const CameraIntrinsics& camera,
                       std::vector<uint8_t>& rgb, std::vector<uint8_t>& coloured) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  const int64_t width = bgr.cols;
  const int64_t height = bgr.rows;
  if (static_cast<uint64_t>(width * height) > kMaxFramePixels) throw std::length_error("colour image too large");
  rgb.assign(3 * n, 0);
  coloured.assign(n, 0);
  // Colour images hold at most kMaxFramePixels (2^26) pixels: an index fits 32 bits.
  std::vector<int32_t> pixel(n, -1);
  // The nearest Z landing on each colour pixel.
  std::vector<float> nearest(static_cast<size_t>(width * height), std::numeric_limits<float>::infinity());
  uint64_t valid = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!is_valid_sample(cloud.samples[i])) continue;
    ++valid;
    const float* p = cloud.points + 3 * i;
    pixel[i] = static_cast<int32_t>(nearest_colour_pixel(p, camera, width, height));
    if (pixel[i] >= 0 && p[2] < nearest[static_cast<size_t>(pixel[i])]) nearest[static_cast<size_t>(pixel[i])] = p[2];
  }
  uint64_t done = 0;
  const uint8_t* image = bgr.ptr<uint8_t>(0);
  for (uint64_t i = 0; i < n; ++i) {
    if (pixel[i] < 0) continue;
    const double z = cloud.points[3 * i + 2];
    const double front = nearest[static_cast<size_t>(pixel[i])];
    if (z > front * (1.0 + kOcclusionTolerance)) continue;
    const uint8_t* src = image + 3 * pixel[i];
    rgb[3 * i] = src[2];
    rgb[3 * i + 1] = src[1];
    rgb[3 * i + 2] = src[0];
    coloured[i] = 1;
    ++done;
  }
  return valid - done;
}

cv::Mat register_depth(const CloudView& cloud, const CameraIntrinsics& camera, int width, int height) {
  cv::Mat out(height, width, CV_16UC1, cv::Scalar(0));
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  uint16_t* const pixels = out.ptr<uint16_t>(0);
  for (uint64_t i = 0; i < n; ++i) {
    if (!is_valid_sample(cloud.samples[i])) continue;
    const float* p = cloud.points + 3 * i;
    const int64_t at = nearest_colour_pixel(p, camera, width, height);
    if (at < 0) continue;
    const double rounded = std::floor(static_cast<double>(p[2]) + 0.5);
    if (!(rounded >= 1.0 && rounded <= 65535.0)) continue;
    const uint16_t z = static_cast<uint16_t>(rounded);
    uint16_t& slot = pixels[at];
    if (slot == 0 || z < slot) slot = z;
  }
  return out;
}

}  // namespace depthcloud::tool
