#include "commands/convert_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frames/colour_matching.h"
#include "frames/convert_frame.h"
#include "frames/frame_page.h"
#include "frames/frame_settler.h"
#include "inputs/camera_loading.h"
#include "inputs/frame_list.h"
#include "inputs/unit_checks.h"
#include "io/cloud_format.h"
#include "system/diagnostics.h"
#include "system/frame_pool.h"
#include "system/paths.h"
#include "system/reporter.h"
#include "system/worker_threads.h"

namespace depthcloud::tool {

namespace {

// Outputs of one frame spelled differently may still be one file, which one
// of them would silently replace. Returns "" or the usage error.
std::string same_output_problem(const CommandLine& o) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"-o", &o.output}, {"--preview", &o.preview}, {"--registered-depth", &o.registered_depth}};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = i + 1; j < 3; ++j) {
      if (outputs[i].second->empty() || outputs[j].second->empty()) continue;
      if (folder_entry_of(*outputs[i].second) == folder_entry_of(*outputs[j].second)) {
        return std::string(outputs[i].first) + " and " + outputs[j].first + " name the same file " + *outputs[i].second;
      }
    }
  }
  return "";
}

// Format, ASCII, invalid points and preview from the options and the output
// name. Returns "" or the usage error.
std::string choose_settings(const CommandLine& o, bool batch, Settings& settings) {
  settings.ascii = o.ascii;
  settings.summaries = !o.quiet;
  if (batch) {
    // "-o two.ply" with two inputs would make a folder of that name.
    CloudFormat named = CloudFormat::ply;
    if (cloud_format_of_extension(extension_of(o.output), named) && !is_directory(o.output)) {
      return "with several inputs -o names a folder, and " + o.output +
             " looks like a cloud file (create the folder first to use that name)";
    }
    settings.format = o.format.value_or(CloudFormat::ply);
    if (!o.preview.empty()) return "--preview takes a single input frame";
    if (!o.registered_depth.empty()) return "--registered-depth takes a single input frame";
    if (!o.html.empty()) return "--html takes a single input frame";
    if (!o.colour.empty() && !is_directory(o.colour)) {
      return "with several inputs --color names a folder of colour images, and " + o.colour + " is not one";
    }
  } else {
    if (!cloud_format_of_extension(extension_of(o.output), settings.format)) {
      return "the output " + o.output + " must end in .ply or .pcd";
    }
    if (o.format && *o.format != settings.format) return "--format contradicts the output's extension";
  }
  settings.invalid = o.invalid.value_or(settings.format == CloudFormat::ply ? InvalidPoints::drop : InvalidPoints::nan);
  if (settings.format == CloudFormat::pcd && settings.invalid == InvalidPoints::drop) {
    return "--invalid drop is not possible for PCD, which stays organized (use nan or keep)";
  }
  if (!o.preview.empty() && extension_of(o.preview) != ".png") return "the preview " + o.preview + " must end in .png";
  if (!o.html.empty() && !is_page_name(o.html)) return "the page " + o.html + " must end in .html or .htm";
  if (!o.registered_depth.empty() && extension_of(o.registered_depth) != ".png") {
    return "the registered depth " + o.registered_depth + " must end in .png";
  }
  const std::string clash = same_output_problem(o);
  if (!clash.empty()) return clash;
  settings.uncoloured = o.uncoloured.value_or(UncolouredPoints::keep);
  if (settings.format == CloudFormat::pcd && settings.uncoloured == UncolouredPoints::drop) {
    return o.uncoloured_option + " drop is not possible for PCD, which stays organized (use keep)";
  }
  settings.registered_depth = o.registered_depth;
  settings.preview = o.preview;
  settings.preview_view = o.preview_view.value_or(PreviewView::oblique);
  settings.html = o.html;
  settings.html_points = page_budget(o.html_points);
  return "";
}

