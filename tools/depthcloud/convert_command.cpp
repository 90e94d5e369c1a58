/*
 * Converts depth frames into point cloud files, one cloud per frame, on several threads.
 * run_convert first settles what concerns the whole run: the options, the camera files, the list
 * of frames and the output folder. It then builds a list of jobs, which the workers claim through
 * an atomic counter. Camera, settings, jobs and input identities are only read from then on; the
 * workers share just the counters and the progress object for writing. A frame that fails is
 * reported and counted, and the others go on.
 */
#include "convert_command.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "atomic_file.h"
#include "camera_reader.h"
#include "cloud_writers.h"
#include "depth_reader.h"
#include "depthcloud.h"
#include "diagnostics.h"
#include "preview.h"
#include "progress.h"

namespace depthcloud::tool {

namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127 can
  // be, hence the cast to unsigned char.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Trailing slashes are dropped first, so "a/b/" gives "b" and not an empty name.
std::string base_name(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Works on the last path component, so a dot in a folder's name does not count: "run.v2/A.TIF"
// gives ".tif" and "run.v2/a" gives "". A leading dot marks a hidden file, not an extension.
std::string extension_of(const std::string& path) {
  const std::string base = base_name(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? "" : lower(base.substr(dot));
}

// Cuts at the last dot only: "a.b.png" gives "a.b". A name whose only dot leads it is kept whole.
std::string stem_of(const std::string& path) {
  const std::string base = base_name(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// stat follows symbolic links, so a link to a folder counts as one. A path that cannot be
// examined, or does not exist, gives false.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_frame_name(const std::string& name) {
  const std::string ext = extension_of(name);
  return name[0] != '.' && (ext == ".png" || ext == ".tif" || ext == ".tiff");
}

// The frames of a folder, sorted by name, not recursing.
std::string list_frames(const std::string& folder, std::vector<std::string>& frames) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::string("cannot list folder: ") + std::strerror(errno);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (is_frame_name(name)) names.push_back(name);
  }
  ::closedir(dir);
  // readdir returns names in no set order; sorting makes the order of the jobs repeatable. It
  // compares bytes, so "f10.png" comes before "f2.png".
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    // A folder can bear a frame's name, such as "old.png", and is left out here.
    if (!is_directory(prefix + name)) frames.push_back(prefix + name);
  }
  return frames.empty() ? "no .png, .tif or .tiff frames in this folder" : "";
}

// Filled once by run_convert and then read by all workers. A width or height of 0 means the image
// size is unknown and turns off the size check in convert_frame; extrinsics count only when
// `align` is set.
struct Camera {
  CameraIntrinsics intrinsics{};
  int image_width = 0;
  int image_height = 0;
  std::string file;  // empty with --fx/--cx/--fy/--cy
  bool align = false;
  Extrinsics extrinsics;
};

// A job with a conflict is queued all the same, so that convert_frame reports it and the run
// counts it as not converted.
struct FrameJob {
  std::string input;
  std::string output;
  std::string conflict;  // non-empty: another input already writes `output`
};

struct Settings {
  CloudFormat format = CloudFormat::ply;
  bool ascii = false;
  InvalidPoints invalid = InvalidPoints::drop;
  std::string preview;
  bool summaries = true;
};

// Takes the bounds over the valid samples only and returns their number through `valid`, which is
// set on both return paths.
std::string format_bounds(const CloudView& cloud, uint64_t& valid) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::infinity()};
  // lo starts at plus infinity and hi at minus infinity, so the first valid point replaces both.
  // With x values 5 and -3, lo goes 5, -3 and hi stays 5.
  float hi[3] = {-lo[0], -lo[0], -lo[0]};
  valid = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!is_valid_sample(cloud.samples[i])) continue;
    ++valid;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], cloud.points[3 * i + static_cast<uint64_t>(k)]);
      hi[k] = std::max(hi[k], cloud.points[3 * i + static_cast<uint64_t>(k)]);
    }
  }
  // Without a valid sample the limits are still infinite, so this returns before they are printed.
  if (valid == 0) return "no bounds (no valid pixel)";
  char text[160];
  std::snprintf(text, sizeof text, "bounds x %.1f..%.1f y %.1f..%.1f z %.1f..%.1f mm", static_cast<double>(lo[0]),
                static_cast<double>(hi[0]), static_cast<double>(lo[1]), static_cast<double>(hi[1]),
                static_cast<double>(lo[2]), static_cast<double>(hi[2]));
  return text;
}

