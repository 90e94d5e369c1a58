// The depthcloud command's readers on arbitrary bytes: a depth frame from PNG
// or TIFF bytes in memory, intrinsics text, extrinsics text, a colour image
// from PNG, JPEG or TIFF bytes, a pose, a trajectory and a PLY or PCD cloud. None may
// crash or let an exception out (one caught here is a bug, not a refusal), a
// refusal gives a one-line reason and leaves nothing behind, and what a reader
// accepts holds what its callers rely on.
//
// Input: a selector byte (value % 6: 0 depth frame, 1 intrinsics,
// 2 extrinsics, 3 colour image, 4 pose, 5 trajectory; poses and trajectories
// are read with a translation scale of 1000 when value / 6 is odd; values
// 240 and above: a cloud), then the content of the file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "io/camera_reader.h"
#include "io/cloud_reader.h"
#include "io/cloud_writers.h"
#include "io/colour_reader.h"
#include "io/depth_reader.h"
#include "io/image_header.h"
#include "io/pose_reader.h"
#include "io/trajectory_reader.h"

namespace {

using depthcloud::tool::Extrinsics;
using depthcloud::tool::Intrinsics;

void check_reason(const std::string& reason) {
  if (reason.empty()) fuzz::fail("refusal without a reason", 0);
  const size_t line_break = reason.find_first_of("\r\n");
  if (line_break != std::string::npos)
    fuzz::fail("reason spans lines at character", static_cast<long long>(line_break));
}

using ImageReader = std::string (*)(const uint8_t* data, size_t size, cv::Mat& image);

// A depth frame (CV_16UC1, JPEG refused) or a colour image (CV_8UC3, JPEG
// accepted) read from the bytes.
void check_image(const uint8_t* data, size_t size, ImageReader read, int type, bool allow_jpeg) {
  cv::Mat image(3, 5, type == CV_8UC3 ? CV_16UC1 : CV_8UC3);  // a caller's leftover, to be replaced or released
  const std::string reason = read(data, size, image);
  if (!reason.empty()) {
    check_reason(reason);
    if (!image.empty()) fuzz::fail("refused image left a matrix", image.type());
    return;
  }
  if (image.dims != 2 || image.type() != type) fuzz::fail("image of the wrong type", image.type());
  if (!image.isContinuous()) fuzz::fail("image is not continuous", image.cols);
  if (image.rows <= 0 || image.cols <= 0) fuzz::fail("accepted an empty image", image.rows);
  const uint64_t pixels = static_cast<uint64_t>(image.rows) * static_cast<uint64_t>(image.cols);
  if (pixels > depthcloud::tool::kMaxFramePixels) fuzz::fail("image over the pixel limit", image.rows);
  // The bytes belong to the caller and go away after the call.
  const uint8_t* first = image.ptr<uint8_t>();
  if (first < data + size && data < first + pixels * image.elemSize()) fuzz::fail("image shares the input bytes", 0);
  // What the decoder gave must be what the header promised before decoding.
  depthcloud::tool::ImageHeader header;
  if (!depthcloud::tool::peek_image_header(data, size, header, allow_jpeg).empty()) {
    fuzz::fail("accepted a refused header", 0);
  }
  if (static_cast<uint32_t>(image.cols) != header.width || static_cast<uint32_t>(image.rows) != header.height) {
    fuzz::fail("image size differs from its header", image.cols);
  }
}

void check_intrinsics(const std::string& text) {
  Intrinsics camera;
  camera.matrix.fx = 1.0;  // a caller's leftover, to be reset on refusal
  const std::string reason = depthcloud::tool::read_intrinsics_text(text, camera);
  if (!reason.empty()) {
    check_reason(reason);
    if (camera.matrix.fx != 0.0 || camera.matrix.fy != 0.0 || camera.matrix.cx != 0.0 || camera.matrix.cy != 0.0 ||
        camera.image_width != 0 || camera.image_height != 0) {
      fuzz::fail("refused camera file left values", 0);
    }
    return;
  }
  if (!std::isfinite(camera.matrix.fx) || !std::isfinite(camera.matrix.fy) || !std::isfinite(camera.matrix.cx) ||
      !std::isfinite(camera.matrix.cy)) {
    fuzz::fail("intrinsics not finite", 0);
  }
  if (!(camera.matrix.fx > 0.0) || !(camera.matrix.fy > 0.0)) fuzz::fail("focal length not positive", 0);
  if (camera.image_width < 0 || camera.image_height < 0) fuzz::fail("negative image size", camera.image_width);
}

void check_extrinsics(const std::string& text) {
  Extrinsics pose;
  pose.translation[0] = 7.0f;  // a caller's leftover, to be reset on refusal
  const std::string reason = depthcloud::tool::read_extrinsics_text(text, pose);
  if (!reason.empty()) {
    check_reason(reason);
    const Extrinsics identity;
    for (int i = 0; i < 9; ++i)
      if (pose.rotation[i] != identity.rotation[i]) fuzz::fail("refused file left a rotation at", i);
    for (int i = 0; i < 3; ++i)
      if (pose.translation[i] != 0.0f) fuzz::fail("refused file left a translation at", i);
    return;
  }
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(pose.rotation[i])) fuzz::fail("rotation not finite at", i);
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(pose.translation[i])) fuzz::fail("translation not finite at", i);
  // Orthonormal columns as the reader demands them (1e-3), with room for the
  // rounding to float.
  const float* r = pose.rotation;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double dot = 0.0;
      for (int k = 0; k < 3; ++k) dot += double{r[3 * k + i]} * double{r[3 * k + j]};
      if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > 1.001e-3) fuzz::fail("rotation not orthonormal at", 3 * i + j);
    }
  }
  const double det = double{r[0]} * (double{r[4]} * r[8] - double{r[5]} * r[7]) -
                     double{r[1]} * (double{r[3]} * r[8] - double{r[5]} * r[6]) +
                     double{r[2]} * (double{r[3]} * r[7] - double{r[4]} * r[6]);
  if (!(det > 0.99)) fuzz::fail("rotation is a reflection (determinant x1000)", std::llround(det * 1000.0));
}