// Every file the run reads, so that no output replaces one of them.
std::vector<FileId> input_ids(const CommandLine& o, const std::vector<std::string>& frames) {
  std::vector<const std::string*> files = {&o.intrinsics_file, &o.extrinsics_file, &o.colour_intrinsics_file};
  for (const std::string& frame : frames) files.push_back(&frame);
  std::vector<FileId> ids;
  note_inputs(files, ids);
  return ids;
}

// One job per frame, writing <folder>/<stem>.<ext>, the stem without the
// .depth/_depth that pairing ignores too; a second frame with the same stem
// (a.depth.png and a.png) is refused rather than overwriting the first one's
// cloud.
std::vector<FrameJob> plan_folder_jobs(const std::vector<std::string>& frames, const std::string& folder,
                                       CloudFormat format) {
  const std::string ext = extension_of_format(format);
  std::map<FolderEntry, std::string> first_writer;
  std::vector<FrameJob> jobs;
  for (const std::string& frame : frames) {
    FrameJob job{frame, join_path(folder, pairing_stem(frame, true) + ext), "", "", ""};
    const auto seen = first_writer.emplace(folder_entry_of(job.output), frame);
    if (!seen.second) job.conflict = seen.first->second;
    jobs.push_back(job);
  }
  return jobs;
}

// Runs the jobs on up to `threads` threads, each frame's shares of the
// window into `shares` and 1 into `done` for each frame converted (with
// `kept`, the error and warning lines are kept there); returns how many converted.
size_t run_jobs(const std::vector<FrameJob>& jobs, const Camera& camera, const Settings& settings,
                const std::vector<FileId>& inputs, size_t threads, bool progress_bar, std::vector<DepthShares>& shares,
                std::vector<uint8_t>& done, KeptLines* kept) {
  std::atomic<size_t> converted{0};
  ThreadCount count;
  done.assign(jobs.size(), 0);
  {
    Reporter reporter(jobs.size(), progress_bar, kept);
    std::vector<std::string> summaries(jobs.size());
    // Each frame places its own files: nothing to publish in order, and the
    // reporter puts the summary lines in input order. The workers write the
    // files and the settler syncs and places them, so that no worker waits
    // on the disk; the settler's frames are all placed before it is gone.
    // One frame has nothing to overlap its syncs with: no thread for it. At
    // most 32 frames wait, whose three files each hold a descriptor: with 256
    // workers' own, that stays under the usual limit of 1024 open files.
    const size_t settling = jobs.size() > 1 ? std::min<size_t>(threads, 32) : 0;
    FrameSettler settler(settling, [&](size_t i, WrittenFrame& frame) {
      bool settled = false;
      try {
        settled = settle_frame(frame, reporter);
      } catch (...) {
        // Only a report that itself ran out of memory lands here: the frame
        // counts as not written, and its files go with `frame`.
      }
      if (settled) {
        done[i] = 1;
        ++converted;
      } else {
        summaries[i].clear();
      }
      try {
        reporter.frame_done(i, summaries[i]);
      } catch (...) {
      }
    });
    count = for_each_frame(jobs.size(), threads, [&](size_t i) {
      std::unique_ptr<WrittenFrame> written;
      bool ok = false;
      try {
        ok = write_frame(jobs[i], camera, settings, inputs, reporter, summaries[i], shares[i], written);
      } catch (...) {
        // write_frame reports its own failures; only a report that itself
        // ran out of memory lands here, and the run goes on without that line.
      }
      if (ok && written) {
        settler.hand_over(i, std::move(written));
        return;
      }
      summaries[i].clear();
      try {
        reporter.frame_done(i, summaries[i]);
      } catch (...) {
      }
    });
  }
  warn_of_missing_threads(count);
  return converted;
}

}  // namespace

