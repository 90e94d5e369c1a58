// voxel_downsample and fuse: the command's voxel grid and its fuse over
// frames in memory or in files (frames/fuse_frames.h), paired by the caller
// or as the command pairs a sequence (inputs/fuse_plan.h), into arrays or the
// command's own file; the GIL released for the whole of each.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "commands/fuse_command.h"
#include "frames/fuse_frames.h"
#include "frames/voxel_grid.h"
#include "frames/voxel_merge.h"
#include "geometry/rigid_transform.h"
#include "inputs/fuse_plan.h"
#include "system/reporter.h"
#include "system/worker_threads.h"

namespace py = pybind11;
using namespace depthcloud::tool;

namespace depthcloud_python {

namespace {

// An (n, 3) array that owns `values`, without a copy.
template <typename T>
py::array_t<T> owned_rows(std::vector<T>&& values) {
  auto* held = new std::vector<T>(std::move(values));
  const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  const py::ssize_t rows = static_cast<py::ssize_t>(held->size() / 3);
  return py::array_t<T>({rows, py::ssize_t{3}}, held->data(), owner);
}

// The cubes' centroids (and mean colours) as the command writes them, in
// the order of their first point.
void centroids_of(const MergedCubes& grid, bool colour, std::vector<float>& points, std::vector<uint8_t>& rgb) {
  points.reserve(3 * static_cast<size_t>(grid.size()));
  if (colour) rgb.reserve(3 * static_cast<size_t>(grid.size()));
  grid.centroids([&](const float* p, const uint8_t* c, size_t n) {
    points.insert(points.end(), p, p + 3 * n);
    if (colour) rgb.insert(rgb.end(), c, c + 3 * n);
  });
}

py::tuple cloud_tuple(std::vector<float>&& points, std::vector<uint8_t>&& rgb, bool colour) {
  py::object colours = py::none();
  if (colour) colours = owned_rows(std::move(rgb));
  return py::make_tuple(owned_rows(std::move(points)), colours);
}

const char* const kTooFar =
    "a point lies too far from the origin, in cubes of --voxel, to be merged (a cube index outside -2^20..2^20-1)";

// points: n x 3 float32 (C order, checked by the caller); rgb: n x 3 uint8 or
// none. The cloud as one frame of the grid: a point (0, 0, 0) is invalid, as
// the conversion makes invalid samples, every other one valid and coloured.
py::tuple voxel_downsample(const py::array_t<float, py::array::c_style>& points, double size,
                           const std::optional<py::array_t<uint8_t, py::array::c_style>>& rgb) {
  const size_t n = static_cast<size_t>(points.size() / 3);
  const float* xyz = points.data();
  const uint8_t* colours = rgb ? rgb->data() : nullptr;
  std::vector<float> out;
  std::vector<uint8_t> out_rgb;
  bool fits = true;
  {
    py::gil_scoped_release release;
    // Samples inside and outside the depth window stand for valid and invalid.
    std::vector<uint16_t> samples(n);
    for (size_t i = 0; i < n; ++i) {
      const float* p = xyz + 3 * i;
      samples[i] = p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f ? 0 : DEPTHCLOUD_DEPTH_MIN;
    }
    std::vector<uint8_t> coloured(colours != nullptr ? n : 0, 1);
    CloudView cloud;
    cloud.width = static_cast<int64_t>(n);
    cloud.height = 1;
    cloud.points = xyz;
    cloud.samples = samples.data();
    if (colours != nullptr) {
      cloud.rgb = colours;
      cloud.coloured = coloured.data();
    }
    FrameCubes cubes;
    fits = cubes.grid(cloud, false, CubeIndex(size));
    if (fits) {
      MergedCubes grid(1, colours != nullptr);
      MergeScratch scratch;
      const MergedCubes::Outcome outcome = grid.merge(0, &cubes, scratch);
      if (outcome == MergedCubes::Outcome::out_of_memory) throw std::bad_alloc();
      if (outcome != MergedCubes::Outcome::merged) fits = false;
      centroids_of(grid, colours != nullptr, out, out_rgb);
    }
  }
  if (!fits) throw py::value_error(kTooFar);
  return cloud_tuple(std::move(out), std::move(out_rgb), colours != nullptr);
}

// "" or why a 4x4 row-major matrix is no rigid transform; `t` gets it, the
// translation multiplied by `scale`.
std::string rigid_of(const double* m, double scale, RigidTransform& t) {
  for (size_t i = 0; i < 16; ++i) {
    if (!std::isfinite(m[i])) return "entry " + std::to_string(i + 1) + " is not finite";
  }
  if (m[12] != 0.0 || m[13] != 0.0 || m[14] != 0.0 || m[15] != 1.0) return "the last row is not 0 0 0 1";
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) t.rotation[3 * i + j] = m[4 * i + j];
    t.translation[i] = m[4 * i + 3] * scale;
    if (!fits_float(t.translation[i])) return "the translation has a value too large for a float";
  }
  return rotation_problem(t.rotation, "the upper-left 3x3");
}

