// The cloud's interactive page for Python: the page library the command's
// view and --html write with, fed from numpy arrays and written to memory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // std::optional and std::tuple arguments

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <tuple>

#include "bindings.h"
#include "page_cloud.h"
#include "page_sampler.h"
#include "page_writer.h"

namespace py = pybind11;

namespace depthcloud_python {

namespace {

using Points = py::array_t<float, py::array::c_style>;
using Colours = py::array_t<uint8_t, py::array::c_style>;
using Keep = py::array_t<bool, py::array::c_style>;
using Intrinsics = std::tuple<double, double, double, double, int32_t, int32_t>;  // fx, fy, cx, cy, width, height

// The page as open_memstream leaves it: malloc'd bytes, freed here.
struct PageBytes {
  char* data = nullptr;
  size_t size = 0;
  PageBytes() = default;
  PageBytes(const PageBytes&) = delete;
  PageBytes& operator=(const PageBytes&) = delete;
  ~PageBytes() { std::free(data); }
};

// The points a page keeps, as `depthcloud view` picks them from a cloud
// file: point i is pixel i of frame 0, left out when not finite (or not
// kept), so the same cloud gives the same sample under any budget.
std::string sample_points(const float* xyz, const uint8_t* rgb, const bool* keep, uint64_t count, uint64_t budget,
                          depthcloud::page::PageCloud& page) {
  depthcloud::page::PageSampler sampler(budget, rgb != nullptr);
  for (uint64_t i = 0; i < count; ++i) {
    if (keep != nullptr && !keep[i]) continue;
    const float* p = xyz + 3 * i;
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    sampler.offer(0, static_cast<uint32_t>(i), p, rgb != nullptr ? rgb + 3 * i : nullptr);
  }
  return sampler.fill(page);
}

// Everything the page is made of is checked by the Python caller; these
// checks only keep a wrong call from reading past a buffer.
uint64_t point_count(const Points& points, const std::optional<Colours>& colours, const std::optional<Keep>& keep) {
  if (points.ndim() != 2 || points.shape(1) != 3) throw py::value_error("points must be (N, 3)");
  const auto count = static_cast<uint64_t>(points.shape(0));
  if (colours && (colours->ndim() != 2 || colours->shape(0) != points.shape(0) || colours->shape(1) != 3)) {
    throw py::value_error("colors must be (N, 3) for (N, 3) points");
  }
  if (keep && (keep->ndim() != 1 || keep->shape(0) != points.shape(0))) {
    throw py::value_error("valid must hold one flag a point");
  }
  if (count > std::numeric_limits<uint32_t>::max()) throw py::value_error("more points than a page can key");
  return count;
}

py::bytes cloud_page(const Points& points, const std::optional<Colours>& colours, const std::optional<Keep>& keep,
                     const std::string& name, const std::string& unit, uint64_t budget,
                     const std::optional<Intrinsics>& intrinsics) {
  const uint64_t count = point_count(points, colours, keep);
  if (budget == 0) throw py::value_error("budget must be at least 1");
  depthcloud::page::PageCloud page;
  page.name = name;
  page.unit = unit;
  if (intrinsics) {
    const auto& [fx, fy, cx, cy, width, height] = *intrinsics;
    page.intrinsics = depthcloud::page::PageIntrinsics{fx, fy, cx, cy, width, height};
  }
  const float* xyz = points.data();
  const uint8_t* rgb = colours ? colours->data() : nullptr;
  const bool* flags = keep ? keep->data() : nullptr;
  PageBytes bytes;
  std::string problem;  // the cloud's: ValueError
  std::string failure;  // memory's: MemoryError
  {
    py::gil_scoped_release release;
    try {
      failure = sample_points(xyz, rgb, flags, count, budget, page);
    } catch (const std::bad_alloc&) {
      failure = "out of memory for the page";
    }
    if (failure.empty()) problem = depthcloud::page::page_cloud_problem(page);
    if (failure.empty() && problem.empty()) {
      // In memory, never through a file: the page is the caller's to save.
      // After page_cloud_problem, only memory can fail the writing.
      std::FILE* out = open_memstream(&bytes.data, &bytes.size);
      if (out == nullptr) {
        failure = std::string("could not open the page in memory: ") + std::strerror(errno);
      } else {
        failure = depthcloud::page::write_cloud_page(out, page);
        if (std::fclose(out) != 0 && failure.empty()) failure = "could not finish the page in memory";
      }
    }
  }
  if (!problem.empty()) throw py::value_error(problem);
  if (!failure.empty()) {
    PyErr_SetString(PyExc_MemoryError, failure.c_str());
    throw py::error_already_set();
  }
  return py::bytes(bytes.data, bytes.size);
}

}  // namespace

void bind_page(py::module_& m) {
  m.attr("default_page_points") = depthcloud::page::kDefaultPagePoints;
  m.def("cloud_page", &cloud_page, py::arg("points"), py::arg("colors"), py::arg("valid"), py::arg("name"),
        py::arg("unit"), py::arg("budget"), py::arg("intrinsics"),
        "The page's bytes for (N, 3) float32 points, optional (N, 3) uint8 colours and (N,) bool flags of the "
        "points to keep; intrinsics (fx, fy, cx, cy, width, height) or None.");
}

}  // namespace depthcloud_python
