/*
 * Projects cloud points into the colour camera's image, to fetch a colour for each point or to
 * build a depth image on that camera's grid. Both uses share nearest_colour_pixel, and each has
 * one template that takes the choice of points as a predicate: the mask of a plain list, or the
 * depth samples of a cloud. The templates write only the entries they have a result for, so the
 * output buffers must be zeroed beforehand; the cloud variants do that themselves.
 */
#include "frames/colour_projection.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "io/image_header.h"

namespace depthcloud::tool {

int64_t nearest_colour_pixel(const float* point, const CameraIntrinsics& camera, int64_t width, int64_t height) {
  // Written as a negation so that a NaN Z is refused along with zero and negative ones, before the
  // divisions.
  if (!(point[2] > 0.0f)) return -1;
  const double x = point[0];
  const double y = point[1];
  const double z = point[2];
  // Written out operation by operation (no fused multiply-add, see the
  // project's flags) so that numpy's float64 arithmetic gives the same pixel.
  const double u = camera.fx * x / z + camera.cx;
  // With fx 500, cx 320, X 100 and Z 1000, u is 370 and so is the column. If the row is 240 in an
  // image 640 wide, the result is 240 * 640 + 370 = 153970.
  const double v = camera.fy * y / z + camera.cy;
  const double column = std::floor(u + 0.5);
  const double row = std::floor(v + 0.5);
  // Negated so that a NaN fails too; only in-range values reach the casts.
  if (!(column >= 0.0 && column < static_cast<double>(width) && row >= 0.0 && row < static_cast<double>(height))) {
    return -1;
  }
  return static_cast<int64_t>(row) * width + static_cast<int64_t>(column);
}

namespace {

// Both passes of the colour rule over `n` points, of which those with
// takes_part(i) count: the nearest Z on each pixel first, then the colours.
template <typename TakesPart>
uint64_t colour_rule(const float* points, uint64_t n, TakesPart takes_part, const ColourImage& image,
                     const CameraIntrinsics& camera, uint8_t* rgb, uint8_t* coloured) {
  const int64_t width = image.width;
  const int64_t height = image.height;
  // Checked before the buffers are allocated, and the narrowing of pixel indices to 32 bits relies
  // on it.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxFramePixels) {
    throw std::length_error("colour image too large");
  }
  // Colour images hold at most kMaxFramePixels (2^26) pixels: an index fits 32 bits.
  std::vector<int32_t> pixel(n, -1);
  // The nearest Z landing on each colour pixel.
  std::vector<float> nearest(static_cast<size_t>(width * height), std::numeric_limits<float>::infinity());
  uint64_t valid = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!takes_part(i)) continue;
    ++valid;
    const float* p = points + 3 * i;
    pixel[i] = static_cast<int32_t>(nearest_colour_pixel(p, camera, width, height));
    // The nearest Z must be known for every pixel before any point is coloured, or the result
    // would depend on the order of the points.
    if (pixel[i] >= 0 && p[2] < nearest[static_cast<size_t>(pixel[i])]) nearest[static_cast<size_t>(pixel[i])] = p[2];
  }
  // Rows packed one after another (the command's images): the flat index
  // gives the byte without a division.
  const bool packed = image.row_step == width * image.column_step;
  uint64_t done = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // Covers both the points that take no part and those that miss the image; the latter were
    // already counted in `valid`.
    if (pixel[i] < 0) continue;
    const double z = points[3 * i + 2];
    const double front = nearest[static_cast<size_t>(pixel[i])];
    // With a nearest Z of 1000, a point at 1005 on the same pixel still gets the colour, as part
    // of the same surface, while one at 1020 counts as hidden.
    if (z > front * (1.0 + kOcclusionTolerance)) continue;
    const int64_t at = pixel[i];
    // In a packed image 640 wide with 3-byte pixels, index 1281 is byte 3843, the same as row 2 *
    // 1920 plus column 1 * 3.
    const uint8_t* src = image.data + (packed ? at * image.column_step
                                              : (at / width) * image.row_step + (at % width) * image.column_step);
    rgb[3 * i] = src[image.offset[0]];
    rgb[3 * i + 1] = src[image.offset[1]];
    rgb[3 * i + 2] = src[image.offset[2]];
    coloured[i] = 1;
    ++done;
  }
  return valid - done;
}