Intrinsics intrinsics_of(const std::vector<double>& k) {
  Intrinsics out;
  out.matrix = CameraIntrinsics{k.at(0), k.at(1), k.at(2), k.at(3)};
  out.image_width = static_cast<int>(k.at(4));
  out.image_height = static_cast<int>(k.at(5));
  return out;
}

// The frames' kept points in frame order, or the grid's centroids.
class Collected : public FuseSink {
 public:
  explicit Collected(bool drop) : drop_(drop) {}
  void prepared(size_t, const CloudView&, const float*, const float*) override {}
  // The frame whole or not at all: room is made before anything is added.
  void add(size_t, const CloudView& world) override {
    const size_t count = static_cast<size_t>(world.width * world.height);
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) kept += keeps(world, i) ? 1 : 0;
    make_room(points, 3 * kept);
    if (world.rgb != nullptr) make_room(rgb, 3 * kept);
    for (size_t i = 0; i < count; ++i) {
      if (!keeps(world, i)) continue;
      points.insert(points.end(), world.points + 3 * i, world.points + 3 * i + 3);
      if (world.rgb != nullptr) rgb.insert(rgb.end(), world.rgb + 3 * i, world.rgb + 3 * i + 3);
    }
  }
  void merged(size_t, uint64_t) override {}
  std::vector<float> points;
  std::vector<uint8_t> rgb;

 private:
  // What the command's writer keeps of a frame: its valid points, with
  // drop the coloured ones only.
  bool keeps(const CloudView& world, size_t i) const {
    return is_valid_sample(world.samples[i]) && (world.rgb == nullptr || !drop_ || world.coloured[i] != 0);
  }
  template <typename T>
  static void make_room(std::vector<T>& v, size_t more) {
    if (v.capacity() - v.size() < more) v.reserve(std::max(2 * v.capacity(), v.size() + more));
  }
  bool drop_;
};

// A frame or a colour image: a path into `name`, or an array that `image`
// shares (kept alive by `held`), called `called` in messages.
template <typename T>
void image_of(py::handle item, const std::string& called, int type, std::string& name, cv::Mat& image,
              std::vector<py::object>& held) {
  if (py::isinstance<py::str>(item)) {
    name = item.cast<std::string>();
    return;
  }
  const auto array = item.cast<py::array_t<T, py::array::c_style>>();
  held.push_back(array);
  name = called;
  image =
      cv::Mat(static_cast<int>(array.shape(0)), static_cast<int>(array.shape(1)), type, const_cast<T*>(array.data()));
}

