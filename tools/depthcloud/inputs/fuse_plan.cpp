/*
 * Builds the job list of a fuse in stages and, once the frames have been converted, judges whether
 * their units look plausible. plan_fuse gathers the frames, gives each a pose file, then lets a
 * trajectory replace those poses and --color add images. The stages share one frame order, so
 * index i means the same frame in jobs, the colour jobs and the later facts. warn_of_fuse_units
 * reads those facts and passes them to the unit checks.
 */
#include "inputs/fuse_plan.h"

#include <cstdio>
#include <string>

#include "frames/colour_matching.h"
#include "inputs/frame_list.h"
#include "inputs/unit_checks.h"
#include "io/trajectory_reader.h"
#include "system/paths.h"
#include "system/reporter.h"

namespace depthcloud::tool {

namespace {

// What the run's warnings need of a frame: its pose's |t| (-1 unposed).
double pose_length(const FrameFacts& facts) { return facts.posed ? translation_length(facts.pose) : -1.0; }

std::vector<FuseFrame> plan_jobs(const CommandLine& o, const std::vector<std::string>& frames) {
  std::vector<FuseFrame> jobs;
  for (const std::string& frame : frames) {
    const std::string stem = pairing_stem(frame, true);
    FuseFrame job;
    job.frame = FrameJob{frame, "", "", "", ""};
    if (!o.poses.empty()) job.pose_hint = ", nor " + stem + ".txt";
    job.pose_file = o.poses.empty() ? sibling_path(frame, stem + ".pose.txt") : join_path(o.poses, stem + ".pose.txt");
    // Both names are tried only inside --poses. When neither file exists the job keeps
    // STEM.pose.txt, and pose_hint holds the other name tried.
    if (!o.poses.empty() && !path_exists(job.pose_file) && path_exists(join_path(o.poses, stem + ".txt"))) {
      job.pose_file = join_path(o.poses, stem + ".txt");
    }
    jobs.push_back(job);
  }
  return jobs;
}

// Each frame's pose from the trajectory, by the timestamp its name holds.
void match_trajectory(const CommandLine& o, const std::vector<TimedPose>& poses, std::vector<FuseFrame>& jobs) {
  for (FuseFrame& job : jobs) {
    // Set for a frame without a match as well: pose_error then carries the reason instead of a
    // pose. The pose file becomes the trajectory, which a warning about short poses then names.
    job.pose_known = true;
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

bool plan_fuse(const CommandLine& o, std::vector<FuseFrame>& jobs, bool& listed_all) {
  jobs.clear();
  if (!o.poses.empty() && !is_directory(o.poses)) {
    report_file_error(o.poses, path_exists(o.poses) ? "not a folder (--poses names the folder of the poses)"
                                                    : "no such folder (--poses)");
    return false;
  }
  warn_of_small_voxel(o.voxel);

  std::vector<std::string> frames;
  listed_all = gather_frames(o.inputs, frames);
  if (frames.empty()) return false;
  jobs = plan_jobs(o, frames);
  if (!o.trajectory.empty()) {
    std::vector<TimedPose> poses;
    const std::string error = read_trajectory_file(o.trajectory, o.pose_scale, poses);
    if (!error.empty()) {
      report_file_error(o.trajectory, error);
      return false;
    }
    match_trajectory(o, poses, jobs);
  }
  if (!o.colour.empty()) {
    std::vector<FrameJob> colour_jobs;
    // The matcher works on plain frame jobs, so they are copied out and, only after it succeeds,
    // put back by the same index.
    for (const FuseFrame& job : jobs) colour_jobs.push_back(job.frame);
    const std::string error = match_colour_images(o.colour, colour_jobs);
    if (!error.empty()) {
      report_file_error(o.colour, error);
      return false;
    }
    for (size_t i = 0; i < jobs.size(); ++i) jobs[i].frame = colour_jobs[i];
  }
  return true;
}

bool fuse_translations_are_checked(const CommandLine& o, const Camera& camera) noexcept {
  return !o.pose_scale_given || extrinsics_are_checked(o, camera);
}

void warn_of_fuse_units(const CommandLine& o, const Camera& camera, const std::vector<FuseFrame>& jobs,
                        const std::vector<FrameFacts>& facts) noexcept {
  std::vector<DepthShares> shares;
  std::vector<std::string> frames;
  // Needs one entry in facts for each job. Copying can run out of memory, which must not escape a
  // noexcept function.
  try {
    for (size_t i = 0; i < jobs.size(); ++i) {
      shares.push_back(facts[i].shares);
      frames.push_back(jobs[i].frame.input);
    }
  } catch (...) {
    return;
  }
  // jobs.size() stands for no posed frame yet; unposed frames have length -1 and are passed over,
  // and among equal lengths the first stays.
  size_t longest = jobs.size();
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (pose_length(facts[i]) >= 0.0 &&
        (longest == jobs.size() || pose_length(facts[i]) > pose_length(facts[longest]))) {
      longest = i;
    }
  }
  warn_of_depth_window(shares, frames);
  const double depth = median_depth(shares);
  if (!o.pose_scale_given && longest != jobs.size() && translation_looks_tiny(pose_length(facts[longest]), depth)) {
    warn_of_tiny_poses(jobs[longest].pose_file, pose_length(facts[longest]), depth);
  }
  warn_of_tiny_extrinsics(o, camera, depth);
}

}  // namespace depthcloud::tool
