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
#include "frames/convert_frame.h"
#include "frames/fuse_frames.h"
#include "frames/voxel_merge.h"
#include "geometry/rigid_transform.h"
#include "inputs/camera_loading.h"
#include "inputs/frame_list.h"
#include "inputs/fuse_plan.h"
#include "io/cloud_writers.h"
#include "system/atomic_file.h"
#include "system/diagnostics.h"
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

// What has been merged so far: the valid points in (`valid`) and the bounds
// of the points out, with the frames and the points out.
struct Totals : CloudTally {
  size_t frames = 0;
  uint64_t points_out = 0;
};

// The output: frames streamed in order, or merged into voxels.
class FusedOutput : public FuseSink {
 public:
  FusedOutput(const FuseSettings& o, FusePictures& pictures)
      : o_(o), format_(o.format), colour_(o.colour), pictures_(pictures) {}

  std::string open(const std::vector<FileId>& inputs, size_t frames) {
    try {
      if (pictures_.wanted()) {
        shares_.resize(frames);
        merged_.assign(frames, 0);
      }
      if (o_.voxel != 0.0) grid_ = std::make_unique<MergedCubes>(frames, colour_);
    } catch (const std::bad_alloc&) {
      return "out of memory";
    }
    std::string error = file_.open(o_.output, inputs);
    if (error.empty() && o_.voxel == 0.0) write_header(true);
    return error;
  }

  void prepared(size_t i, const CloudView& world, const float* rotation, const float* translation) override {
    if (!shares_.empty()) pictures_.prepare(static_cast<uint32_t>(i), world, rotation, translation, shares_[i]);
  }

  // Frame i, in frame order. The writer's pass counts the frame's valid
  // points and bounds those it keeps.
  void add(size_t i, const CloudView& world) override {
    CloudTally tally;
    totals_.points_out +=
        write_cloud_points(file_.stream(), world, format_, o_.ascii, InvalidPoints::drop, o_.uncoloured, &tally);
    totals_.add(tally);
    ++totals_.frames;
    if (!shares_.empty()) {
      pictures_.merged(shares_[i]);
      shares_[i] = FramePicture{};
    }
  }

  // With --voxel, from any thread: frame i is in the grid.
  void merged(size_t i, uint64_t valid) override {
    if (!merged_.empty()) merged_[i] = 1;
    const std::lock_guard<std::mutex> lock(totals_mutex_);
    totals_.valid += valid;
    ++totals_.frames;
  }

  // With --voxel, after every frame's turn: the merged frames' cameras, for
  // the page, in frame order.
  void cameras_in_order() {
    for (size_t i = 0; i < shares_.size(); ++i) {
      if (merged_[i]) pictures_.merged(shares_[i]);
    }
  }

  MergedCubes* grid() { return grid_.get(); }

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
  // With a page or a preview: per frame, its share, held until it is merged,
  // and (with --voxel) 1 once the frame is in the grid.
  std::vector<FramePicture> shares_;
  std::vector<uint8_t> merged_;
  std::mutex totals_mutex_;  // with --voxel, frames are added from every thread
  Totals totals_;
  FusePictures& pictures_;
};

std::string summary_line(const FuseSettings& o, const Totals& t, size_t frames) {
  char line[200];
  std::snprintf(line, sizeof line, ": %zu of %zu frames merged, %llu valid points in, %llu points out, ", t.frames,
                frames, static_cast<unsigned long long>(t.valid), static_cast<unsigned long long>(t.points_out));
  return o.output + line + (t.points_out == 0 ? std::string("no bounds (no point)") : bounds_text(t.lo, t.hi));
}

// The run after its line is checked and its camera loaded: `jobs` given, or
// planned from the line.
int fuse_with_camera(const CommandLine& o, const FuseSettings& settings, const Camera& camera,
                     std::vector<FuseFrame>* given, FuseOutcome* outcome) {
  std::vector<FuseFrame> planned;
  bool failed = false;
  if (given == nullptr) {
    bool listed_all = true;
    const bool planned_all = plan_fuse(o, planned, listed_all);
    failed = !listed_all;
    if (!planned_all) return kExitFailed;
  }
  std::vector<FuseFrame>& jobs = given != nullptr ? *given : planned;
  if (outcome != nullptr) outcome->frames = jobs.size();

  std::vector<const std::string*> read = {&o.intrinsics_file, &o.extrinsics_file, &o.colour_intrinsics_file,
                                          &o.trajectory};
  for (const FuseFrame& job : jobs) read.insert(read.end(), {&job.frame.input, &job.frame.colour, &job.pose_file});
  std::vector<FileId> inputs;
  note_inputs(read, inputs);

  FusePictures pictures(o, camera);
  FusedOutput output(settings, pictures);
  const std::string open_error = output.open(inputs, jobs.size());
  if (!open_error.empty()) return report_file_error(o.output, open_error);
  std::string picture_file;
  const std::string picture_error = pictures.open(inputs, picture_file);
  if (!picture_error.empty()) return report_file_error(picture_file, picture_error);

  FuseOptions options;
  options.voxel = settings.voxel;
  options.pose_scale = settings.pose_scale;
  options.uncoloured = settings.uncoloured;
  options.threads = thread_count(o.threads);
  options.valid_median = fuse_translations_are_checked(o, camera);
  std::vector<FrameFacts> facts(jobs.size());
  ThreadCount count;
  {
    Reporter reporter(jobs.size(), !o.quiet && diagnostics_is_terminal());
    count = fuse_frames(jobs, camera, options, output.grid(), output, reporter, facts);
    if (settings.voxel != 0.0) output.cameras_in_order();
  }
  warn_of_missing_threads(count);
  warn_of_fuse_units(o, camera, jobs, facts);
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
  if (outcome != nullptr) {
    outcome->merged = totals.frames;
    outcome->points = totals.points_out;
  }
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

}  // namespace

int run_fuse(const CommandLine& o) {
  FuseSettings settings;
  const std::string usage = choose_settings(o, settings);
  if (!usage.empty()) return report_usage_error(usage, "fuse");
  Camera camera;
  if (!load_camera(o, camera)) return kExitFailed;
  return fuse_with_camera(o, settings, camera, nullptr, nullptr);
}

int run_fuse_with_camera(const CommandLine& o, const Camera& camera, std::vector<FuseFrame>* jobs,
                         FuseOutcome& outcome) {
  FuseSettings settings;
  outcome.usage = choose_settings(o, settings);
  if (!outcome.usage.empty()) return kExitUsage;
  return fuse_with_camera(o, settings, camera, jobs, &outcome);
}

}  // namespace depthcloud::tool
