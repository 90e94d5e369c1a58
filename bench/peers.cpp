// The open-source peers, each compiled in only when its package was found.
// They write their own cloud types with their own conventions (metres in
// rgbd, NaN for invalid points in PCL, doubles in Open3D), so only their
// speed is compared, never their numbers.
#include <cstring>
#include <limits>
#include <memory>

#include "jobs.h"

#if defined(DEPTHCLOUD_BENCH_HAVE_RGBD)
#  include <opencv2/rgbd.hpp>
#endif
#if defined(DEPTHCLOUD_BENCH_HAVE_PCL)
#  include <pcl/common/transforms.h>
#  include <pcl/point_cloud.h>
#  include <pcl/point_types.h>
#endif
#if defined(DEPTHCLOUD_BENCH_HAVE_OPEN3D)
#  include <open3d/camera/PinholeCameraIntrinsic.h>
#  include <open3d/geometry/Image.h>
#  include <open3d/geometry/PointCloud.h>
#endif

namespace bench {
namespace {

#if defined(DEPTHCLOUD_BENCH_HAVE_RGBD)
// Wraps the frame's samples without copying, so they must outlive this object. The intrinsics are
// laid out as the usual 3x3 matrix, fx 0 cx, 0 fy cy, 0 0 1, in double.
class RgbdConvert : public Peer {
 public:
  RgbdConvert(const std::uint16_t* samples, int width, int height, const Camera& k)
      : depth_(height, width, CV_16UC1, const_cast<std::uint16_t*>(samples)),
        K_((cv::Mat_<double>(3, 3) << k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1)),
        points_(height, width, CV_32FC3) {}
  void run() override { cv::rgbd::depthTo3d(depth_, K_, points_); }

 private:
  cv::Mat depth_, K_, points_;
};
#endif

#if defined(DEPTHCLOUD_BENCH_HAVE_PCL)
// Fills by (row, column) because Eigen stores matrices by column by default; copying R as a block
// would transpose the rotation. The last row stays 0 0 0 1.
Eigen::Matrix4f to_eigen(const Rigid& m) {
  Eigen::Matrix4f M = Eigen::Matrix4f::Identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) M(i, j) = m.R[3 * i + j];
    M(i, 3) = m.t[i];
  }
  return M;
}

// The organized conversion as PCL's own grabbers write it: reciprocal focal
// lengths in float, NaN for missing depth, into an organized PointXYZ cloud.
class PclConvert : public Peer {
 public:
  // The cloud is allocated here with one point per pixel, and each run overwrites it, so no
  // allocation is timed.
  PclConvert(const std::uint16_t* samples, int width, int height, const Camera& k)
      : samples_(samples), k_(k), cloud_(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) {}
  void run() override {
    // Two divisions per frame replace two per pixel; the loop only multiplies.
    const float inv_fx = 1.0f / static_cast<float>(k_.fx), inv_fy = 1.0f / static_cast<float>(k_.fy);
    const float cx = static_cast<float>(k_.cx), cy = static_cast<float>(k_.cy);
    const float bad = std::numeric_limits<float>::quiet_NaN();
    const int width = static_cast<int>(cloud_.width), height = static_cast<int>(cloud_.height);
    // i advances together with c and is not reset per row, so it equals r * width + c: row 2,
    // column 5 at width 640 is 1285. It sits in the loop header so that the continue below still
    // advances it.
    for (int r = 0, i = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c, ++i) {
        pcl::PointXYZ& p = cloud_[static_cast<std::size_t>(i)];
        const std::uint16_t d = samples_[i];
        if (d < 200 || d > 1500) {
          p.x = p.y = p.z = bad;
          continue;
        }
        // Must come before x and y, which read the depth back from p.z as a float.
        p.z = d;
        p.x = (static_cast<float>(c) - cx) * p.z * inv_fx;
        p.y = (static_cast<float>(r) - cy) * p.z * inv_fy;
      }
    }
  }

 private:
  // Borrowed from the frame, not owned.
  const std::uint16_t* samples_;
  Camera k_;
  pcl::PointCloud<pcl::PointXYZ> cloud_;
};