// Converts one frame; reports its error or its summary. True on success.
bool convert_frame(const FrameJob& job, const Camera& camera, const Settings& settings,
                   const std::vector<FileId>& inputs, Progress& progress) {
  // Settled before any reading: the conflict was fixed when the jobs were listed, so which of two
  // frames keeps the output does not depend on which thread is faster.
  if (!job.conflict.empty()) {
    progress.error(job.input, "writes the same output as " + job.conflict + ", skipped");
    return false;
  }
  cv::Mat depth;
  std::string error = read_depth_file(job.input, depth);
  if (!error.empty()) {
    progress.error(job.input, error);
    return false;
  }
  if (camera.image_width != 0 && camera.image_height != 0 &&
      (depth.cols != camera.image_width || depth.rows != camera.image_height)) {
    progress.error(job.input, "wrong size for the camera file: the frame is " + std::to_string(depth.cols) + "x" +
                                  std::to_string(depth.rows) + ", " + camera.file + " is for " +
                                  std::to_string(camera.image_width) + "x" + std::to_string(camera.image_height));
    return false;
  }
  // Three floats, x, y and z, for each pixel, valid or not, so point i belongs to sample i.
  std::vector<float> points(static_cast<size_t>(depth.total()) * 3u);
  const DepthImage image{depth.cols, depth.rows, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, depth.data};
  const int32_t status = CvtDepthImg2PCLData(&image, &camera.intrinsics, points.data());
  if (status != DEPTHCLOUD_STATUS_OK) {
    progress.error(job.input, "conversion failed (status " + std::to_string(status) + ")");
    return false;
  }
  // Moves the points in place, before the view below is written, drawn or measured; cloud, preview
  // and bounds thus all show the aligned positions.
  if (camera.align) {
    DualCameraDataAlign(depth.cols, depth.rows, camera.extrinsics.rotation, camera.extrinsics.translation,
                        points.data());
  }
  CloudView cloud;
  cloud.width = depth.cols;
  cloud.height = depth.rows;
  cloud.points = points.data();
  // Validity is judged by the raw depth samples, which the alignment leaves alone, and not by the
  // moved points. The view owns nothing: `depth` and `points` must outlive it.
  cloud.samples = depth.ptr<uint16_t>();

  // Both files are created before either is written, so a preview that
  // cannot be written leaves no cloud behind either.
  AtomicFile out;
  AtomicFile preview_file;
  error = out.open(job.output, inputs);
  if (!error.empty()) {
    progress.error(job.output, error);
    return false;
  }
  if (!settings.preview.empty()) {
    error = preview_file.open(settings.preview, inputs);
    if (!error.empty()) {
      progress.error(settings.preview, error);
      return false;
    }
  }
  const uint64_t written = write_cloud(out.stream(), cloud, settings.format, settings.ascii, settings.invalid);
  if (!settings.preview.empty()) {
    const cv::Mat picture = render_preview(cloud, base_name(job.input));
    std::vector<uint8_t> png;
    if (!cv::imencode(".png", picture, png)) {
      progress.error(settings.preview, "cannot encode the preview");
      return false;
    }
    std::fwrite(png.data(), 1, png.size(), preview_file.stream());
  }
  error = out.commit();
  if (!error.empty()) {
    progress.error(job.output, error);
    return false;
  }
  if (!settings.preview.empty()) {
    error = preview_file.commit();
    if (!error.empty()) {
      progress.error(settings.preview, error);
      return false;
    }
  }

  if (settings.summaries) {
    uint64_t valid = 0;
    // Must run before the line is formatted, because it sets `valid`. It is one more pass over all
    // pixels, made only when summaries are wanted. With 230400 valid of 307200 pixels the line
    // says 75.0%.
    const std::string bounds = format_bounds(cloud, valid);
    char line[128];
    std::snprintf(line, sizeof line, ": %llu points written, %.1f%% of %llu pixels valid, ",
                  static_cast<unsigned long long>(written), 100.0 * static_cast<double>(valid) /
                  static_cast<double>(depth.total()), static_cast<unsigned long long>(depth.total()));
    progress.summary(job.output + line + bounds);
  }
  return true;
}

