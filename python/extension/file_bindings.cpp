// Depth frames, colour images and PLY/PCD clouds in and out, on the
// command's own readers and writers. A refusal comes back as (stage, reason)
// for the Python side to raise: stage "file" when the file could not be
// opened or read as bytes, "content" when its bytes were refused.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "geometry/cloud_view.h"
#include "io/cloud_format.h"
#include "io/cloud_reader.h"
#include "io/cloud_writers.h"
#include "io/colour_reader.h"
#include "io/depth_reader.h"
#include "io/file_bytes.h"
#include "system/atomic_file.h"
#include "system/paths.h"

namespace py = pybind11;

namespace depthcloud_python {

namespace {

using depthcloud::tool::CloudData;
using depthcloud::tool::CloudFormat;
using depthcloud::tool::CloudView;
using depthcloud::tool::InvalidPoints;

// What a reader gives Python: the value, or None with why.
py::tuple refused(const char* stage, const std::string& reason) { return py::make_tuple(py::none(), stage, reason); }
py::tuple accepted(py::object value) { return py::make_tuple(std::move(value), "", ""); }

// An array over memory that `owner` holds; the capsule frees the owner when
// the last array of it goes, so nothing is copied.
template <typename Owner>
py::capsule capsule_of(std::unique_ptr<Owner> owner) {
  py::capsule capsule(owner.get(), [](void* p) { delete static_cast<Owner*>(p); });
  owner.release();  // the capsule holds it now
  return capsule;
}

// A decoded image (continuous, as the readers promise) as an (H, W) or
// (H, W, 3) array that owns it.
template <typename T>
py::array image_array(cv::Mat image, int channels) {
  const py::ssize_t rows = image.rows;
  const py::ssize_t cols = image.cols;
  const py::ssize_t step = static_cast<py::ssize_t>(image.step[0]);
  T* data = image.ptr<T>();
  py::capsule owner = capsule_of(std::make_unique<cv::Mat>(std::move(image)));
  if (channels == 1) {
    return py::array_t<T>({rows, cols}, {step, static_cast<py::ssize_t>(sizeof(T))}, data, owner);
  }
  const py::ssize_t item = static_cast<py::ssize_t>(sizeof(T));
  return py::array_t<T>({rows, cols, py::ssize_t{channels}}, {step, channels * item, item}, data, owner);
}

// The file's bytes as the readers' *_file functions read them, read apart
// from the decoding so that the stage of a refusal is known.
std::string read_bytes(const std::string& path, std::vector<uint8_t>& bytes) {
  py::gil_scoped_release released;
  try {
    return depthcloud::tool::read_file_bytes(path, bytes);
  } catch (const std::bad_alloc&) {
    return "out of memory for the file";
  }
}

// An array argument exactly as the Python side checked it (dtype, C order),
// never a converted copy; None stays None.
template <typename T>
py::array_t<T, py::array::c_style> exact_array(const py::object& value, const char* name) {
  if (value.is_none()) return py::array_t<T, py::array::c_style>();
  if (!py::array_t<T, py::array::c_style>::check_(value)) {
    throw py::type_error(std::string(name) + " must be a C-contiguous array of the expected dtype");
  }
  return py::reinterpret_borrow<py::array_t<T, py::array::c_style>>(value);
}

py::tuple read_depth(const std::string& path) {
  std::vector<uint8_t> bytes;
  const std::string unread = read_bytes(path, bytes);
  if (!unread.empty()) return refused("file", unread);
  cv::Mat depth;
  std::string reason;
  {
    py::gil_scoped_release released;
    reason = depthcloud::tool::read_depth_buffer(bytes.data(), bytes.size(), depth);
    std::vector<uint8_t>().swap(bytes);
  }
  if (!reason.empty()) return refused("content", reason);
  return accepted(image_array<uint16_t>(std::move(depth), 1));
}

py::tuple read_color(const std::string& path) {
  std::vector<uint8_t> bytes;
  const std::string unread = read_bytes(path, bytes);
  if (!unread.empty()) return refused("file", unread);
  cv::Mat bgr;
  std::string reason;
  {
    py::gil_scoped_release released;
    reason = depthcloud::tool::read_colour_buffer(bytes.data(), bytes.size(), bgr);
    std::vector<uint8_t>().swap(bytes);
    if (reason.empty()) {
      // OpenCV's BGR to the RGB every Python imaging library uses, in place.
      const uint64_t n = static_cast<uint64_t>(bgr.total());
      uint8_t* p = bgr.ptr<uint8_t>();
      for (uint64_t i = 0; i < n; ++i, p += 3) std::swap(p[0], p[2]);
    }
  }
  if (!reason.empty()) return refused("content", reason);
  return accepted(image_array<uint8_t>(std::move(bgr), 3));
}

// (points (N, 3) float32, colours (N, 3) uint8 or None, width, height).
py::tuple read_cloud(const std::string& path) {
  std::vector<uint8_t> bytes;
  const std::string unread = read_bytes(path, bytes);
  if (!unread.empty()) return refused("file", unread);
  auto cloud = std::make_unique<CloudData>();
  std::string reason;
  {
    py::gil_scoped_release released;
    reason = depthcloud::tool::read_cloud_buffer(bytes.data(), bytes.size(), *cloud);
    std::vector<uint8_t>().swap(bytes);
  }
  if (!reason.empty()) return refused("content", reason);
  const py::ssize_t n = static_cast<py::ssize_t>(cloud->points());
  const bool coloured = !cloud->rgb.empty();
  const py::ssize_t width = static_cast<py::ssize_t>(cloud->width);
  const py::ssize_t height = static_cast<py::ssize_t>(cloud->height);
  if (n == 0) {  // no buffer to lend (a vector's data() may be null)
    const std::vector<py::ssize_t> empty{0, 3};
    py::object colours = coloured ? py::object(py::array_t<uint8_t>(empty)) : py::none();
    return accepted(py::make_tuple(py::array_t<float>(empty), colours, width, height));
  }
  float* xyz = cloud->xyz.data();
  uint8_t* rgb = cloud->rgb.data();
  // Both arrays lean on the one record.
  py::capsule owner = capsule_of(std::move(cloud));
  py::array points = py::array_t<float>({n, py::ssize_t{3}}, xyz, owner);
  py::object colours = py::none();
  if (coloured) colours = py::array_t<uint8_t>({n, py::ssize_t{3}}, rgb, owner);
  return accepted(py::make_tuple(points, colours, width, height));
}

// "ply", "pcd", or None for a name that ends in neither.
py::object cloud_format(const std::string& path) {
  CloudFormat format{};
  if (!depthcloud::tool::cloud_format_of_extension(depthcloud::tool::extension_of(path), format)) return py::none();
  return py::str(format == CloudFormat::ply ? "ply" : "pcd");
}

// Writes width x height points (3 floats each, row-major), with R, G, B
// bytes a point when `colours` is given and 1 or 0 a point in `valid` (the
// points of 0 follow `invalid`) when it is given; the arrays' shapes were
// checked on the Python side. Placed as the command places its outputs: a
// temporary file in the target's folder that takes its name once complete.
// Returns (points written, "" or why the file could not be written).
py::tuple write_cloud(const std::string& path, py::array_t<float, py::array::c_style> points, py::object colours,
                      py::object valid, int64_t width, int64_t height, bool ascii, const std::string& invalid) {
  CloudFormat format{};
  if (!depthcloud::tool::cloud_format_of_extension(depthcloud::tool::extension_of(path), format)) {
    return py::make_tuple(0, "must end in .ply or .pcd");
  }
  const uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (static_cast<uint64_t>(points.size()) != 3 * n) throw py::value_error("points do not hold width x height points");
  InvalidPoints mode = InvalidPoints::drop;
  if (invalid == "nan") {
    mode = InvalidPoints::nan;
  } else if (invalid == "keep") {
    mode = InvalidPoints::keep;
  } else if (invalid != "drop") {
    throw py::value_error("invalid is drop, nan or keep, not '" + invalid + "'");
  }
  const auto rgb = exact_array<uint8_t>(colours, "colors");
  if (!colours.is_none() && static_cast<uint64_t>(rgb.size()) != 3 * n)
    throw py::value_error("colors do not match the points");
  const auto mask = exact_array<bool>(valid, "valid");
  if (!valid.is_none() && static_cast<uint64_t>(mask.size()) != n)
    throw py::value_error("valid does not match the points");
  const bool* valid_at = valid.is_none() ? nullptr : mask.data();
  CloudView cloud;
  cloud.width = width;
  cloud.height = height;
  cloud.points = points.data();
  // Uncoloured points are kept, so the writers never read `coloured`.
  cloud.rgb = colours.is_none() ? nullptr : rgb.data();
  uint64_t written = 0;
  std::string reason;
  {
    py::gil_scoped_release released;
    try {
      // The writers tell valid points by their samples: a mask becomes a
      // sample inside the window or one outside it.
      std::vector<uint16_t> samples;
      if (valid_at != nullptr) {
        samples.resize(static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; ++i) samples[i] = valid_at[i] ? DEPTHCLOUD_DEPTH_MIN : 0;
        cloud.samples = samples.data();
      }
      depthcloud::tool::AtomicFile out;
      reason = out.open(path, {});
      if (reason.empty()) {
        written = depthcloud::tool::write_cloud(out.stream(), cloud, format, ascii, mode);
        reason = out.finish();
      }
      if (reason.empty()) reason = out.publish();
    } catch (const std::bad_alloc&) {
      reason = "out of memory";
    }
  }
  return py::make_tuple(written, reason);
}

// True where a sample lies in the valid depth window; `out` is (H, W) bool.
void valid_mask(py::array_t<uint16_t, py::array::c_style> depth, py::array_t<bool, py::array::c_style> out) {
  if (out.size() != depth.size()) throw py::value_error("out does not match depth");
  const uint64_t n = static_cast<uint64_t>(depth.size());
  const uint16_t* d = depth.data();
  bool* m = out.mutable_data();
  py::gil_scoped_release released;
  for (uint64_t i = 0; i < n; ++i) m[i] = depthcloud::tool::is_valid_sample(d[i]);
}

}  // namespace

void bind_files(py::module_& m) {
  // New files get the permissions the umask allows, as the command's do;
  // read once, as the module is imported.
  depthcloud::tool::remember_umask();
  m.def("read_depth", &read_depth, py::arg("path"));
  m.def("read_color", &read_color, py::arg("path"));
  m.def("read_cloud", &read_cloud, py::arg("path"));
  m.def("cloud_format", &cloud_format, py::arg("path"));
  m.def("write_cloud", &write_cloud, py::arg("path"), py::arg("points").noconvert(), py::arg("colors"),
        py::arg("valid"), py::arg("width"), py::arg("height"), py::arg("ascii"), py::arg("invalid"));
  m.def("valid_mask", &valid_mask, py::arg("depth").noconvert(), py::arg("out").noconvert());
}

}  // namespace depthcloud_python