template <typename TakesPart>
void registration_rule(const float* points, uint64_t n, TakesPart takes_part, const CameraIntrinsics& camera,
                       int64_t width, int64_t height, uint16_t* pixels) {
  for (uint64_t i = 0; i < n; ++i) {
    if (!takes_part(i)) continue;
    const float* p = points + 3 * i;
    const int64_t at = nearest_colour_pixel(p, camera, width, height);
    if (at < 0) continue;
    const double rounded = std::floor(static_cast<double>(p[2]) + 0.5);
    // The range test comes before the cast, because converting an out-of-range double to uint16_t
    // is undefined; NaN fails it too.
    if (!(rounded >= 1.0 && rounded <= 65535.0)) continue;
    const uint16_t z = static_cast<uint16_t>(rounded);
    uint16_t& slot = pixels[at];
    // Zero marks an empty slot, which no written depth can equal since values start at 1. Keeping
    // the smaller value makes the result independent of point order.
    if (slot == 0 || z < slot) slot = z;
  }
}

}  // namespace

uint64_t colour_point_list(const PointList& list, const ColourImage& image, const CameraIntrinsics& camera,
                           uint8_t* rgb, uint8_t* coloured) {
  const uint8_t* mask = list.mask;
  if (mask == nullptr)
    return colour_rule(
        list.points, list.count, [](uint64_t) { return true; }, image, camera, rgb, coloured);
  return colour_rule(
      list.points, list.count, [mask](uint64_t i) { return mask[i] != 0; }, image, camera, rgb, coloured);
}

void register_point_list(const PointList& list, const CameraIntrinsics& camera, int64_t width, int64_t height,
                         uint16_t* out) {
  const uint8_t* mask = list.mask;
  if (mask == nullptr) {
    registration_rule(
        list.points, list.count, [](uint64_t) { return true; }, camera, width, height, out);
  } else {
    registration_rule(
        list.points, list.count, [mask](uint64_t i) { return mask[i] != 0; }, camera, width, height, out);
  }
}

uint64_t colour_points(const CloudView& cloud, const cv::Mat& bgr, const CameraIntrinsics& camera,
                       std::vector<uint8_t>& rgb, std::vector<uint8_t>& coloured) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  rgb.assign(3 * n, 0);
  coloured.assign(n, 0);
  // OpenCV's images are B, G, R.
  const ColourImage image{bgr.ptr<uint8_t>(0), bgr.cols, bgr.rows, static_cast<int64_t>(bgr.step[0]), 3, {2, 1, 0}};
  // Validity is read from the depth sample, not the coordinates: alignment moves an invalid
  // pixel's (0, 0, 0) to the translation, where it could project like a real point.
  const uint16_t* samples = cloud.samples;
  return colour_rule(
      cloud.points, n, [samples](uint64_t i) { return is_valid_sample(samples[i]); }, image, camera, rgb.data(),
      coloured.data());
}

cv::Mat register_depth(const CloudView& cloud, const CameraIntrinsics& camera, int width, int height) {
  // A newly created cv::Mat is continuous, so its first row pointer serves as one flat array of
  // width * height samples.
  cv::Mat out(height, width, CV_16UC1, cv::Scalar(0));
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  const uint16_t* samples = cloud.samples;
  registration_rule(
      cloud.points, n, [samples](uint64_t i) { return is_valid_sample(samples[i]); }, camera, width, height,
      out.ptr<uint16_t>(0));
  return out;
}

}  // namespace depthcloud::tool
