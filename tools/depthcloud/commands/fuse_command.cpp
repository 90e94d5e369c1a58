#include "commands/fuse_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "frames/colour_matching.h"
#include "frames/colour_projection.h"
#include "frames/convert_frame.h"
#include "frames/voxel_grid.h"
#include "geometry/point_buffer.h"
#include "geometry/rigid_transform.h"
#include "inputs/camera_loading.h"
#include "inputs/frame_list.h"
#include "io/cloud_writers.h"
#include "io/pose_reader.h"
#include "io/trajectory_reader.h"
#include "system/atomic_file.h"
#include "system/diagnostics.h"
#include "system/frame_pool.h"
#include "system/paths.h"
#include "system/reporter.h"
#include "system/worker_threads.h"

namespace depthcloud::tool {

namespace {

// What fuse makes of its command line, resolved once.
struct FuseSettings {
  std::string output;
  CloudFormat format = CloudFormat::ply;
  bool ascii = false;
  bool colour = false;
  UncolouredPoints uncoloured = UncolouredPoints::keep;
  double voxel = 0.0;  // 0: points concatenated
  double pose_scale = 1.0;
  std::string poses;
  std::string trajectory;
};

// Returns "" or the usage error.
std::string choose_settings(const CommandLine& o, FuseSettings& settings) {
  if (!cloud_format_of_extension(extension_of(o.output), settings.format)) {
    return "the output " + o.output + " must end in .ply or .pcd";
  }
  if (!o.colour.empty() && !is_directory(o.colour) && o.inputs.size() > 1) {
    return "--color names a folder of colour images, and " + o.colour + " is not one";
  }
  settings.output = o.output;
  settings.ascii = o.ascii;
  settings.colour = !o.colour.empty();
  settings.uncoloured = o.uncoloured.value_or(UncolouredPoints::keep);
  settings.voxel = o.voxel;
  settings.pose_scale = o.pose_scale;
  settings.poses = o.poses;
  settings.trajectory = o.trajectory;
  return "";
}

struct FuseJob {
  FrameJob frame;
  std::string pose_file;  // the pose's file: STEM.pose.txt, or the trajectory
  bool from_trajectory = false;
  RigidTransform pose;     // with from_trajectory
  std::string pose_error;  // with from_trajectory: why the frame has no pose
};

// One frame, converted and moved into the world frame.
struct WorldFrame {
  bool ok = false;
  uint64_t valid = 0;  // with --voxel: valid samples, counted by the grid's pass
  VoxelGrid cubes;     // with --voxel: the frame's own cubes, the points freed
  cv::Mat depth;
  PointBuffer points;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> coloured;
};

// The pose and the extrinsics as one float transform: world = P (E p), in
// double, each entry rounded to float once. "" or the reason.
std::string world_transform(const RigidTransform& pose, const Camera& camera, float* rotation, float* translation) {
  const RigidTransform t = camera.align ? compose(pose, camera.extrinsics.exact) : pose;
  for (size_t i = 0; i < 9; ++i) rotation[i] = static_cast<float>(t.rotation[i]);
  for (size_t i = 0; i < 3; ++i) {
    if (!fits_float(t.translation[i])) {
      return "the pose and the extrinsics together have a translation too large for a float";
    }
    translation[i] = static_cast<float>(t.translation[i]);
  }
  return "";
}

CloudView view_of(const WorldFrame& f) {
  CloudView cloud;
  cloud.width = f.depth.cols;
  cloud.height = f.depth.rows;
  cloud.points = f.points.data();
  cloud.samples = f.depth.ptr<uint16_t>();
  if (!f.rgb.empty()) {
    cloud.rgb = f.rgb.data();
    cloud.coloured = f.coloured.data();
  }
  return cloud;
}

// Calls take(i) for every point the output keeps: valid, and coloured unless
// uncoloured points are kept.
template <typename Take>
void for_each_kept(const CloudView& cloud, UncolouredPoints uncoloured, Take take) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  for (uint64_t i = 0; i < n; ++i) {
    if (!is_valid_sample(cloud.samples[i])) continue;
    if (cloud.rgb != nullptr && uncoloured == UncolouredPoints::drop && cloud.coloured[i] == 0) continue;
    take(i);
  }
}

// The frame's kept points into its own cubes, counting its valid ones; "" or
// the reason it cannot be (the caller then drops the frame's cubes with the
// frame).
std::string grid_frame(const CloudView& cloud, double size, UncolouredPoints uncoloured, VoxelGrid& cubes,
                       uint64_t& valid) {
  bool fits = true;
  for_each_kept(cloud, UncolouredPoints::keep, [&](uint64_t i) {
    ++valid;
    if (cloud.rgb != nullptr && uncoloured == UncolouredPoints::drop && cloud.coloured[i] == 0) return;
    int64_t cube[3];
    if (!fits || !VoxelGrid::cube_of(cloud.points + 3 * i, size, cube)) {
      fits = false;
      return;
    }
    const bool has_colour = cloud.rgb != nullptr && cloud.coloured[i] != 0;
    cubes.add(cube, cloud.points + 3 * i, has_colour ? cloud.rgb + 3 * i : nullptr);
  });
  return fits ? "" : "a point lies too far from the origin, in cubes of --voxel, to be merged";
}

// Reads the pose and the frame, converts, colours and moves it. Reports its
// error through `reporter`; never throws.
void prepare_frame(const FuseJob& job, const Camera& camera, const FuseSettings& o, Reporter& reporter,
                   WorldFrame& out) {
  try {
    if (!job.frame.colour_error.empty()) return reporter.error(job.frame.input, job.frame.colour_error);
    RigidTransform pose = job.pose;
    std::string error;
    if (job.from_trajectory) {
      if (!job.pose_error.empty()) return reporter.error(job.frame.input, job.pose_error);
    } else if (!path_exists(job.pose_file)) {
      return reporter.error(job.frame.input, "no pose: " + job.pose_file + " does not exist");
    } else {
      error = read_pose_file(job.pose_file, o.pose_scale, pose);
    }
    float rotation[9];
    float translation[3];
    if (error.empty()) error = world_transform(pose, camera, rotation, translation);
    if (!error.empty()) return reporter.error(job.pose_file, error);
    cv::Mat bgr;
    const PlannedAlignment world{rotation, translation,
                                 "the pose in " + job.pose_file + (camera.align ? " and the extrinsics" : "")};
    if (!read_and_convert(job.frame, camera, &world, reporter, out.depth, bgr, out.points)) return;
    const int32_t w = out.depth.cols;
    const int32_t h = out.depth.rows;
    if (!bgr.empty()) {
      // Colours come from the points in the colour camera's frame; the world
      // points from the one composed transform.
      CloudView cloud = view_of(out);
      PointBuffer in_colour_camera;
      if (camera.align) {
        in_colour_camera = out.points;
        DualCameraDataAlign(w, h, camera.extrinsics.rotation, camera.extrinsics.translation, in_colour_camera.data());
        cloud.points = in_colour_camera.data();
      }
      colour_points(cloud, bgr, camera.colour.matrix, out.rgb, out.coloured);
    }
    DualCameraDataAlign(w, h, rotation, translation, out.points.data());
    const CloudView cloud = view_of(out);
    if (o.voxel != 0.0) {
      error = grid_frame(cloud, o.voxel, o.uncoloured, out.cubes, out.valid);
      if (!error.empty()) return reporter.error(job.frame.input, error);
      out.points = PointBuffer();
      out.rgb = std::vector<uint8_t>();
      out.coloured = std::vector<uint8_t>();
    }
    out.ok = true;
  } catch (const std::bad_alloc&) {
    reporter.error(job.frame.input, "out of memory");
  } catch (const std::exception& e) {
    reporter.error(job.frame.input, e.what());
  }
}

// A frame's line where memory allows: under a memory limit the report itself
// may fail, and the frame's turn must still end.
void report_quietly(Reporter& reporter, const std::string& file, const char* reason) {
  try {
    reporter.error(file, reason);
  } catch (...) {
  }
}

// What has been merged so far: the valid points in (`valid`) and the bounds
// of the points out, with the frames and the points out.
struct Totals : CloudTally {
  size_t frames = 0;
  uint64_t points_out = 0;
};

// The output: frames streamed in order, or merged into voxels.
class FusedOutput {
 public:
  explicit FusedOutput(const FuseSettings& o) : o_(o), format_(o.format), colour_(o.colour) {}

