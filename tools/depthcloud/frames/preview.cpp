#include "frames/preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "io/opencv_codecs.h"
#include "io/opencv_drawing.h"

namespace depthcloud::tool {

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 720;
constexpr int kTitleHeight = 48;
constexpr int kBarWidth = 110;
constexpr int kMargin = 24;
constexpr int kPlotWidth = kWidth - kBarWidth - 2 * kMargin;
constexpr int kPlotHeight = kHeight - kTitleHeight - 2 * kMargin;
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Turns about the vertical axis (yaw), then about the horizontal one (pitch).
struct ViewAngles {
  double yaw;
  double pitch;
};

// Oblique views, most telling first: turned and raised enough that planes and
// round shapes show their depth. A wide, shallow scene seen from far to the
// side becomes a thin slab, so the first that still fills the picture wins.
constexpr ViewAngles kObliqueViews[] = {{35 * kDegree, -25 * kDegree},
                                        {25 * kDegree, -20 * kDegree},
                                        {20 * kDegree, -15 * kDegree},
                                        {12 * kDegree, -10 * kDegree},
                                        {6 * kDegree, -6 * kDegree}};
constexpr double kGoodFill = 0.6;

// The share of points at each side left out of the framing: stray points
// far from the scene would otherwise leave the scene a speck.
constexpr double kFramingTail = 0.005;

// The value below which `share` of `values` lie (reorders `values`).
double quantile(std::vector<double>& values, double share) {
  const size_t k = static_cast<size_t>(share * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

const cv::Scalar kBackground(40, 40, 40);
const cv::Scalar kText(235, 235, 235);

struct Vec3 {
  double x, y, z;
};

Vec3 point_at(const CloudView& cloud, int64_t i) {
  const float* p = cloud.points + 3 * i;
  return {p[0], p[1], p[2]};
}

Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// A valid point the picture can place: an alignment may carry coordinates
// past the float range, and one infinity would spoil the bounds of all.
bool is_valid(const CloudView& cloud, int64_t i) {
  return cloud.samples == nullptr || is_valid_sample(cloud.samples[i]);
}

bool drawable(const CloudView& cloud, int64_t i) {
  if (!is_valid(cloud, i)) return false;
  const float* p = cloud.points + 3 * i;
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Lambert shading from the organized neighbours, so curved surfaces read as
// curved. Pixels without valid neighbours get a flat middle shade.
double shade_at(const CloudView& cloud, int64_t r, int64_t c) {
  const int64_t w = cloud.width;
  auto valid = [&](int64_t rr, int64_t cc) {
    return rr >= 0 && cc >= 0 && rr < cloud.height && cc < w && drawable(cloud, rr * w + cc);
  };
  if (!valid(r, c - 1) || !valid(r, c + 1) || !valid(r - 1, c) || !valid(r + 1, c)) return 0.75;
  const Vec3 dx = sub(point_at(cloud, r * w + c + 1), point_at(cloud, r * w + c - 1));
  const Vec3 dy = sub(point_at(cloud, (r + 1) * w + c), point_at(cloud, (r - 1) * w + c));
  Vec3 n{dx.y * dy.z - dx.z * dy.y, dx.z * dy.x - dx.x * dy.z, dx.x * dy.y - dx.y * dy.x};
  const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!(len > 0.0)) return 0.75;
  // Light from the upper left, behind the viewer.
  const Vec3 light{-0.4, -0.6, -0.7};
  const double dot = std::fabs(n.x * light.x + n.y * light.y + n.z * light.z) / len;
  return std::min(1.0, 0.3 + 0.7 * dot);  // |light| is 1.005: keep colour * shade within a byte
}

// t in 0..1; anything else, NaN included, is clamped before it meets an int.
cv::Vec3b colour_of(double t) {
  const double clamped = t > 0.0 ? std::min(t, 1.0) : 0.0;
  const int index = static_cast<int>(clamped * 255.0 + 0.5);
  static const cv::Mat lut = [] {
    cv::Mat ramp(256, 1, CV_8UC1);
    for (int i = 0; i < 256; ++i) ramp.at<uint8_t>(i) = static_cast<uint8_t>(i);
    cv::Mat colours;
    drawing_apply_color_map(ramp, colours, cv::COLORMAP_TURBO);
    return colours;
  }();
  return lut.at<cv::Vec3b>(index);
}

void draw_text(cv::Mat& img, const std::string& text, cv::Point at, double scale, int thickness = 1) {
  drawing_put_text(img, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, kText, thickness, cv::LINE_AA);
}

void draw_colour_bar(cv::Mat& img, double zmin, double zmax) {
  const int x0 = kWidth - kBarWidth + 16;
  const int y0 = kTitleHeight + 48;
  const int y1 = kHeight - kMargin - 10;
  const int bar_w = 22;
  for (int y = y0; y <= y1; ++y) {
    const double t = static_cast<double>(y - y0) / static_cast<double>(y1 - y0);
    const cv::Vec3b c = colour_of(t);
    drawing_line(img, {x0, y}, {x0 + bar_w, y}, cv::Scalar(c[0], c[1], c[2]), 1);
  }
  drawing_rectangle(img, {x0, y0}, {x0 + bar_w, y1}, kText, 1);
  draw_text(img, "depth", {x0 - 6, y0 - 32}, 0.5);
  draw_text(img, "(mm)", {x0 - 2, y0 - 14}, 0.5);
  for (int i = 0; i <= 5; ++i) {
    const double t = i / 5.0;
    const int y = y0 + static_cast<int>(std::lround(t * (y1 - y0)));
    drawing_line(img, {x0 + bar_w, y}, {x0 + bar_w + 5, y}, kText, 1);
    char label[32];
    // Depths near the float range (after an alignment) have 39 digits.
    const double depth = zmin + t * (zmax - zmin);
    std::snprintf(label, sizeof label, std::fabs(depth) < 1e9 ? "%.0f" : "%.3g", depth);
    draw_text(img, label, {x0 + bar_w + 8, y + 5}, 0.45);
  }
}

// A view and the box of the cloud's bulk in it.
struct Framing {
  ViewAngles angles{0.0, 0.0};
  Vec3 lo{0, 0, 0};
  Vec3 hi{0, 0, 0};

  // Rotated about `centre`: yaw about the vertical (y) axis, then pitch
  // about x; z is the distance from the viewer.
  Vec3 view(const Vec3& p, const Vec3& centre) const {
    const double cy = std::cos(angles.yaw), sy = std::sin(angles.yaw);
    const double cp = std::cos(angles.pitch), sp = std::sin(angles.pitch);
    const Vec3 q = sub(p, centre);
    const double x1 = cy * q.x + sy * q.z;
    const double z1 = -sy * q.x + cy * q.z;
    return Vec3{x1, cp * q.y - sp * z1, sp * q.y + cp * z1};
  }

  // How much of the smaller of the plot's two sides the box fills once it
  // fits the plot: 1 when its shape is the plot's.
  double fill(double plot_w, double plot_h) const {
    const double w = std::max(hi.x - lo.x, 1e-9);
    const double h = std::max(hi.y - lo.y, 1e-9);
    const double scale = std::min(plot_w / w, plot_h / h);
    return std::min(w * scale / plot_w, h * scale / plot_h);
  }
};

Framing frame_with(const CloudView& cloud, const Vec3& centre, ViewAngles angles, int64_t drawn) {
  Framing f;
  f.angles = angles;
  std::vector<double> xs;
  std::vector<double> ys;
  xs.reserve(static_cast<size_t>(drawn));
  ys.reserve(static_cast<size_t>(drawn));
  const int64_t n = cloud.width * cloud.height;
  for (int64_t i = 0; i < n; ++i) {
    if (!drawable(cloud, i)) continue;
    const Vec3 v = f.view(point_at(cloud, i), centre);
    xs.push_back(v.x);
    ys.push_back(v.y);
  }
  f.lo = {quantile(xs, kFramingTail), quantile(ys, kFramingTail), 0};
  f.hi = {quantile(xs, 1.0 - kFramingTail), quantile(ys, 1.0 - kFramingTail), 0};
  return f;
}

Framing choose_framing(const CloudView& cloud, const Vec3& centre, PreviewView view, int64_t drawn) {
  if (view == PreviewView::front || view == PreviewView::camera) return frame_with(cloud, centre, {0.0, 0.0}, drawn);
  if (view == PreviewView::top) return frame_with(cloud, centre, {0.0, -90 * kDegree}, drawn);
  Framing best;
  double best_fill = -1.0;
  for (const ViewAngles& angles : kObliqueViews) {
    const Framing f = frame_with(cloud, centre, angles, drawn);
    const double fill = f.fill(kPlotWidth, kPlotHeight);
    if (fill >= kGoodFill) return f;
    if (fill > best_fill) {
      best = f;
      best_fill = fill;
    }
  }
  return best;
}

// The pixel colour of point i, shaded from its organized neighbours.
cv::Vec3b pixel_colour(const CloudView& cloud, int64_t i, double depth, double zmin, double zmax) {
  if (cloud.rgb != nullptr && cloud.coloured[i] != 0) {
    const uint8_t* rgb = cloud.rgb + 3 * i;
    return cv::Vec3b(rgb[2], rgb[1], rgb[0]);
  }
  // Points without a colour in a coloured cloud: shaded grey.
  const double shade = shade_at(cloud, i / cloud.width, i % cloud.width);
  const cv::Vec3b base = cloud.rgb != nullptr ? cv::Vec3b(150, 150, 150) : colour_of((depth - zmin) / (zmax - zmin));
  return cv::Vec3b(static_cast<uint8_t>(base[0] * shade), static_cast<uint8_t>(base[1] * shade),
                   static_cast<uint8_t>(base[2] * shade));
}

// A point of the cloud in the camera's frame: R^T (p - t).
Vec3 in_camera(const PreviewCamera& k, const Vec3& p) {
  const double* r = k.pose.rotation;
  const double* t = k.pose.translation;
  const Vec3 d{p.x - t[0], p.y - t[1], p.z - t[2]};
  return {r[0] * d.x + r[3] * d.y + r[6] * d.z, r[1] * d.x + r[4] * d.y + r[7] * d.z,
          r[2] * d.x + r[5] * d.y + r[8] * d.z};
}

// Where the camera saw point i: its pixel (column, row) and depth, or false
// when it is behind the camera or outside the frame.
bool seen_at(const CloudView& cloud, const PreviewCamera& k, int64_t i, int64_t& col, int64_t& row, double& depth) {
  const Vec3 q = in_camera(k, point_at(cloud, i));
  if (!(q.z > 0.0)) return false;
  // Nearest pixel; the comparisons keep NaN and values past int64 out.
  const double u = k.fx * q.x / q.z + k.cx + 0.5;
  const double v = k.fy * q.y / q.z + k.cy + 0.5;
  if (!(u >= 0.0 && u < static_cast<double>(k.width) && v >= 0.0 && v < static_cast<double>(k.height))) return false;
  col = static_cast<int64_t>(u);
  row = static_cast<int64_t>(v);
  depth = q.z;
  return true;
}

// The camera's frame fitted into the plot with its aspect, each pixel its
// cell of the plot: the picture the camera took, at the plot's size.
cv::Mat render_camera_view(const CloudView& cloud, const PreviewCamera& k, cv::Mat& img) {
  const int64_t n = cloud.width * cloud.height;
  double zmin = std::numeric_limits<double>::infinity();
  double zmax = -zmin;
  int64_t seen = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t col = 0, row = 0;
    double depth = 0.0;
    if (!drawable(cloud, i) || !seen_at(cloud, k, i, col, row, depth)) continue;
    zmin = std::min(zmin, depth);
    zmax = std::max(zmax, depth);
    ++seen;
  }
  const double s = std::min(static_cast<double>(kPlotWidth) / static_cast<double>(k.width),
                            static_cast<double>(kPlotHeight) / static_cast<double>(k.height));
  const int frame_w = static_cast<int>(std::lround(s * static_cast<double>(k.width)));
  const int frame_h = static_cast<int>(std::lround(s * static_cast<double>(k.height)));
  const int x0 = kMargin + (kPlotWidth - frame_w) / 2;
  const int y0 = kTitleHeight + kMargin + (kPlotHeight - frame_h) / 2;
  drawing_rectangle(img, {x0 - 1, y0 - 1}, {x0 + frame_w, y0 + frame_h}, cv::Scalar(90, 90, 90), 1);
  if (seen == 0) {
    draw_text(img, "no point in the camera's view", {kMargin, kHeight / 2}, 0.8);
    return img;
  }
  if (!(zmax > zmin)) zmax = zmin + 1.0;
  if (cloud.rgb == nullptr) draw_colour_bar(img, zmin, zmax);
  // A sparse cloud (a fused one's sample) splats wider than a pixel's cell.
  const double area = static_cast<double>(frame_w) * frame_h;
  const int sparse = std::clamp(static_cast<int>(std::ceil(std::sqrt(area / static_cast<double>(seen)) * 0.8)), 1, 6);
  std::vector<double> zbuf(static_cast<size_t>(kWidth) * kHeight, std::numeric_limits<double>::infinity());
  for (int64_t i = 0; i < n; ++i) {
    int64_t col = 0, row = 0;
    double depth = 0.0;
    if (!drawable(cloud, i) || !seen_at(cloud, k, i, col, row, depth)) continue;
    const int u0 = x0 + static_cast<int>(std::floor(s * static_cast<double>(col)));
    const int v0 = y0 + static_cast<int>(std::floor(s * static_cast<double>(row)));
    const int u1 = std::max(x0 + static_cast<int>(std::floor(s * static_cast<double>(col + 1))), u0 + sparse);
    const int v1 = std::max(y0 + static_cast<int>(std::floor(s * static_cast<double>(row + 1))), v0 + sparse);
    const cv::Vec3b px = pixel_colour(cloud, i, depth, zmin, zmax);
    for (int vv = v0; vv < std::min(v1, y0 + frame_h); ++vv) {
      for (int uu = u0; uu < std::min(u1, x0 + frame_w); ++uu) {
        double& zb = zbuf[static_cast<size_t>(vv) * kWidth + static_cast<size_t>(uu)];
        if (depth < zb) {
          zb = depth;
          img.at<cv::Vec3b>(vv, uu) = px;
        }
      }
    }
  }
  return img;
}

cv::Mat render_preview(const CloudView& cloud, const std::string& title, PreviewView view_from,
                       const PreviewCamera* camera, uint64_t source_points) {
  cv::Mat img(kHeight, kWidth, CV_8UC3, kBackground);
  const int64_t n = cloud.width * cloud.height;

  double zmin = std::numeric_limits<double>::infinity();
  double zmax = -zmin;
  Vec3 lo{zmin, zmin, zmin};
  Vec3 hi{zmax, zmax, zmax};
  int64_t valid = 0;
  int64_t drawn = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!is_valid(cloud, i)) continue;
    ++valid;
    if (!drawable(cloud, i)) continue;
    const Vec3 p = point_at(cloud, i);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    ++drawn;
  }
  const std::string count = source_points > static_cast<uint64_t>(valid)
                                ? "showing " + std::to_string(valid) + " of " + std::to_string(source_points)
                                : std::to_string(valid);
  draw_text(img, title + "  -  " + count + " points", {kMargin, 32}, 0.65, 1);
  if (drawn == 0) {
    const char* why =
        valid == 0 ? "no valid depth samples (" DEPTHCLOUD_TOOL_DEPTH_WINDOW " mm)" : "no point within the float range";
    draw_text(img, why, {kMargin, kHeight / 2}, 0.8);
    return img;
  }
  if (view_from == PreviewView::camera && camera != nullptr && camera->width > 0 && camera->height > 0) {
    return render_camera_view(cloud, *camera, img);
  }
  // Near the float range lo.z + 1 may equal lo.z; colour_of takes the NaN.
  zmin = lo.z;
  zmax = hi.z > lo.z ? hi.z : lo.z + 1.0;
  // A coloured cloud shows its own colours, which no depth scale explains.
  const bool own_colours = cloud.rgb != nullptr;
  if (!own_colours) draw_colour_bar(img, zmin, zmax);

