// convert: the command's per-frame conversion over depth files into a
// folder, the same jobs, names and bytes as `depthcloud convert FRAMES -o
// FOLDER`, with the cameras given as values. The Python side has checked the
// arguments; what the command would print as errors comes back as a list.
#include <pybind11/stl.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "commands/convert_command.h"
#include "geometry/rigid_transform.h"
#include "system/reporter.h"

namespace py = pybind11;

namespace depthcloud_python {

namespace {

using depthcloud::tool::Camera;
using depthcloud::tool::CloudFormat;
using depthcloud::tool::CommandLine;
using depthcloud::tool::ConvertOutcome;
using depthcloud::tool::InvalidPoints;
using depthcloud::tool::KeepLinesHere;
using depthcloud::tool::KeptLines;
using depthcloud::tool::UncolouredPoints;

// (fx, cx, fy, cy, width, height); width and height 0 when not known.
using CameraValues = std::array<double, 6>;
// R row-major, then t.
using PoseValues = std::array<double, 12>;

// The extrinsics as a camera file would give them, held to the same checks.
depthcloud::tool::Extrinsics extrinsics_of(const PoseValues& pose) {
  depthcloud::tool::Extrinsics e;
  for (size_t i = 0; i < 3; ++i) {
    if (!depthcloud::tool::fits_float(pose[9 + i])) {
      throw py::value_error("extrinsics: a translation too large for a float");
    }
  }
  const std::string bad = depthcloud::tool::rotation_problem(pose.data(), "the extrinsics' rotation");
  if (!bad.empty()) throw py::value_error("extrinsics: " + bad);
  for (size_t i = 0; i < 9; ++i) {
    e.exact.rotation[i] = pose[i];
    e.rotation[i] = static_cast<float>(pose[i]);
  }
  for (size_t i = 0; i < 3; ++i) {
    e.exact.translation[i] = pose[9 + i];
    e.translation[i] = static_cast<float>(pose[9 + i]);
  }
  return e;
}

py::tuple convert(const std::vector<std::string>& frames, const CameraValues& depth, const std::string& output,
                  const std::string& format, bool ascii, const std::string& invalid, const std::string& uncoloured,
                  const std::optional<PoseValues>& extrinsics, const std::string& colour,
                  const std::optional<CameraValues>& colour_camera, int threads) {
  CommandLine line;
  line.inputs = frames;
  line.output = output;
  line.format = format == "pcd" ? CloudFormat::pcd : CloudFormat::ply;
  line.ascii = ascii;
  if (invalid == "drop") line.invalid = InvalidPoints::drop;
  if (invalid == "nan") line.invalid = InvalidPoints::nan;
  if (invalid == "keep") line.invalid = InvalidPoints::keep;
  if (uncoloured == "drop") line.uncoloured = UncolouredPoints::drop;
  if (uncoloured == "keep") line.uncoloured = UncolouredPoints::keep;
  line.uncoloured_option = "uncolored=";
  line.colour = colour;
  line.threads = threads;
  line.quiet = true;
  // The caller's transform is in its own unit: no warning of a unit mistaken.
  line.extrinsics_scale_given = true;

  Camera camera;
  camera.depth.matrix = CameraIntrinsics{depth[0], depth[1], depth[2], depth[3]};
  if (extrinsics) {
    camera.extrinsics = extrinsics_of(*extrinsics);
    camera.align = true;
  }
  camera.colour.matrix = camera.depth.matrix;
  if (colour_camera) {
    const CameraValues& c = *colour_camera;
    camera.colour.matrix = CameraIntrinsics{c[0], c[1], c[2], c[3]};
    camera.colour.image_width = static_cast<int>(c[4]);
    camera.colour.image_height = static_cast<int>(c[5]);
    camera.colour_file = "color_camera";
  }

  ConvertOutcome outcome;
  int status = 0;
  {
    py::gil_scoped_release unlocked;
    // The lines of the run itself (the frames' gathering, the depth window)
    // kept too, for the caller to raise, never printed.
    KeptLines lines;
    {
      const KeepLinesHere keep(lines);
      status = depthcloud::tool::run_convert_into_folder(line, camera, outcome);
    }
    for (const auto& [file, reason] : lines.errors) outcome.errors.push_back(file + ": " + reason);
    for (const auto& [file, text] : lines.warnings) outcome.warnings.push_back(file + ": " + text);
  }
  return py::make_tuple(status, outcome.written, outcome.errors, outcome.warnings);
}

}  // namespace

void bind_convert(py::module_& m) {
  m.def("convert", &convert, py::arg("frames"), py::arg("camera"), py::arg("output"), py::arg("format"),
        py::arg("ascii"), py::arg("invalid"), py::arg("uncoloured"), py::arg("extrinsics"), py::arg("colour"),
        py::arg("colour_camera"), py::arg("threads"),
        "(frames, (fx, cx, fy, cy, w, h), folder, 'ply'|'pcd', ascii, invalid ('' default), uncoloured ('' "
        "default), extrinsics (12 doubles) or None, colour folder ('' none), colour camera or None, threads (0 "
        "default)) -> (exit status, written paths, error lines)");
}

}  // namespace depthcloud_python