// Copies the points into PCL's type once, untimed, and leaves the caller's array alone. Each run
// transforms the same cloud in place, so the motion adds up over the iterations.
class PclTransform : public Peer {
 public:
  PclTransform(const float* points, int width, int height, const Rigid& m)
      : M_(to_eigen(m)), cloud_(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) {
    for (std::size_t i = 0; i < cloud_.size(); ++i)
      cloud_[i] = pcl::PointXYZ(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  }
  void run() override { pcl::transformPointCloud(cloud_, cloud_, M_); }

 private:
  Eigen::Matrix4f M_;
  pcl::PointCloud<pcl::PointXYZ> cloud_;
};
#endif

#if defined(DEPTHCLOUD_BENCH_HAVE_OPEN3D)
class Open3dConvert : public Peer {
 public:
  // Open3D's constructor takes fx, fy, cx, cy, so the order differs from Camera's. Swapping the
  // middle two would still compile, all being doubles.
  Open3dConvert(const std::uint16_t* samples, int width, int height, const Camera& k)
      : intrinsic_(width, height, k.fx, k.fy, k.cx, k.cy) {
    // One channel of 2 bytes, which sizes the data to width * height * 2: 614400 bytes at 640x480.
    // The copy below relies on that size matching the samples.
    image_.Prepare(width, height, 1, 2);
    std::memcpy(image_.data_.data(), samples, image_.data_.size());
  }
  // Every run builds a new cloud and releases the previous one, so allocation is part of this
  // peer's time, unlike PclConvert's.
  void run() override {
    // Depth in the samples' unit (scale 1), cut at the far end of the window.
    cloud_ = open3d::geometry::PointCloud::CreateFromDepthImage(image_, intrinsic_, Eigen::Matrix4d::Identity(), 1.0,
                                                                1500.0, 1, false);
  }

 private:
  open3d::geometry::Image image_;
  open3d::camera::PinholeCameraIntrinsic intrinsic_;
  std::shared_ptr<open3d::geometry::PointCloud> cloud_;
};

// Points are widened to double once in the constructor. As in PclTransform, each run moves the
// already moved cloud.
class Open3dTransform : public Peer {
 public:
  Open3dTransform(const float* points, int width, int height, const Rigid& m) : M_(Eigen::Matrix4d::Identity()) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    cloud_.points_.resize(count);
    for (std::size_t i = 0; i < count; ++i)
      cloud_.points_[i] = Eigen::Vector3d(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) M_(i, j) = m.R[3 * i + j];
      M_(i, 3) = m.t[i];
    }
  }
  void run() override { cloud_.Transform(M_); }

 private:
  Eigen::Matrix4d M_;
  open3d::geometry::PointCloud cloud_;
};
#endif

// Wraps a constructor in a plain function, since PeerFactory holds function pointers and a
// constructor has no address. The caller owns the result and deletes it through Peer's virtual
// destructor.
template <class T>
Peer* make_convert(const std::uint16_t* samples, int width, int height, const Camera& k) {
  return new T(samples, width, height, k);
}
template <class T>
Peer* make_align(const float* points, int width, int height, const Rigid& m) {
  return new T(points, width, height, m);
}

}  // namespace

// Returns an empty list when no package was found. The null pointer in an entry tells the register
// functions to skip that job.
std::vector<PeerFactory> available_peers() {
  std::vector<PeerFactory> peers;
#if defined(DEPTHCLOUD_BENCH_HAVE_RGBD)
  peers.push_back({"opencv-rgbd", &make_convert<RgbdConvert>, nullptr});
#endif
#if defined(DEPTHCLOUD_BENCH_HAVE_PCL)
  peers.push_back({"pcl", &make_convert<PclConvert>, &make_align<PclTransform>});
#endif
#if defined(DEPTHCLOUD_BENCH_HAVE_OPEN3D)
  peers.push_back({"open3d", &make_convert<Open3dConvert>, &make_align<Open3dTransform>});
#endif
  return peers;
}

}  // namespace bench
