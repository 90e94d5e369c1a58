// fuse's road for a whole run of frames: each frame read (or taken from
// memory), converted, coloured, moved into the world frame by its pose, and
// merged, frames in input order or, with a voxel edge, into cubes; the same
// for any thread count. The command and the Python module both call it; what
// happens to the merged points (a file, arrays) is the caller's FuseSink.
#ifndef DEPTHCLOUD_TOOL_FUSE_FRAMES_H
#define DEPTHCLOUD_TOOL_FUSE_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "frames/depth_shares.h"
#include "frames/frame_job.h"
#include "frames/voxel_merge.h"
#include "geometry/camera.h"
#include "geometry/cloud_view.h"
#include "geometry/rigid_transform.h"
#include "io/cloud_format.h"
#include "system/reporter.h"
#include "system/worker_threads.h"

namespace depthcloud::tool {

// One frame of a fuse and where its pose comes from.
struct FuseFrame {
  FrameJob frame;  // the depth file (or the name a frame in memory goes by) and its colour image's
  // Non-empty: the frame in memory (CV_16UC1, continuous) instead of frame.input's file, and its colour
  // image (CV_8UC3, B G R) instead of frame.colour's. Shared, never copied.
  cv::Mat depth;
  cv::Mat bgr;
  std::string pose_file;    // the pose's file, read in the frame's turn; or the name a known pose goes by
  std::string pose_hint;    // said after "no pose: POSE_FILE does not exist" (", nor STEM.txt")
  bool pose_known = false;  // the pose is `pose` (a trajectory's, or given), unless pose_error says why not
  RigidTransform pose;
  std::string pose_error;
};

struct FuseOptions {
  double voxel = 0.0;       // the cubes' edge; 0: the frames' points in order
  double pose_scale = 1.0;  // multiplies the translation of pose files
  UncolouredPoints uncoloured = UncolouredPoints::keep;
  size_t threads = 1;
  bool valid_median = true;  // each frame's median valid depth, for the unit warnings
};

// What the run's warnings need of a frame: its pose (once read) and its
// samples against the window.
struct FrameFacts {
  bool posed = false;
  RigidTransform pose;
  DepthShares shares;
};

// Where the merged frames go.
class FuseSink {
 public:
  virtual ~FuseSink() = default;
  // Frame i in the world frame (points, samples, colours), on the frame's
  // thread, with the float transform it took. Must not throw.
  virtual void prepared(size_t i, const CloudView& world, const float* rotation, const float* translation) = 0;
  // Without a voxel edge: frame i's world cloud, frames in input order (the
  // prepared ones only); its valid points, with UncolouredPoints::drop the
  // coloured ones only, are the output. May throw std::exception: the frame
  // is then reported out of memory.
  virtual void add(size_t i, const CloudView& world) = 0;
  // With a voxel edge: frame i merged into the grid, whole, with `valid`
  // valid samples; from any thread. Must not throw.
  virtual void merged(size_t i, uint64_t valid) = 0;
};

// Fuses `frames` on up to options.threads threads: a frame that cannot be
// used is reported through `reporter` and left out. With options.voxel,
// `grid` (made for frames.size() frames, with colour when they have it)
// receives the cubes; its centroids are the output. `facts` gets one entry
// per frame. Never throws.
ThreadCount fuse_frames(const std::vector<FuseFrame>& frames, const Camera& camera, const FuseOptions& options,
                        MergedCubes* grid, FuseSink& sink, Reporter& reporter, std::vector<FrameFacts>& facts);

}  // namespace depthcloud::tool

#endif
