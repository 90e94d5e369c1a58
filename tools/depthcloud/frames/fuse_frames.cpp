#include "frames/fuse_frames.h"

#include <exception>
#include <new>
#include <utility>

#include "frames/colour_matching.h"
#include "frames/colour_projection.h"
#include "frames/convert_frame.h"
#include "frames/voxel_grid.h"
#include "geometry/point_buffer.h"
#include "io/pose_reader.h"
#include "system/frame_pool.h"
#include "system/paths.h"

namespace depthcloud::tool {

namespace {

// One frame, converted and moved into the world frame. With a voxel edge,
// each thread keeps one and reuses it (and its buffers) for every frame it
// takes.
struct WorldFrame {
  bool ok = false;
  uint64_t valid = 0;  // valid samples, counted by the grid's pass (with a voxel edge)
  FrameCubes cubes;    // with a voxel edge: the frame's own cubes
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

// Reads the pose and the frame, converts, colours and moves it. Reports its
// error through `reporter`; never throws.
void prepare_frame(const FuseFrame& job, const Camera& camera, const FuseOptions& o, size_t index, FuseSink& sink,
                   Reporter& reporter, WorldFrame& out, FrameFacts& facts) {
  out.ok = false;
  out.valid = 0;
  out.rgb.clear();
  out.coloured.clear();
  try {
    if (!job.frame.colour_error.empty()) return reporter.error(job.frame.input, job.frame.colour_error);
    RigidTransform pose = job.pose;
    std::string error;
    if (job.pose_known) {
      if (!job.pose_error.empty()) return reporter.error(job.frame.input, job.pose_error);
    } else if (!path_exists(job.pose_file)) {
      return reporter.error(job.frame.input, "no pose: " + job.pose_file + " does not exist" + job.pose_hint);
    } else {
      error = read_pose_file(job.pose_file, o.pose_scale, pose);
    }
    float rotation[9];
    float translation[3];
    if (error.empty()) error = world_transform(pose, camera, rotation, translation);
    if (!error.empty()) return reporter.error(job.pose_file, error);
    facts.posed = true;
    facts.pose = pose;
    cv::Mat bgr;
    const PlannedAlignment world{rotation, translation,
                                 "the pose in " + job.pose_file + (camera.align ? " and the extrinsics" : "")};
    if (job.depth.empty()) {
      if (!read_and_convert(job.frame, camera, &world, reporter, out.depth, bgr, out.points)) return;
    } else {
      out.depth = job.depth;
      if (!check_and_convert(job.frame, camera, &world, reporter, out.depth, job.bgr, bgr, out.points)) return;
    }
    facts.shares =
        count_depth_shares(out.depth.ptr<uint16_t>(), static_cast<uint64_t>(out.depth.total()), o.valid_median);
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
    sink.prepared(index, cloud, rotation, translation);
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

void frame_done_quietly(Reporter& reporter, size_t i) {
  try {
    reporter.frame_done(i, "");
  } catch (...) {
  }
}

}  // namespace

ThreadCount fuse_frames(const std::vector<FuseFrame>& frames, const Camera& camera, const FuseOptions& options,
                        MergedCubes* grid, FuseSink& sink, Reporter& reporter, std::vector<FrameFacts>& facts) {
  const auto prepare = [&](size_t i, WorldFrame& frame) {
    facts[i] = FrameFacts{};
    try {
      prepare_frame(frames[i], camera, options, i, sink, reporter, frame, facts[i]);
    } catch (...) {
      frame.ok = false;  // its report ran out of memory: left out unnamed
    }
  };
  if (options.voxel == 0.0) {
    // Frames are merged in input order, so the output is the same for any
    // thread count.
    const auto merge = [&](size_t i, WorldFrame& frame) {
      try {
        if (frame.ok) sink.add(i, view_of(frame));  // the whole frame or none of it
      } catch (const std::exception&) {
        report_quietly(reporter, frames[i].frame.input, "out of memory");
      }
      frame_done_quietly(reporter, i);
    };
    return for_each_frame<WorldFrame>(frames.size(), options.threads, prepare, merge);
  }
  // Each thread merges its own frames, the grid keeping frame order shard by
  // shard.
  struct Worker {
    WorldFrame frame;
    MergeScratch scratch;
  };
  const auto prepare_and_merge = [&](size_t i, Worker& w) {
    prepare(i, w.frame);
    const MergedCubes::Outcome outcome = grid->merge(i, w.frame.ok ? &w.frame.cubes : nullptr, w.scratch);
    if (outcome == MergedCubes::Outcome::merged) {
      sink.merged(i, w.frame.valid);
    } else if (outcome == MergedCubes::Outcome::out_of_memory) {
      report_quietly(reporter, frames[i].frame.input, "out of memory");
    } else if (outcome == MergedCubes::Outcome::too_many_cubes) {
      report_quietly(reporter, frames[i].frame.input, "too many cubes to merge: the grid holds about 4.29e9");
    }
    frame_done_quietly(reporter, i);
  };
  return for_each_frame_with<Worker>(frames.size(), options.threads, prepare_and_merge);
}

}  // namespace depthcloud::tool