// What an accepted pose promises the fuse command: a rotation by the same
// check, a translation that is finite in float.
void check_transform(const depthcloud::tool::RigidTransform& pose, const char* what) {
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(pose.rotation[i])) fuzz::fail(what, i);
  if (!depthcloud::tool::rotation_problem(pose.rotation, "R").empty()) fuzz::fail(what, 9);
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(pose.translation[i]) <= static_cast<double>(std::numeric_limits<float>::max())))
      fuzz::fail(what, 10 + i);
  }
}

void check_pose(const std::string& text, double scale) {
  depthcloud::tool::RigidTransform pose;
  pose.translation[0] = 7.0;  // a caller's leftover, to be reset on refusal
  const std::string reason = depthcloud::tool::read_pose_text(text, scale, pose);
  if (!reason.empty()) {
    check_reason(reason);
    if (pose.translation[0] != 0.0) fuzz::fail("refused pose left the caller's", 0);
    return;
  }
  check_transform(pose, "accepted pose breaks its promise at");
}

void check_trajectory(const std::string& text, double scale) {
  std::vector<depthcloud::tool::TimedPose> poses(1);
  const std::string reason = depthcloud::tool::read_trajectory_text(text, scale, poses);
  if (!reason.empty()) {
    check_reason(reason);
    if (!poses.empty()) fuzz::fail("refused trajectory left the caller's", static_cast<long long>(poses.size()));
    return;
  }
  if (poses.empty()) fuzz::fail("accepted an empty trajectory", 0);
  for (size_t i = 0; i < poses.size(); ++i) {
    if (!std::isfinite(poses[i].time)) fuzz::fail("timestamp not finite at", static_cast<long long>(i));
    if (i > 0 && !(poses[i - 1].time < poses[i].time)) fuzz::fail("poses not in strict time order at", i);
    check_transform(poses[i].pose, "trajectory pose breaks its promise at");
  }
  double distance = 0.0;
  const depthcloud::tool::TimedPose* nearest = depthcloud::tool::nearest_pose(poses, poses.front().time, distance);
  if (nearest != &poses.front() || distance != 0.0) fuzz::fail("a pose's own timestamp does not find it", 0);
}

