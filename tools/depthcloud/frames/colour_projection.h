// The cloud seen by the colour camera: each point's colour, and the depth
// frame registered into the colour camera's pixel grid.
#ifndef DEPTHCLOUD_TOOL_COLOUR_PROJECTION_H
#define DEPTHCLOUD_TOOL_COLOUR_PROJECTION_H

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "depthcloud.h"
#include "geometry/cloud_view.h"

namespace depthcloud::tool {

// A point hidden behind a nearer one landing on the same colour pixel is
// uncoloured when its Z exceeds the nearer Z by more than this share of it.
constexpr double kOcclusionTolerance = 0.01;

// The colour pixel nearest to a point (already in the colour camera's frame),
// as row * width + column, or -1 when Z <= 0 or the point lands outside the
// width x height image. In double, from the float coordinates:
//   u = fx * X / Z + cx,  v = fy * Y / Z + cy   (in that order of operations)
//   column = floor(u + 0.5),  row = floor(v + 0.5)
// Pixel centres are at whole u and v; halves go to the next pixel.
int64_t nearest_colour_pixel(const float* point, const CameraIntrinsics& camera, int64_t width, int64_t height);

// An 8-bit colour image in any layout: the byte of pixel (row, column) and
// channel c is at data + row * row_step + column * column_step + offset[c],
// offsets for R, G, B in that order (all 0 for a grey image). Steps may be
// negative (a flipped view); width * height is at most kMaxFramePixels.
struct ColourImage {
  const uint8_t* data = nullptr;
  int64_t width = 0;
  int64_t height = 0;
  int64_t row_step = 0;
  int64_t column_step = 0;
  int64_t offset[3] = {0, 0, 0};
};

// Which points of a plain list take part: those whose `mask` byte is not 0,
// or every one when `mask` is null.
struct PointList {
  const float* points = nullptr;  // count * 3 floats
  uint64_t count = 0;
  const uint8_t* mask = nullptr;  // count bytes, or null
};

// The colour rule of colour_points on a plain list of points: `rgb` (3 bytes
// per point) and `coloured` (1 byte per point) must hold zeros on entry, and
// only coloured points are written. Throws std::length_error when the image
// has more than kMaxFramePixels pixels; returns the number of points taking
// part that were left without colour.
uint64_t colour_point_list(const PointList& list, const ColourImage& image, const CameraIntrinsics& camera,
                           uint8_t* rgb, uint8_t* coloured);

// The registered depth of register_depth from a plain list of points, into
// `out` (width * height samples, row after row, zeros on entry).
void register_point_list(const PointList& list, const CameraIntrinsics& camera, int64_t width, int64_t height,
                         uint16_t* out);

// Colours every valid point of `cloud` from `bgr` (CV_8UC3): `rgb` receives
// 3 bytes per point (R, G, B; 0, 0, 0 without colour), `coloured` 1 or 0 per
// point. Invalid points, points landing outside the image or with Z <= 0,
// and points hidden by a nearer point (kOcclusionTolerance) get no colour.
// Returns the number of valid points left without colour.
uint64_t colour_points(const CloudView& cloud, const cv::Mat& bgr, const CameraIntrinsics& camera,
                       std::vector<uint8_t>& rgb, std::vector<uint8_t>& coloured);

// The depth frame as the colour camera would see it: each valid point writes
// round(Z) (floor(Z + 0.5) in double) into its nearest pixel, the nearest
// point winning; a rounded Z outside 1..65535 writes nothing; 0 elsewhere.
// Returns a width x height CV_16UC1 image.
cv::Mat register_depth(const CloudView& cloud, const CameraIntrinsics& camera, int width, int height);

}  // namespace depthcloud::tool

#endif
