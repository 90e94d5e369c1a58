// Writes the pages that tests/page/test_page.py opens in headless Chromium,
// for synthetic clouds of known shape and colour, and for a real frame:
//   write_test_pages FOLDER [DEPTH.png FX FY CX CY]
// Each is named for what it shows; the frames' intrinsics are in their pages.
#include <depthcloud.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "page_sampler.h"
#include "page_writer.h"

namespace {

using depthcloud::page::PageCloud;
using depthcloud::page::PageIntrinsics;
using depthcloud::page::PageSampler;

// A 40 x 30 frame seen by an off-centre pinhole, a slanted plane 800..1190
// deep: left half red, right half blue, a green block at columns 8..11, rows
// 6..9, and every 7th pixel invalid (left out, as a caller does).
constexpr PageIntrinsics kFrame{50.0, 55.0, 17.3, 12.6, 40, 30};

PageCloud frame_cloud(bool coloured) {
  PageCloud cloud;
  cloud.name = "plane.png";
  cloud.intrinsics = kFrame;
  for (int v = 0; v < kFrame.height; ++v) {
    for (int u = 0; u < kFrame.width; ++u) {
      if ((v * kFrame.width + u) % 7 == 3) continue;
      const double z = 800.0 + 10.0 * u;
      cloud.xyz.push_back(static_cast<float>((u - kFrame.cx) * z / kFrame.fx));
      cloud.xyz.push_back(static_cast<float>((v - kFrame.cy) * z / kFrame.fy));
      cloud.xyz.push_back(static_cast<float>(z));
      if (!coloured) continue;
      const bool green = u >= 8 && u <= 11 && v >= 6 && v <= 9;
      cloud.rgb.push_back(green ? 0 : u < kFrame.width / 2 ? 230 : 20);
      cloud.rgb.push_back(green ? 200 : 30);
      cloud.rgb.push_back(green ? 40 : u < kFrame.width / 2 ? 40 : 220);
    }
  }
  cloud.source_points = cloud.xyz.size() / 3;
  return cloud;
}

// A grid of `side` x `side` points on a sphere's cap, through the sampler as
// a streaming caller feeds it, with three camera markers.
PageCloud sampled_cloud(int side, uint64_t budget) {
  PageSampler sampler(budget, false);
  for (int v = 0; v < side; ++v) {
    for (int u = 0; u < side; ++u) {
      const float point[3] = {static_cast<float>(u - side / 2), static_cast<float>(v - side / 2),
                              static_cast<float>(2000 + ((u - side / 2) * (u - side / 2)) / side)};
      sampler.offer(0, static_cast<uint32_t>(v * side + u), point, nullptr);
    }
  }
  PageCloud cloud;
  cloud.name = "sampled.ply";
  cloud.cameras = {0.0f, 0.0f, 0.0f, 300.0f, 0.0f, 50.0f, -300.0f, 0.0f, 50.0f};
  const std::string problem = sampler.fill(cloud);
  if (!problem.empty()) std::fprintf(stderr, "write_test_pages: %s\n", problem.c_str());
  return cloud;
}

// A depth frame through the library, its valid points into the page as a
// command feeds them: frame 0, pixel by pixel, through the sampler.
bool frame_page_cloud(const char* depth_path, const PageIntrinsics& k, PageCloud& cloud) {
  const cv::Mat depth = cv::imread(depth_path, cv::IMREAD_UNCHANGED);
  if (depth.type() != CV_16UC1 || depth.cols != k.width || depth.rows != k.height || !depth.isContinuous()) {
    std::fprintf(stderr, "write_test_pages: %s is not a 16-bit frame of %d x %d\n", depth_path, k.width, k.height);
    return false;
  }
  const DepthImage image{depth.cols, depth.rows, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, depth.data};
  const CameraIntrinsics intrinsics{k.fx, k.cx, k.fy, k.cy};
  std::vector<float> points(depth.total() * 3);
  if (CvtDepthImg2PCLData(&image, &intrinsics, points.data()) != DEPTHCLOUD_STATUS_OK) return false;
  PageSampler sampler(depthcloud::page::kDefaultPagePoints, false);
  for (size_t i = 0; i < depth.total(); ++i) {
    if (points[3 * i + 2] != 0.0f) sampler.offer(0, static_cast<uint32_t>(i), &points[3 * i], nullptr);
  }
  const std::string name(depth_path);
  cloud.name = name.substr(name.find_last_of('/') + 1);
  cloud.intrinsics = k;
  return sampler.fill(cloud).empty();
}

bool write(const std::string& path, const PageCloud& cloud) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const std::string problem = depthcloud::page::write_cloud_page(out, cloud);
  const bool closed = std::fclose(out) == 0;
  if (!problem.empty() || !closed) std::fprintf(stderr, "write_test_pages: %s: %s\n", path.c_str(), problem.c_str());
  return problem.empty() && closed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 7) {
    std::fprintf(stderr, "usage: write_test_pages FOLDER [DEPTH.png FX FY CX CY]\n");
    return 2;
  }
  const std::string folder = argv[1];
  PageCloud hostile = frame_cloud(true);
  hostile.name = "</script><img src=x onerror=alert(1)>.ply \"'\\ \xe2\x80\xa8 <!-- \xff";
  hostile.unit = "<b>mm</b>";
  bool ok = write(folder + "/colour.html", frame_cloud(true));
  ok = write(folder + "/depth.html", frame_cloud(false)) && ok;
  ok = write(folder + "/hostile.html", hostile) && ok;
  ok = write(folder + "/budget.html", sampled_cloud(300, 5000)) && ok;
  PageCloud empty;
  empty.name = "all-invalid.png";
  empty.intrinsics = kFrame;
  ok = write(folder + "/empty.html", empty) && ok;
  ok = write(folder + "/default_budget.html", sampled_cloud(1200, depthcloud::page::kDefaultPagePoints)) && ok;
  if (argc == 7) {
    const cv::Mat header = cv::imread(argv[2], cv::IMREAD_UNCHANGED);
    const PageIntrinsics k{std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                           std::atof(argv[6]), header.cols,        header.rows};
    PageCloud frame;
    ok = frame_page_cloud(argv[2], k, frame) && write(folder + "/sample.html", frame) && ok;
  }
  return ok ? 0 : 1;
}