  std::string open(const std::vector<FileId>& inputs) {
    std::string error = file_.open(o_.output, inputs);
    if (error.empty() && o_.voxel == 0.0) write_header(true);
    return error;
  }

  // Adds one frame, in frame order.
  void add(const WorldFrame& frame) {
    if (o_.voxel == 0.0) {
      // The writer's pass counts the frame's valid points and bounds those it
      // keeps.
      CloudTally tally;
      totals_.points_out += write_cloud_points(file_.stream(), view_of(frame), format_, o_.ascii, InvalidPoints::drop,
                                               o_.uncoloured, &tally);
      totals_.add(tally);
    } else {
      grid_.merge(frame.cubes);
      totals_.valid += frame.valid;
    }
    ++totals_.frames;
  }

  // Writes what is held back and publishes the file. "" or the reason.
  std::string close() {
    if (o_.voxel == 0.0) {
      if (std::fseek(file_.stream(), 0, SEEK_SET) != 0) return "cannot write: cannot rewrite the header";
      write_header(true);
    } else {
      try {
        write_cubes();
      } catch (const std::bad_alloc&) {
        return "cannot write: out of memory for the cubes' centroids";
      }
    }
    const std::string error = file_.finish();
    return error.empty() ? file_.publish() : error;
  }

  const Totals& totals() const { return totals_; }

