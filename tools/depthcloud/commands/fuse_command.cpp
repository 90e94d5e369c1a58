#include "commands/fuse_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "commands/fuse_page.h"
#include "frames/colour_matching.h"
#include "frames/colour_projection.h"
#include "frames/convert_frame.h"
#include "frames/voxel_grid.h"
#include "frames/voxel_merge.h"
#include "geometry/point_buffer.h"
#include "geometry/rigid_transform.h"
#include "inputs/camera_loading.h"
#include "inputs/frame_list.h"
#include "inputs/unit_checks.h"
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
  const std::string pictures = fuse_pictures_problem(o);
  if (!pictures.empty()) return pictures;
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

// One frame, converted and moved into the world frame. With --voxel, each
// thread keeps one and reuses it (and its buffers) for every frame it takes.
struct WorldFrame {
  bool ok = false;
  uint64_t valid = 0;  // valid samples: with --voxel counted by the grid's pass, else by the writer's
  FrameCubes cubes;    // with --voxel: the frame's own cubes
  cv::Mat depth;
  PointBuffer points;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> coloured;
  FramePicture picture;  // its share of the page and the preview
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

// The frame's kept points into its own cubes, counting its valid ones; "" or
// the reason it cannot be.
std::string grid_frame(const CloudView& cloud, double size, UncolouredPoints uncoloured, FrameCubes& cubes,
                       uint64_t& valid) {
  const bool fits = cubes.grid(cloud, uncoloured == UncolouredPoints::drop, CubeIndex(size));
  valid = cubes.valid();
  return fits ? ""
              : "a point lies too far from the origin, in cubes of --voxel, to be merged (a cube index"
                " outside -2^20..2^20-1)";
}

// What the run's warnings need of a frame: its pose's |t| (-1 until read)
// and its samples against the window.
struct FrameFacts {
  double pose_length = -1.0;
  DepthShares shares;
};

// Reads the pose and the frame, converts, colours and moves it. Reports its
// error through `reporter`; never throws.
void prepare_frame(const FuseJob& job, const Camera& camera, const FuseSettings& o, uint32_t index,
                   const FusePictures& pictures, Reporter& reporter, WorldFrame& out, FrameFacts& facts) {
  out.ok = false;
  out.valid = 0;
  out.rgb.clear();
  out.coloured.clear();
  try {
    if (!job.frame.colour_error.empty()) return reporter.error(job.frame.input, job.frame.colour_error);
    RigidTransform pose = job.pose;
    std::string error;
    if (job.from_trajectory) {
      if (!job.pose_error.empty()) return reporter.error(job.frame.input, job.pose_error);
    } else if (!path_exists(job.pose_file)) {
      const std::string scannet = o.poses.empty() ? "" : ", nor " + pairing_stem(job.frame.input, true) + ".txt";
      return reporter.error(job.frame.input, "no pose: " + job.pose_file + " does not exist" + scannet);
    } else {
      error = read_pose_file(job.pose_file, o.pose_scale, pose);
    }
    float rotation[9];
    float translation[3];
    if (error.empty()) error = world_transform(pose, camera, rotation, translation);
    if (!error.empty()) return reporter.error(job.pose_file, error);
    facts.pose_length = translation_length(pose);
    cv::Mat bgr;
    const PlannedAlignment world{rotation, translation,
                                 "the pose in " + job.pose_file + (camera.align ? " and the extrinsics" : "")};
    if (!read_and_convert(job.frame, camera, &world, reporter, out.depth, bgr, out.points)) return;
    facts.shares = count_depth_shares(out.depth.ptr<uint16_t>(), static_cast<uint64_t>(out.depth.total()));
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
    pictures.prepare(index, cloud, rotation, translation, out.picture);
    if (o.voxel != 0.0) {
      error = grid_frame(cloud, o.voxel, o.uncoloured, out.cubes, out.valid);
      if (!error.empty()) return reporter.error(job.frame.input, error);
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
  FusedOutput(const FuseSettings& o, FusePictures& pictures)
      : o_(o), format_(o.format), colour_(o.colour), pictures_(pictures) {}

  std::string open(const std::vector<FileId>& inputs, size_t frames) {
    if (o_.voxel != 0.0) {
      try {
        grid_ = std::make_unique<MergedCubes>(frames, colour_);
      } catch (const std::bad_alloc&) {
        return "out of memory";
      }
    }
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
    }
    ++totals_.frames;
  }

  // With --voxel, from any thread: frame i's turn in the grid (its cubes
  // added when `frame` is ok). Never throws.
  MergedCubes::Outcome add_cubes(size_t i, const WorldFrame& frame, MergeScratch& scratch) {
    const MergedCubes::Outcome outcome = grid_->merge(i, frame.ok ? &frame.cubes : nullptr, scratch);
    if (outcome == MergedCubes::Outcome::merged) {
      const std::lock_guard<std::mutex> lock(totals_mutex_);
      totals_.valid += frame.valid;
      ++totals_.frames;
    }
    return outcome;
  }

  // Writes what is held back and publishes the file with the page and the
  // preview, all or none. "" or the reason, `failed` the file.
  std::string close(std::string& failed) {
    failed = o_.output;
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
    std::string error = file_.finish();
    if (error.empty()) error = pictures_.finish(failed);
    if (!error.empty()) return error;
    std::vector<AtomicFile*> files = pictures_.files();
    files.insert(files.begin(), &file_);
    const AtomicFile* refused = nullptr;
    error = publish_together(files, refused);
    if (!error.empty()) failed = refused->target();
    return error;
  }

  const Totals& totals() const { return totals_; }

 private:
  void write_header(bool padded) {
    write_cloud_header(file_.stream(), format_, o_.ascii, colour_, -1, 1, totals_.points_out, padded);
  }

  // The header and one centroid per cube. Throws std::bad_alloc.
  void write_cubes() {
    totals_.points_out = grid_->size();
    write_header(false);
    uint64_t written = 0;
    grid_->centroids([&](const float* points, const uint8_t* rgb, size_t n) {
      for (size_t k = 0; k < n; ++k) totals_.include(points + 3 * k);
      pictures_.centroids(points, colour_ ? rgb : nullptr, n, written);
      written += n;
      CloudView cloud;
      cloud.width = static_cast<int64_t>(n);
      cloud.height = 1;
      cloud.points = points;
      if (colour_) {
        // Each voxel's mean colour; the "coloured" flags only matter for drop.
        cloud.rgb = rgb;
        cloud.coloured = rgb;
      }
      write_cloud_points(file_.stream(), cloud, format_, o_.ascii, InvalidPoints::drop, UncolouredPoints::keep);
    });
  }

  const FuseSettings& o_;
  CloudFormat format_;
  bool colour_;
  AtomicFile file_;
  std::unique_ptr<MergedCubes> grid_;  // with --voxel
  std::mutex totals_mutex_;            // with --voxel, frames are added from every thread
  Totals totals_;
  FusePictures& pictures_;
};

std::string summary_line(const FuseSettings& o, const Totals& t, size_t frames) {
  char line[200];
  std::snprintf(line, sizeof line, ": %zu of %zu frames merged, %llu valid points in, %llu points out, ", t.frames,
                frames, static_cast<unsigned long long>(t.valid), static_cast<unsigned long long>(t.points_out));
  return o.output + line + (t.points_out == 0 ? std::string("no bounds (no point)") : bounds_text(t.lo, t.hi));
}

// STEM.pose.txt beside the frame or in --poses; there, ScanNet's STEM.txt
// when no STEM.pose.txt exists.
std::vector<FuseJob> plan_jobs(const FuseSettings& o, const std::vector<std::string>& frames) {
  std::vector<FuseJob> jobs;
  for (const std::string& frame : frames) {
    const std::string stem = pairing_stem(frame, true);
    FuseJob job;
    job.frame = FrameJob{frame, "", "", "", ""};
    job.pose_file = o.poses.empty() ? sibling_path(frame, stem + ".pose.txt") : join_path(o.poses, stem + ".pose.txt");
    if (!o.poses.empty() && !path_exists(job.pose_file) && path_exists(join_path(o.poses, stem + ".txt"))) {
      job.pose_file = join_path(o.poses, stem + ".txt");
    }
    jobs.push_back(job);
  }
  return jobs;
}

// The warnings of what the frames showed: a window that misses them, and
// poses or extrinsics too short for their depths. Without the memory for
// them, none: they must not cost the cloud.
void warn_of_units(const CommandLine& o, const Camera& camera, const std::vector<FuseJob>& jobs,
                   const std::vector<FrameFacts>& facts) noexcept {
  std::vector<DepthShares> shares;
  std::vector<std::string> frames;
  try {
    for (size_t i = 0; i < jobs.size(); ++i) {
      shares.push_back(facts[i].shares);
      frames.push_back(jobs[i].frame.input);
    }
  } catch (...) {
    return;
  }
  size_t longest = jobs.size();
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (facts[i].pose_length >= 0.0 && (longest == jobs.size() || facts[i].pose_length > facts[longest].pose_length)) {
      longest = i;
    }
  }
  warn_of_depth_window(shares, frames);
  const double depth = median_depth(shares);
  if (!o.pose_scale_given && longest != jobs.size() && translation_looks_tiny(facts[longest].pose_length, depth)) {
    warn_of_tiny_poses(jobs[longest].pose_file, facts[longest].pose_length, depth);
  }
  warn_of_tiny_extrinsics(o, camera, depth);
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

  if (!o.poses.empty() && !is_directory(o.poses)) {
    return report_file_error(o.poses, path_exists(o.poses) ? "not a folder (--poses names the folder of the poses)"
                                                           : "no such folder (--poses)");
  }
  warn_of_small_voxel(o.voxel);

  std::vector<std::string> frames;
  bool failed = !gather_frames(o.inputs, frames);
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

  FusePictures pictures(o, camera);
  FusedOutput output(settings, pictures);
  const std::string open_error = output.open(inputs, jobs.size());
  if (!open_error.empty()) return report_file_error(o.output, open_error);
  std::string picture_file;
  const std::string picture_error = pictures.open(inputs, picture_file);
  if (!picture_error.empty()) return report_file_error(picture_file, picture_error);

  const size_t threads = thread_count(o.threads);
  std::vector<FrameFacts> facts(jobs.size());
  ThreadCount count;
  {
    Reporter reporter(jobs.size(), !o.quiet && diagnostics_is_terminal());
    // Frames are merged in input order, so the output is the same for any
    // thread count.
    const auto prepare = [&](size_t i, WorldFrame& frame) {
      facts[i] = FrameFacts{};
      try {
        prepare_frame(jobs[i], camera, settings, static_cast<uint32_t>(i), pictures, reporter, frame, facts[i]);
      } catch (...) {
        frame.ok = false;  // its report ran out of memory: left out unnamed
      }
    };
    const auto merge = [&](size_t i, WorldFrame& frame) {
      try {
        if (frame.ok) {
          output.add(frame);  // the whole frame or none of it
          pictures.merged(frame.picture);
        }
      } catch (const std::exception&) {
        report_quietly(reporter, jobs[i].frame.input, "out of memory");
      }
      try {
        reporter.frame_done(i, "");
      } catch (...) {
      }
    };
    // With --voxel, each thread merges its own frames, the grid keeping
    // frame order shard by shard.
    struct Worker {
      WorldFrame frame;
      MergeScratch scratch;
    };
    // The merged frames' cameras, for the page, put in frame order after.
    std::vector<FramePicture> cameras(settings.voxel != 0.0 && pictures.wanted() ? jobs.size() : 0);
    std::vector<uint8_t> merged(cameras.size(), 0);
    const auto prepare_and_merge = [&](size_t i, Worker& w) {
      prepare(i, w.frame);
      const MergedCubes::Outcome outcome = output.add_cubes(i, w.frame, w.scratch);
      if (outcome == MergedCubes::Outcome::merged && !cameras.empty()) {
        cameras[i] = std::move(w.frame.picture);
        merged[i] = 1;
      }
      if (outcome == MergedCubes::Outcome::out_of_memory) {
        report_quietly(reporter, jobs[i].frame.input, "out of memory");
      } else if (outcome == MergedCubes::Outcome::too_many_cubes) {
        report_quietly(reporter, jobs[i].frame.input, "too many cubes to merge: the grid holds about 4.29e9");
      }
      try {
        reporter.frame_done(i, "");
      } catch (...) {
      }
    };
    count = settings.voxel == 0.0 ? for_each_frame<WorldFrame>(jobs.size(), threads, prepare, merge)
                                  : for_each_frame_with<Worker>(jobs.size(), threads, prepare_and_merge);
    for (size_t i = 0; i < cameras.size(); ++i) {
      if (merged[i]) pictures.merged(cameras[i]);
    }
  }
  warn_of_missing_threads(count);
  warn_of_units(o, camera, jobs, facts);
  const Totals& totals = output.totals();
  if (totals.frames == 0) {
    // One frame's own line says it all; the temporary file goes with `output`.
    if (jobs.size() > 1) {
      report_file_error(o.output, "nothing written: none of the " + std::to_string(jobs.size()) + " frames merged");
    }
    return kExitFailed;
  }
  failed = failed || totals.frames != jobs.size();
  std::string failed_file;
  const std::string error = output.close(failed_file);
  if (!error.empty()) return report_file_error(failed_file, error);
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