// A refused cloud leaves nothing; an accepted one has its shape, and the
// command's own writer and this reader take it back bit for bit (binary PCD
// keeps the organization, NaN payloads and colours).
void check_cloud(const uint8_t* data, size_t size) {
  depthcloud::tool::CloudData cloud;
  cloud.xyz = {1.0f, 2.0f, 3.0f};  // a caller's leftover, to be reset on refusal
  cloud.width = cloud.height = 1;
  const std::string reason = depthcloud::tool::read_cloud_buffer(data, size, cloud);
  if (!reason.empty()) {
    check_reason(reason);
    if (!cloud.xyz.empty() || !cloud.rgb.empty() || cloud.width != 0 || cloud.height != 0)
      fuzz::fail("refused cloud left values", static_cast<long long>(cloud.xyz.size()));
    return;
  }
  const uint64_t points = cloud.points();
  if (cloud.xyz.size() % 3 != 0) fuzz::fail("points are not 3 floats each", static_cast<long long>(cloud.xyz.size()));
  if (!cloud.rgb.empty() && cloud.rgb.size() != cloud.xyz.size()) fuzz::fail("colours are not 3 bytes a point", 0);
  if (cloud.width < 0 || cloud.height < 1 ||
      static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height) != points)
    fuzz::fail("width x height is not the points", cloud.width);
  // LZF gives at most 88 bytes a byte; nothing else gives more than a point a byte.
  if (points > 8 * uint64_t{size}) fuzz::fail("more points than the bytes can hold", static_cast<long long>(points));

  char* written = nullptr;
  size_t written_size = 0;
  std::FILE* out = open_memstream(&written, &written_size);
  if (out == nullptr) return;
  std::vector<uint8_t> coloured(static_cast<size_t>(points), 1);
  depthcloud::tool::CloudView view;
  view.width = cloud.width;
  view.height = cloud.height;
  view.points = cloud.xyz.data();
  if (!cloud.rgb.empty()) {
    view.rgb = cloud.rgb.data();
    view.coloured = coloured.data();
  }
  depthcloud::tool::write_cloud(out, view, depthcloud::tool::CloudFormat::pcd, false,
                                depthcloud::tool::InvalidPoints::keep);
  std::fclose(out);
  depthcloud::tool::CloudData back;
  const std::string again =
      depthcloud::tool::read_cloud_buffer(reinterpret_cast<const uint8_t*>(written), written_size, back);
  std::free(written);
  if (!again.empty()) fuzz::fail("the written cloud is refused", 0);
  if (back.xyz.size() != cloud.xyz.size() || back.width != cloud.width || back.height != cloud.height ||
      back.rgb != cloud.rgb || (points != 0 && std::memcmp(back.xyz.data(), cloud.xyz.data(), 12 * points) != 0))
    fuzz::fail("the written cloud reads back otherwise", static_cast<long long>(points));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] >= 240) {
    try {
      check_cloud(data + 1, size - 1);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "depthcloud fuzz: %s\n", e.what());
      fuzz::fail("an exception left the cloud reader", data[0]);
    }
    return 0;
  }
  const uint8_t selector = data[0] % 6;
  const double scale = data[0] / 6 % 2 == 1 ? 1000.0 : 1.0;
  const uint8_t* content = data + 1;
  const size_t content_size = size - 1;
  try {
    if (selector == 0) {
      check_image(
          content, content_size,
          [](const uint8_t* bytes, size_t n, cv::Mat& image) {
            return depthcloud::tool::read_depth_buffer(bytes, n, image);
          },
          CV_16UC1, false);
    } else if (selector == 3) {
      check_image(content, content_size, depthcloud::tool::read_colour_buffer, CV_8UC3, true);
    } else {
      const std::string text(reinterpret_cast<const char*>(content), content_size);
      if (selector == 1) {
        check_intrinsics(text);
      } else if (selector == 2) {
        check_extrinsics(text);
      } else if (selector == 4) {
        check_pose(text, scale);
      } else {
        check_trajectory(text, scale);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "depthcloud fuzz: %s\n", e.what());
    fuzz::fail("an exception left a reader", selector);
  } catch (...) {
    fuzz::fail("an exception of unknown type left a reader", selector);
  }
  return 0;
}