 private:
  void write_header(bool padded) {
    write_cloud_header(file_.stream(), format_, o_.ascii, colour_, -1, 1, totals_.points_out, padded);
  }

  // The header and one centroid per cube. Throws std::bad_alloc.
  void write_cubes() {
    std::vector<float> points;
    std::vector<uint8_t> rgb;
    grid_.centroids(points, rgb);
    totals_.points_out = grid_.size();
    for (size_t n = 0; n < grid_.size(); ++n) totals_.include(points.data() + 3 * n);
    write_header(false);
    CloudView cloud;
    cloud.width = static_cast<int64_t>(grid_.size());
    cloud.height = 1;
    cloud.points = points.data();
    if (colour_) {
      // Each voxel's mean colour; the "coloured" flags only matter for drop.
      cloud.rgb = rgb.data();
      cloud.coloured = rgb.data();
    }
    write_cloud_points(file_.stream(), cloud, format_, o_.ascii, InvalidPoints::drop, UncolouredPoints::keep);
  }

  const FuseSettings& o_;
  CloudFormat format_;
  bool colour_;
  AtomicFile file_;
  VoxelGrid grid_;
  Totals totals_;
};

std::string summary_line(const FuseSettings& o, const Totals& t, size_t frames) {
  char line[200];
  std::snprintf(line, sizeof line, ": %zu of %zu frames merged, %llu valid points in, %llu points out, ", t.frames,
                frames, static_cast<unsigned long long>(t.valid), static_cast<unsigned long long>(t.points_out));
  return o.output + line + (t.points_out == 0 ? std::string("no bounds (no point)") : bounds_text(t.lo, t.hi));
}

std::vector<FuseJob> plan_jobs(const FuseSettings& o, const std::vector<std::string>& frames) {
  std::vector<FuseJob> jobs;
  for (const std::string& frame : frames) {
    const std::string name = pairing_stem(frame, true) + ".pose.txt";
    FuseJob job;
    job.frame = FrameJob{frame, "", "", "", ""};
    job.pose_file = o.poses.empty() ? sibling_path(frame, name) : join_path(o.poses, name);
    jobs.push_back(job);
  }
  return jobs;
}

// Each frame's pose from the trajectory, by the timestamp its name holds.
void match_trajectory(const FuseSettings& o, const std::vector<TimedPose>& poses, std::vector<FuseJob>& jobs) {
  for (FuseJob& job : jobs) {
    job.from_trajectory = true;
    job.pose_file = o.trajectory;
    const std::string stem = pairing_stem(job.frame.input, true);
    double time = 0.0;
    double distance = 0.0;
    if (!timestamp_of_stem(stem, time)) {
      job.pose_error = "no timestamp for --trajectory: the name " + stem + " is not a number of seconds";
    } else if (const TimedPose* nearest = nearest_pose(poses, time, distance)) {
      job.pose = nearest->pose;
    } else {
      char text[160];
      std::snprintf(text, sizeof text, "no pose within %g s of %.6f in the trajectory (the nearest is %.3g s away)",
                    kTrajectoryTolerance, time, distance);
      job.pose_error = o.trajectory + ": " + text;
    }
  }
}

}  // namespace

