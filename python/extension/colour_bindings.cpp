// colorize and register_depth: the command's colour projection on numpy
// arrays. The Python side has checked dtypes, shapes and layouts; points and
// masks come C-contiguous, the image in any strides (a flipped BGR view is
// read where it lies). The outputs are allocated here and filled without the
// GIL.
#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "bindings.h"
#include "frames/colour_projection.h"

namespace py = pybind11;

namespace depthcloud_python {

namespace {

using depthcloud::tool::ColourImage;
using depthcloud::tool::PointList;

PointList point_list(const py::array_t<float, py::array::c_style>& points, const py::object& valid) {
  PointList list;
  list.points = points.data();
  list.count = static_cast<uint64_t>(points.size()) / 3u;
  if (!valid.is_none()) {
    // Borrowed, never converted: a converted copy would die with this
    // function while the projection still reads it.
    using Mask = py::array_t<uint8_t, py::array::c_style>;
    if (!Mask::check_(valid)) throw py::type_error("valid: a C-contiguous uint8 array expected");
    const auto mask = py::reinterpret_borrow<Mask>(valid);
    if (static_cast<uint64_t>(mask.size()) != list.count) throw py::value_error("valid: one flag per point expected");
    list.mask = mask.data();
  }
  return list;
}

// image: (h, w) grey or (h, w, 3 or 4) RGB(A) uint8, any strides.
ColourImage colour_image(const py::array& image) {
  ColourImage view;
  view.data = static_cast<const uint8_t*>(image.data());
  view.height = image.shape(0);
  view.width = image.shape(1);
  view.row_step = image.strides(0);
  view.column_step = image.strides(1);
  if (image.ndim() == 3) {
    for (int64_t c = 0; c < 3; ++c) view.offset[c] = c * image.strides(2);
  }
  return view;
}

py::tuple colorize(const py::array_t<float, py::array::c_style>& points, const py::array& image, double fx, double cx,
                   double fy, double cy, const py::object& valid) {
  const PointList list = point_list(points, valid);
  const ColourImage view = colour_image(image);
  const CameraIntrinsics camera{fx, cx, fy, cy};
  py::array_t<uint8_t> rgb({static_cast<py::ssize_t>(list.count), py::ssize_t{3}});
  py::array_t<bool> coloured(static_cast<py::ssize_t>(list.count));
  uint8_t* const rgb_out = rgb.mutable_data();
  uint8_t* const coloured_out = reinterpret_cast<uint8_t*>(coloured.mutable_data());
  {
    py::gil_scoped_release unlocked;
    std::memset(rgb_out, 0, static_cast<size_t>(list.count) * 3u);
    std::memset(coloured_out, 0, static_cast<size_t>(list.count));
    try {
      depthcloud::tool::colour_point_list(list, view, camera, rgb_out, coloured_out);
    } catch (const std::length_error&) {
      throw std::invalid_argument("the image has more than 67108864 (8192x8192) pixels");
    }
  }
  return py::make_tuple(rgb, coloured);
}

py::array_t<uint16_t> register_depth(const py::array_t<float, py::array::c_style>& points, double fx, double cx,
                                     double fy, double cy, int64_t height, int64_t width, const py::object& valid) {
  const PointList list = point_list(points, valid);
  const CameraIntrinsics camera{fx, cx, fy, cy};
  py::array_t<uint16_t> out({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
  uint16_t* const samples = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    std::memset(samples, 0, static_cast<size_t>(height) * static_cast<size_t>(width) * sizeof(uint16_t));
    depthcloud::tool::register_point_list(list, camera, width, height, samples);
  }
  return out;
}

}  // namespace

void bind_colour(py::module_& m) {
  m.def("colorize", &colorize, py::arg("points"), py::arg("image"), py::arg("fx"), py::arg("cx"), py::arg("fy"),
        py::arg("cy"), py::arg("valid"),
        "(points (N*3 float32), image uint8 (h, w[, c]), fx, cx, fy, cy, valid (N uint8/bool) or None) -> "
        "(rgb (N, 3) uint8, coloured (N,) bool)");
  m.def("register_depth", &register_depth, py::arg("points"), py::arg("fx"), py::arg("cx"), py::arg("fy"),
        py::arg("cy"), py::arg("height"), py::arg("width"), py::arg("valid"),
        "(points (N*3 float32), fx, cx, fy, cy, height, width, valid or None) -> (height, width) uint16");
}

}  // namespace depthcloud_python