// An exception that leaves a thread's function ends the whole process, so it is turned here into
// an error line and a false result for this one frame. bad_alloc comes first because it is itself
// a std::exception.
bool convert_frame_guarded(const FrameJob& job, const Camera& camera, const Settings& settings,
                           const std::vector<FileId>& inputs, Progress& progress) {
  try {
    return convert_frame(job, camera, settings, inputs, progress);
  } catch (const std::bad_alloc&) {
    progress.error(job.input, "out of memory");
  } catch (const std::exception& e) {
    progress.error(job.input, e.what());
  }
  return false;
}

// Returns the exit status, so that a caller can report and leave in one statement.
int usage_error(const std::string& message) {
  std::fprintf(diagnostics(), "depthcloud: %s (see 'depthcloud convert --help')\n", message.c_str());
  return kExitUsage;
}

// For errors outside the frames' conversion. Callers return its status to end the run, except for
// a folder that cannot be listed, where the status is ignored and the run goes on.
int file_error(const std::string& file, const std::string& reason) {
  std::fprintf(diagnostics(), "depthcloud: %s: %s\n", file.c_str(), reason.c_str());
  return kExitFailed;
}

}  // namespace

int run_convert(const ConvertOptions& o) {
  // The command line first, then the camera files, then the frames.
  bool batch = o.inputs.size() > 1 || is_directory(o.output);
  // A folder among the inputs makes a batch even if it holds a single frame, and the output is
  // then taken as a folder.
  for (const std::string& input : o.inputs) batch = batch || is_directory(input);

  Settings settings;
  settings.ascii = o.ascii;
  settings.summaries = !o.quiet;
  if (batch) {
    // A batch's output path names a folder and so says nothing of the format; --format decides,
    // else PLY. For a single frame the extension decides and --format may only agree with it.
    settings.format = o.format.value_or(CloudFormat::ply);
    if (!o.preview.empty()) return usage_error("--preview takes a single input frame");
  } else {
    const std::string ext = extension_of(o.output);
    if (ext != ".ply" && ext != ".pcd") return usage_error("the output " + o.output + " must end in .ply or .pcd");
    settings.format = ext == ".ply" ? CloudFormat::ply : CloudFormat::pcd;
    if (o.format && *o.format != settings.format) return usage_error("--format contradicts the output's extension");
  }
  // The default depends on the format, so it can be chosen only now: PLY drops invalid points, PCD
  // writes them as nan. The test below therefore fires only for a drop that was asked for.
  settings.invalid =
      o.invalid.value_or(settings.format == CloudFormat::ply ? InvalidPoints::drop : InvalidPoints::nan);
  if (settings.format == CloudFormat::pcd && settings.invalid == InvalidPoints::drop) {
    return usage_error("--invalid drop is not possible for PCD, which stays organized (use nan or keep)");
  }
  if (!o.preview.empty()) {
    if (extension_of(o.preview) != ".png") return usage_error("the preview " + o.preview + " must end in .png");
    if (o.preview == o.output) return usage_error("the preview and the output are the same file");
    settings.preview = o.preview;
  }

  Camera camera;
  if (o.manual_intrinsics) {
    // The initialiser goes by position, fx, cx, fy, cy, and not fx, fy, cx, cy. The image size
    // stays 0 here, so frames of any size are accepted.
    camera.intrinsics = CameraIntrinsics{o.fx, o.cx, o.fy, o.cy};
  } else {
    Intrinsics k;
    const std::string error = read_intrinsics_file(o.intrinsics_file, k);
    if (!error.empty()) return file_error(o.intrinsics_file, error);
    camera.intrinsics = CameraIntrinsics{k.fx, k.cx, k.fy, k.cy};
    camera.image_width = k.image_width;
    camera.image_height = k.image_height;
    camera.file = o.intrinsics_file;
  }
  if (!o.extrinsics_file.empty()) {
    const std::string error = read_extrinsics_file(o.extrinsics_file, camera.extrinsics);
    if (!error.empty()) return file_error(o.extrinsics_file, error);
    camera.align = true;
  }

  bool failed = false;
  std::vector<std::string> frames;
  // A folder that cannot be listed does not stop the rest; `failed` remembers it, so the run ends
  // with a failure even if each job succeeds.
  for (const std::string& input : o.inputs) {
    if (is_directory(input)) {
      const std::string error = list_frames(input, frames);
      if (!error.empty()) {
        file_error(input, error);
        failed = true;
      }
    } else {
      // A file named directly is taken whatever its extension; the name filter applies to folders
      // only.
      frames.push_back(input);
    }
  }

  if (frames.empty()) return kExitFailed;

  // The identities of the camera files and frames, collected before the first output is created
  // and passed to each open. A file that cannot be identified is simply left out.
  std::vector<FileId> input_ids;
  for (const std::string* file : {&o.intrinsics_file, &o.extrinsics_file}) {
    FileId id;
    if (!file->empty() && file_id_of(*file, id)) input_ids.push_back(id);
  }
  for (const std::string& frame : frames) {
    FileId id;
    if (file_id_of(frame, id)) input_ids.push_back(id);
  }

  bool made_folder = false;
  std::vector<FrameJob> jobs;
  if (batch) {
    if (!is_directory(o.output)) {
      struct stat st {};
      if (::stat(o.output.c_str(), &st) == 0) return file_error(o.output, "not a folder, cannot hold several outputs");
      if (::mkdir(o.output.c_str(), 0777) != 0) {
        return file_error(o.output, std::string("cannot create the output folder: ") + std::strerror(errno));
      }
      // Set only when this run created the folder, so that the clean-up at the end leaves a folder
      // that was there before alone.
      made_folder = true;
    }
    const std::string prefix = o.output.back() == '/' ? o.output : o.output + "/";
    const std::string ext = settings.format == CloudFormat::ply ? ".ply" : ".pcd";
    std::map<std::string, std::string> first_writer;
    for (const std::string& frame : frames) {
      FrameJob job{frame, prefix + stem_of(frame) + ext, ""};
      // emplace keeps the entry already there, so the first frame in input order gets the name.
      // "a/1.png" and "b/1.tif" both lead to "1.ply"; the second job's conflict becomes "a/1.png".
      const auto seen = first_writer.emplace(job.output, frame);
      if (!seen.second) job.conflict = seen.first->second;
      jobs.push_back(job);
    }
  } else {
    jobs.push_back(FrameJob{frames.front(), o.output, ""});
  }

  // hardware_concurrency may return 0 when the number is not known.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  // Without --threads at most 4 workers; a number given is not limited by the hardware. Neither
  // exceeds the jobs: 16 cores and 3 frames make 3 workers, --threads 8 with 20 frames makes 8.
  const size_t wanted = o.threads > 0 ? static_cast<size_t>(o.threads) : std::min<size_t>(hardware, 4);
  const size_t workers = std::max<size_t>(1, std::min(wanted, jobs.size()));
  std::atomic<size_t> next{0};
  std::atomic<size_t> converted{0};
  {
    Progress progress(jobs.size(), batch && !o.quiet && diagnostics_is_terminal());
    auto work = [&] {
      // The atomic increment hands each index to exactly one worker; a worker stops at the first
      // index past the end.
      for (size_t i = next++; i < jobs.size(); i = next++) {
        if (convert_frame_guarded(jobs[i], camera, settings, input_ids, progress)) ++converted;
        progress.frame_done();
      }
    };
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread is a worker too; with one worker no thread is
    // started.
    for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    // The threads hold references to locals of this function, so they must end before the block
    // does. After the joins `converted` is final.
    for (std::thread& t : threads) t.join();
  }
  // rmdir removes only an empty folder, so anything left inside keeps it.
  if (made_folder && converted == 0) ::rmdir(o.output.c_str());
  return failed || converted != jobs.size() ? kExitFailed : kExitOk;
}

}  // namespace depthcloud::tool