// The jobs of frames and poses given: frames[i] a path or a C-contiguous
// (H, W) uint16 array, colours[i] a path or a C-contiguous (h, w, 3) uint8
// RGB array (into `rgb`, turned to B G R later), poses (n, 4, 4) float64.
std::vector<FuseFrame> given_jobs(const py::list& frames, const std::optional<py::list>& colours,
                                  const py::array_t<double, py::array::c_style>& poses, double pose_scale,
                                  std::vector<cv::Mat>& rgb, std::vector<py::object>& held) {
  const size_t n = frames.size();
  std::vector<FuseFrame> jobs(n);
  rgb.assign(n, cv::Mat());
  for (size_t i = 0; i < n; ++i) {
    FuseFrame& job = jobs[i];
    const std::string index = "[" + std::to_string(i) + "]";
    image_of<uint16_t>(frames[i], "frames" + index, CV_16UC1, job.frame.input, job.depth, held);
    if (colours) image_of<uint8_t>((*colours)[i], "colors" + index, CV_8UC3, job.frame.colour, rgb[i], held);
    job.pose_file = "poses" + index;
    job.pose_known = true;
    job.pose_error = rigid_of(poses.data() + 16 * i, pose_scale, job.pose);
    if (!job.pose_error.empty()) throw py::value_error(job.pose_file + ": " + job.pose_error);
  }
  return jobs;
}

// Where the frames come from: `frames` (with `colours` and `poses`) as
// given_jobs takes them, or, without them, the command's own pairing of
// `sequence` (its inputs, --poses folder, --trajectory file and --color).
struct Sequence {
  std::vector<std::string> inputs;
  std::string poses;
  std::string trajectory;
  std::string colour;
};

// The Python side checked types, shapes and counts; cameras are (fx, cx, fy,
// cy, width, height) with 0 for an unknown size. With `output`, the command's
// own file is written. Returns (cloud or None, errors, warnings, frames,
// frames merged, points written).
py::tuple fuse(const std::optional<py::list>& frames, const std::optional<py::list>& colours,
               const std::optional<py::array_t<double, py::array::c_style>>& poses, const Sequence& sequence,
               const std::vector<double>& depth_camera, const std::optional<std::vector<double>>& colour_camera,
               const std::optional<py::array_t<double, py::array::c_style>>& extrinsics, double voxel,
               bool drop_uncoloured, int threads, double pose_scale, bool pose_scale_given, const std::string& output,
               bool ascii) {
  Camera camera;
  camera.depth = intrinsics_of(depth_camera);
  camera.file = "camera";
  camera.colour.matrix = camera.depth.matrix;
  if (colour_camera) {
    camera.colour = intrinsics_of(*colour_camera);
    camera.colour_file = "color_camera";
  }
  if (extrinsics) {
    RigidTransform e;
    const std::string problem = rigid_of(extrinsics->data(), 1.0, e);
    if (!problem.empty()) throw py::value_error("extrinsics: " + problem);
    camera.align = true;
    camera.extrinsics.exact = e;
    for (size_t i = 0; i < 9; ++i) camera.extrinsics.rotation[i] = static_cast<float>(e.rotation[i]);
    for (size_t i = 0; i < 3; ++i) camera.extrinsics.translation[i] = static_cast<float>(e.translation[i]);
  }
  const bool colour = colours.has_value() || !sequence.colour.empty();
  CommandLine line;
  line.fuse = true;
  line.quiet = true;
  line.inputs = sequence.inputs;
  line.poses = sequence.poses;
  line.trajectory = sequence.trajectory;
  // A name for colours given as images: the output is coloured when it is set.
  line.colour = colours ? "colors" : sequence.colour;
  line.output = output;
  line.ascii = ascii;
  line.voxel = voxel;
  line.pose_scale = pose_scale;
  line.pose_scale_given = pose_scale_given;
  line.extrinsics_scale_given = true;  // a matrix given is in the caller's unit
  line.uncoloured = drop_uncoloured ? UncolouredPoints::drop : UncolouredPoints::keep;
  line.threads = threads;

  KeptLines lines;
  std::vector<cv::Mat> rgb;      // colour arrays as given, turned to B G R with the GIL released
  std::vector<py::object> held;  // the arrays the frames' matrices share, alive until the end
  std::vector<FuseFrame> jobs;
  if (frames) jobs = given_jobs(*frames, colours, *poses, pose_scale, rgb, held);
  const size_t n = frames ? jobs.size() : 0;

  Collected sink(drop_uncoloured);
  FuseOutcome outcome;
  ThreadCount count;
  {
    py::gil_scoped_release release;
    const KeepLinesHere keep(lines);
    bool planned = true;
    if (!frames) {
      bool listed_all = true;
      planned = plan_fuse(line, jobs, listed_all);
    }
    for (size_t i = 0; i < n; ++i) {
      if (!rgb[i].empty()) cv::cvtColor(rgb[i], jobs[i].bgr, cv::COLOR_RGB2BGR);
    }
    if (planned && !output.empty()) {
      run_fuse_with_camera(line, camera, &jobs, outcome);
    } else if (planned) {
      outcome.frames = jobs.size();
      FuseOptions options;
      options.voxel = voxel;
      options.pose_scale = pose_scale;
      options.uncoloured = line.uncoloured.value_or(UncolouredPoints::keep);
      options.threads = thread_count(threads);
      options.valid_median = fuse_translations_are_checked(line, camera);
      std::unique_ptr<MergedCubes> grid;
      if (voxel != 0.0) grid = std::make_unique<MergedCubes>(jobs.size(), colour);
      std::vector<FrameFacts> facts(jobs.size());
      {
        Reporter reporter(jobs.size(), false);
        count = fuse_frames(jobs, camera, options, grid.get(), sink, reporter, facts);
      }
      warn_of_fuse_units(line, camera, jobs, facts);
      if (grid && lines.errors.empty()) centroids_of(*grid, colour, sink.points, sink.rgb);
    }
  }
  if (!outcome.usage.empty()) throw py::value_error(outcome.usage);
  py::list errors;
  for (const auto& kept : lines.errors) errors.append(py::make_tuple(kept.first, kept.second));
  py::list warnings;
  for (const auto& kept : lines.warnings) warnings.append(py::make_tuple(kept.first, kept.second));
  if (count.ran < count.wanted) {
    warnings.append(py::make_tuple("threads", "ran on " + std::to_string(count.ran) + " of the " +
                                                  std::to_string(count.wanted) + " threads wanted"));
  }
  py::object cloud = py::none();
  if (output.empty()) cloud = cloud_tuple(std::move(sink.points), std::move(sink.rgb), colour);
  return py::make_tuple(cloud, errors, warnings, outcome.frames, outcome.merged, outcome.points);
}

}  // namespace