namespace {

// Everything after the command line and the cameras: the frames, their
// jobs and colour images, the run and its warnings. With `outcome`, the
// errors of the frames and of the colour folder are kept there and the
// written clouds listed, instead of printed.
int convert_frames(const CommandLine& o, bool batch, const Settings& settings, const Camera& camera,
                   ConvertOutcome* outcome) {
  std::vector<std::string>* errors = outcome != nullptr ? &outcome->errors : nullptr;
  KeptLines kept;
  const auto file_error = [errors](const std::string& file, const std::string& reason) {
    if (errors == nullptr) return report_file_error(file, reason);
    errors->push_back(file + ": " + reason);
    return kExitFailed;
  };
  std::vector<std::string> frames;
  bool failed = !gather_frames(o.inputs, frames);
  if (frames.empty()) return kExitFailed;
  const std::vector<FileId> inputs = input_ids(o, frames);

  bool made_folder = false;
  std::vector<FrameJob> jobs;
  if (batch) {
    if (!is_directory(o.output)) {
      if (path_exists(o.output)) return file_error(o.output, "not a folder, cannot hold several outputs");
      if (::mkdir(o.output.c_str(), 0777) != 0) {
        return file_error(o.output, std::string("cannot create the output folder: ") + std::strerror(errno));
      }
      made_folder = true;
    }
    jobs = plan_folder_jobs(frames, o.output, settings.format);
  } else {
    jobs.push_back(FrameJob{frames.front(), o.output, "", "", ""});
  }
  std::vector<FileId> read_ids = inputs;
  if (!o.colour.empty()) {
    const std::string error = match_colour_images(o.colour, jobs);
    if (!error.empty()) {
      if (made_folder) ::rmdir(o.output.c_str());
      return file_error(o.colour, error);
    }
    for (const FrameJob& job : jobs) {
      FileId id;
      if (!job.colour.empty() && file_id_of(job.colour, id)) read_ids.push_back(id);
    }
  }

  const size_t threads = thread_count(o.threads);
  Settings run_settings = settings;
  run_settings.valid_median = extrinsics_are_checked(o, camera);
  std::vector<DepthShares> shares(jobs.size());
  std::vector<uint8_t> done;
  const bool bar = outcome == nullptr && batch && !o.quiet && diagnostics_is_terminal();
  const size_t converted =
      run_jobs(jobs, camera, run_settings, read_ids, threads, bar, shares, done, outcome != nullptr ? &kept : nullptr);
  if (outcome != nullptr) {
    for (const auto& [file, reason] : kept.errors) outcome->errors.push_back(file + ": " + reason);
    for (const auto& [file, text] : kept.warnings) outcome->warnings.push_back(file + ": " + text);
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (done[i] != 0) outcome->written.push_back(jobs[i].output);
    }
  }
  warn_of_depth_window(shares, frames);
  warn_of_tiny_extrinsics(o, camera, median_depth(shares));
  // A folder made for nothing would be a leftover of a failed run.
  if (made_folder && converted == 0) ::rmdir(o.output.c_str());
  return failed || converted != jobs.size() ? kExitFailed : kExitOk;
}

}  // namespace

int run_convert(const CommandLine& o) {
  // The command line first, then the camera files, then the frames.
  bool batch = o.inputs.size() > 1 || is_directory(o.output);
  for (const std::string& input : o.inputs) batch = batch || is_directory(input);
  Settings settings;
  const std::string usage = choose_settings(o, batch, settings);
  if (!usage.empty()) return report_usage_error(usage, "convert");
  Camera camera;
  if (!load_camera(o, camera)) return kExitFailed;
  return convert_frames(o, batch, settings, camera, nullptr);
}

int run_convert_into_folder(const CommandLine& o, const Camera& camera, ConvertOutcome& outcome) {
  Settings settings;
  const std::string usage = choose_settings(o, true, settings);
  if (!usage.empty()) {
    outcome.errors.push_back(usage);
    return kExitUsage;
  }
  return convert_frames(o, true, settings, camera, &outcome);
}

}  // namespace depthcloud::tool
