// Camera files, extrinsics, pose files and trajectories: the command's readers.
//
// Each reader returns (reason, opened, value): reason "" and the value on
// success, else the reader's own one-line reason and None. `opened` tells a
// file that could not be read at all (missing, a folder, unreadable), which
// Python raises as OSError, from one whose content was refused (ValueError).
// Paths arrive as the bytes os.fsencode gives, so any file name works.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "geometry/camera.h"
#include "geometry/rigid_transform.h"
#include "io/camera_reader.h"
#include "io/file_bytes.h"
#include "io/pose_reader.h"
#include "io/storage_tree.h"
#include "io/trajectory_reader.h"

namespace py = pybind11;

namespace depthcloud_python {

namespace {

using depthcloud::tool::Extrinsics;
using depthcloud::tool::Intrinsics;
using depthcloud::tool::RigidTransform;
using depthcloud::tool::TimedPose;

// A reader's outcome before it becomes Python objects (built with the GIL held).
struct Read {
  std::string reason;
  bool opened = true;
};

// The whole file as the command reads it, or why it could not be read. An
// empty or oversized file is content the command refuses, not a failed open.
Read read_text(const std::string& path, std::string& text, uint64_t max_bytes) {
  Read read;
  read.reason = depthcloud::tool::read_file_text(path, text, max_bytes);
  read.opened = read.reason.empty() || read.reason == "empty file" || read.reason.rfind("file too large", 0) == 0;
  return read;
}

py::tuple refused(const Read& read) { return py::make_tuple(read.reason, read.opened, py::none()); }

py::tuple pose_value(const RigidTransform& pose) {
  return py::make_tuple(std::vector<double>(pose.rotation, pose.rotation + 9),
                        std::vector<double>(pose.translation, pose.translation + 3));
}

py::tuple read_intrinsics(const std::string& path) {
  Intrinsics camera;
  Read read;
  {
    py::gil_scoped_release release;
    std::string text;
    read = read_text(path, text, depthcloud::tool::kMaxCameraFileBytes);
    if (read.reason.empty()) read.reason = depthcloud::tool::read_intrinsics_text(text, camera);
  }
  if (!read.reason.empty()) return refused(read);
  const CameraIntrinsics& k = camera.matrix;
  return py::make_tuple(
      read.reason, read.opened,
      py::make_tuple(k.fx, k.cx, k.fy, k.cy, camera.image_width, camera.image_height, camera.distortion_key));
}

py::tuple read_extrinsics(const std::string& path, double translation_scale) {
  Extrinsics extrinsics;
  Read read;
  {
    py::gil_scoped_release release;
    std::string text;
    read = read_text(path, text, depthcloud::tool::kMaxCameraFileBytes);
    if (read.reason.empty()) read.reason = depthcloud::tool::read_extrinsics_text(text, extrinsics, translation_scale);
  }
  if (!read.reason.empty()) return refused(read);
  return py::make_tuple(read.reason, read.opened, pose_value(extrinsics.exact));
}

py::tuple read_pose(const std::string& path, double translation_scale) {
  RigidTransform pose;
  Read read;
  {
    py::gil_scoped_release release;
    std::string text;
    read = read_text(path, text, depthcloud::tool::kMaxInputFileBytes);
    if (read.reason.empty()) read.reason = depthcloud::tool::read_pose_text(text, translation_scale, pose);
  }
  if (!read.reason.empty()) return refused(read);
  return py::make_tuple(read.reason, read.opened, pose_value(pose));
}

// A vector's storage handed to numpy as it is: the capsule owns it.
template <typename T>
py::array_t<T> owned_array(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
  auto owner = std::make_unique<std::vector<T>>(std::move(values));
  T* data = owner->data();
  py::capsule capsule(owner.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
  owner.release();
  return py::array_t<T>(shape, data, capsule);
}

// (times (N,), rotations (N, 3, 3), translations (N, 3)) in the reader's order.
py::tuple read_trajectory(const std::string& path, double translation_scale) {
  std::vector<double> times;
  std::vector<double> rotations;
  std::vector<double> translations;
  Read read;
  {
    py::gil_scoped_release release;
    std::string text;
    std::vector<TimedPose> poses;
    read = read_text(path, text, depthcloud::tool::kMaxInputFileBytes);
    if (read.reason.empty()) read.reason = depthcloud::tool::read_trajectory_text(text, translation_scale, poses);
    times.reserve(poses.size());
    rotations.reserve(poses.size() * 9);
    translations.reserve(poses.size() * 3);
    for (const TimedPose& timed : poses) {
      times.push_back(timed.time);
      rotations.insert(rotations.end(), timed.pose.rotation, timed.pose.rotation + 9);
      translations.insert(translations.end(), timed.pose.translation, timed.pose.translation + 3);
    }
  }
  if (!read.reason.empty()) return refused(read);
  const auto count = static_cast<py::ssize_t>(times.size());
  return py::make_tuple(
      read.reason, read.opened,
      py::make_tuple(owned_array(std::move(times), {count}), owned_array(std::move(rotations), {count, 3, 3}),
                     owned_array(std::move(translations), {count, 3})));
}

// Why a rotation and translation are not a pose the command accepts (the
// translation within the float range, the rotation orthonormal with
// determinant +1), or "".
std::string pose_problem(const std::array<double, 9>& rotation, const std::array<double, 3>& translation,
                         const std::string& rotation_name) {
  for (const double t : translation) {
    if (!depthcloud::tool::fits_float(t)) return "the translation has a value too large for a float";
  }
  return depthcloud::tool::rotation_problem(rotation.data(), rotation_name.c_str());
}

// a after b, in double: the composition fuse applies before rounding once.
py::tuple compose_poses(const std::array<double, 9>& rotation_a, const std::array<double, 3>& translation_a,
                        const std::array<double, 9>& rotation_b, const std::array<double, 3>& translation_b) {
  RigidTransform a;
  RigidTransform b;
  std::copy(rotation_a.begin(), rotation_a.end(), a.rotation);
  std::copy(translation_a.begin(), translation_a.end(), a.translation);
  std::copy(rotation_b.begin(), rotation_b.end(), b.rotation);
  std::copy(translation_b.begin(), translation_b.end(), b.translation);
  return pose_value(depthcloud::tool::compose(a, b));
}

}  // namespace

void bind_camera(py::module_& m) {
  m.def("read_intrinsics", &read_intrinsics, py::arg("path"),
        "(reason, opened, (fx, cx, fy, cy, width, height, distortion_key)) of a camera file");
  m.def("read_extrinsics", &read_extrinsics, py::arg("path"), py::arg("translation_scale"),
        "(reason, opened, (rotation[9], translation[3])) of an extrinsics file, exact in double");
  m.def("read_pose", &read_pose, py::arg("path"), py::arg("translation_scale"),
        "(reason, opened, (rotation[9], translation[3])) of a 4x4 pose file");
  m.def("read_trajectory", &read_trajectory, py::arg("path"), py::arg("translation_scale"),
        "(reason, opened, (times, rotations, translations)) of a trajectory, sorted by time");
  m.def("pose_problem", &pose_problem, py::arg("rotation"), py::arg("translation"), py::arg("rotation_name"),
        "why a rotation (row-major) and translation are not a rigid pose, or ''");
  m.def("compose_poses", &compose_poses, py::arg("rotation_a"), py::arg("translation_a"), py::arg("rotation_b"),
        py::arg("translation_b"), "(rotation[9], translation[3]) of a after b, in double");
  m.attr("rotation_tolerance") = depthcloud::tool::kRotationTolerance;
}

}  // namespace depthcloud_python