  const Vec3 centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  const Framing frame = choose_framing(cloud, centre, view_from, drawn);
  const Vec3& vlo = frame.lo;
  const Vec3& vhi = frame.hi;
  const auto view = [&](const Vec3& p) { return frame.view(p, centre); };
  const int plot_x0 = kMargin;
  const int plot_y0 = kTitleHeight + kMargin;
  const int plot_w = kPlotWidth;
  const int plot_h = kPlotHeight;
  const double span_x = std::max(vhi.x - vlo.x, 1e-9);
  const double span_y = std::max(vhi.y - vlo.y, 1e-9);
  const double scale = std::min(plot_w / span_x, plot_h / span_y);
  const double off_x = plot_x0 + (plot_w - span_x * scale) / 2;
  const double off_y = plot_y0 + (plot_h - span_y * scale) / 2;
  // Splats about as large as the gap between neighbouring points on screen.
  const int splat =
      std::clamp(static_cast<int>(std::ceil(std::sqrt(plot_w * plot_h / static_cast<double>(drawn)) * 0.8)), 1, 6);

  // Depths in double: a view of coordinates near the float range may exceed it.
  std::vector<double> zbuf(static_cast<size_t>(kWidth) * kHeight, std::numeric_limits<double>::infinity());
  for (int64_t r = 0; r < cloud.height; ++r) {
    for (int64_t c = 0; c < cloud.width; ++c) {
      const int64_t i = r * cloud.width + c;
      if (!drawable(cloud, i)) continue;
      const Vec3 p = point_at(cloud, i);
      const Vec3 v = view(p);
      // Only a position whose splat can touch the plot becomes pixels, so no
      // double out of int range (nor a NaN) is ever cast.
      const double x = (v.x - vlo.x) * scale + off_x;
      const double y = (v.y - vlo.y) * scale + off_y;
      if (!(x > plot_x0 - splat - 1 && x < plot_x0 + plot_w && y > plot_y0 - splat - 1 && y < plot_y0 + plot_h)) {
        continue;
      }
      const int u0 = static_cast<int>(x);
      const int v0 = static_cast<int>(y);
      const cv::Vec3b px = pixel_colour(cloud, i, p.z, zmin, zmax);
      for (int dv = 0; dv < splat; ++dv) {
        for (int du = 0; du < splat; ++du) {
          const int uu = u0 + du;
          const int vv = v0 + dv;
          if (uu < plot_x0 || vv < plot_y0 || uu >= plot_x0 + plot_w || vv >= plot_y0 + plot_h) continue;
          double& zb = zbuf[static_cast<size_t>(vv) * kWidth + static_cast<size_t>(uu)];
          if (v.z < zb) {
            zb = v.z;
            img.at<cv::Vec3b>(vv, uu) = px;
          }
        }
      }
    }
  }
  return img;
}

}  // namespace

std::string preview_png(const CloudView& cloud, const std::string& title, PreviewView view, const PreviewCamera* camera,
                        uint64_t source_points, std::vector<uchar>& png) {
  if (!opencv_drawing_problem().empty()) return opencv_drawing_problem();
  return encode_png(render_preview(cloud, title, view, camera, source_points), png, "preview");
}

}  // namespace depthcloud::tool