void bind_sequences(py::module_& m) {
  m.def("voxel_downsample", &voxel_downsample, py::arg("points"), py::arg("size"), py::arg("colors"));
  m.def(
      "fuse",
      [](const std::optional<py::list>& frames, const std::optional<py::list>& colours,
         const std::optional<py::array_t<double, py::array::c_style>>& poses, const std::vector<std::string>& inputs,
         const std::string& pose_folder, const std::string& trajectory, const std::string& colour_source,
         const std::vector<double>& camera, const std::optional<std::vector<double>>& colour_camera,
         const std::optional<py::array_t<double, py::array::c_style>>& extrinsics, double voxel, bool drop_uncoloured,
         int threads, double pose_scale, bool pose_scale_given, const std::string& output, bool ascii) {
        const Sequence sequence{inputs, pose_folder, trajectory, colour_source};
        return fuse(frames, colours, poses, sequence, camera, colour_camera, extrinsics, voxel, drop_uncoloured,
                    threads, pose_scale, pose_scale_given, output, ascii);
      },
      py::arg("frames"), py::arg("colors"), py::arg("poses"), py::arg("inputs"), py::arg("pose_folder"),
      py::arg("trajectory"), py::arg("color_source"), py::arg("camera"), py::arg("color_camera"), py::arg("extrinsics"),
      py::arg("voxel"), py::arg("drop_uncolored"), py::arg("threads"), py::arg("pose_scale"),
      py::arg("pose_scale_given"), py::arg("output"), py::arg("ascii"));
}

}  // namespace depthcloud_python