int run_fuse(const CommandLine& o) {
  FuseSettings settings;
  const std::string usage = choose_settings(o, settings);
  if (!usage.empty()) return report_usage_error(usage, "fuse");
  Camera camera;
  if (!load_camera(o, camera)) return kExitFailed;

  std::vector<std::string> frames;
  bool failed = !gather_frames(o.inputs, true, frames);
  if (frames.empty()) return kExitFailed;
  std::vector<FuseJob> jobs = plan_jobs(settings, frames);
  if (!o.trajectory.empty()) {
    std::vector<TimedPose> poses;
    const std::string error = read_trajectory_file(o.trajectory, o.pose_scale, poses);
    if (!error.empty()) return report_file_error(o.trajectory, error);
    match_trajectory(settings, poses, jobs);
  }

  std::vector<const std::string*> read = {&o.intrinsics_file, &o.extrinsics_file, &o.colour_intrinsics_file,
                                          &o.trajectory};
  if (!o.colour.empty()) {
    std::vector<FrameJob> colour_jobs;
    for (const FuseJob& job : jobs) colour_jobs.push_back(job.frame);
    const std::string error = match_colour_images(o.colour, colour_jobs);
    if (!error.empty()) return report_file_error(o.colour, error);
    for (size_t i = 0; i < jobs.size(); ++i) jobs[i].frame = colour_jobs[i];
  }
  for (const FuseJob& job : jobs) read.insert(read.end(), {&job.frame.input, &job.frame.colour, &job.pose_file});
  std::vector<FileId> inputs;
  note_inputs(read, inputs);

  FusedOutput output(settings);
  const std::string open_error = output.open(inputs);
  if (!open_error.empty()) return report_file_error(o.output, open_error);

  const size_t threads = thread_count(o.threads);
  ThreadCount count;
  {
    Reporter reporter(jobs.size(), !o.quiet && diagnostics_is_terminal());
    // Frames are merged in input order, so the output is the same for any
    // thread count.
    const auto prepare = [&](size_t i, WorldFrame& frame) {
      try {
        prepare_frame(jobs[i], camera, settings, reporter, frame);
      } catch (...) {
        frame.ok = false;  // its report ran out of memory: left out unnamed
      }
    };
    const auto merge = [&](size_t i, WorldFrame& frame) {
      try {
        if (frame.ok) output.add(frame);  // the whole frame or none of it
      } catch (const std::exception&) {
        report_quietly(reporter, jobs[i].frame.input, "out of memory");
      }
      try {
        reporter.frame_done(i, "");
      } catch (...) {
      }
    };
    count = for_each_frame<WorldFrame>(jobs.size(), threads, prepare, merge);
  }
  warn_of_missing_threads(count);
  const Totals& totals = output.totals();
  if (totals.frames == 0) return kExitFailed;  // the temporary file goes with `output`
  failed = failed || totals.frames != jobs.size();
  const std::string error = output.close();
  if (!error.empty()) return report_file_error(o.output, error);
  try {
    if (!o.quiet) std::printf("%s\n", printable(summary_line(settings, totals, jobs.size())).c_str());
  } catch (const std::bad_alloc&) {
    // The cloud is out already: still say what it holds.
    failed = true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "out of memory for the summary line: the cloud is written, %zu of %zu frames merged", totals.frames,
                  jobs.size());
    report_line(text);
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace depthcloud::tool
