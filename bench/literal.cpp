// The obvious implementations over OpenCV, as a first version would write them.
#include <opencv2/core.hpp>

#include "jobs.h"

namespace bench {

void literal_convert(const std::uint16_t* samples, float* points, int width, int height, const Camera& k) {
  // The header wraps the caller's samples without copying; the const_cast is there because cv::Mat
  // takes a non-const pointer, and the loop only reads through it.
  const cv::Mat depth(height, width, CV_16UC1, const_cast<std::uint16_t*>(samples));
  cv::Mat cloud(height, width, CV_32FC3, points);
  // The focal lengths are rounded to float first and then divided in double, while cx and cy keep
  // full double precision. With fx = 570.3422, column 639, cx = 319.5 and depth 1000 give x of
  // about 560.19.
  const double fx = static_cast<float>(k.fx);
  const double fy = static_cast<float>(k.fy);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const std::uint16_t d = depth.at<std::uint16_t>(r, c);
      cv::Vec3f& p = cloud.at<cv::Vec3f>(r, c);
      if (d < 200 || d > 1500) {
        p = cv::Vec3f(0.0f, 0.0f, 0.0f);
      } else {
        p = cv::Vec3f(static_cast<float>((c - k.cx) * d / fx), static_cast<float>((r - k.cy) * d / fy),
                      static_cast<float>(d));
      }
    }
  }
}

namespace {
// With 4 rows the last one stays 0 0 0 1 from the identity; with 3 it does not exist.
cv::Mat matrix(const Rigid& m, int rows) {
  cv::Mat M = cv::Mat::eye(rows, 4, CV_32F);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) M.at<float>(i, j) = m.R[3 * i + j];
    M.at<float>(i, 3) = m.t[i];
  }
  return M;
}
}  // namespace

void literal_align(float* points, int width, int height, const Rigid& m) {
  cv::Mat cloud(height, width, CV_32FC3, points);
  cv::Mat moved;
  cv::transform(cloud, moved, matrix(m, 4));  // four channels out
  // The fourth channel, always 1, is dropped on the way back into the caller's buffer.
  for (int r = 0; r < height; ++r) {
    const cv::Vec4f* in = moved.ptr<cv::Vec4f>(r);
    cv::Vec3f* out = cloud.ptr<cv::Vec3f>(r);
    for (int c = 0; c < width; ++c) out[c] = cv::Vec3f(in[c][0], in[c][1], in[c][2]);
  }
}

void opencv_transform_in_place(float* points, int width, int height, const Rigid& m) {
  cv::Mat cloud(height, width, CV_32FC3, points);
  cv::transform(cloud, cloud, matrix(m, 3));
}

void opencv_transform_out_of_place(const float* points, float* out, int width, int height, const Rigid& m) {
  const cv::Mat cloud(height, width, CV_32FC3, const_cast<float*>(points));
  // Already has the size and type of the result, so cv::transform writes into out instead of
  // allocating.
  cv::Mat moved(height, width, CV_32FC3, out);
  cv::transform(cloud, moved, matrix(m, 3));
}

}  // namespace bench
