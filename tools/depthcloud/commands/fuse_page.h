// fuse's page and preview: a subsample of the points it writes, chosen as
// the frames stream by the page's rule (page/page_sampler.h), so that both
// are the same for any --threads, and the views' cameras.
#ifndef DEPTHCLOUD_TOOL_FUSE_PAGE_H
#define DEPTHCLOUD_TOOL_FUSE_PAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "frames/preview.h"
#include "geometry/camera.h"
#include "geometry/cloud_view.h"
#include "page/page_cloud.h"
#include "page/page_sampler.h"
#include "system/atomic_file.h"

namespace depthcloud::tool {

// "" or the usage error of --html, --preview and their options with fuse.
std::string fuse_pictures_problem(const CommandLine& o);

// One frame's share, made where the frame is prepared (on any thread).
struct FramePicture {
  std::unique_ptr<page::PageSampler> sample;  // without --voxel: the frame's points offered
  float position[3] = {0, 0, 0};              // where its depth camera stood in the world
  RigidTransform pose;                        // camera-to-world, as applied
  int64_t width = 0, height = 0;
  bool failed = false;  // no memory for the sample
};

class FusePictures {
 public:
  FusePictures(const CommandLine& o, const Camera& camera);
  bool wanted() const { return !html_.empty() || !preview_.empty(); }

  // Creates the files (beside the cloud's, refused where the cloud's would be). "" or the reason, `failed` the file.
  std::string open(const std::vector<FileId>& inputs, std::string& failed);

  // The world points of frame `frame` (its cloud as fuse keeps it) into its
  // share; with --voxel only its camera. Never throws: a failure is kept for finish.
  void prepare(uint32_t frame, const CloudView& world, const float* rotation, const float* translation,
               FramePicture& share) const noexcept;
  // A frame merged into the cloud, in frame order.
  void merged(FramePicture& share) noexcept;
  // With --voxel, cubes first..first+n-1 of the output as written (rgb
  // null: no colour), batch after batch in their order.
  void centroids(const float* points, const uint8_t* rgb, uint64_t n, uint64_t first) noexcept;

  // Writes and finishes the page and the preview. "" or the reason, `failed` the file.
  std::string finish(std::string& failed);
  // The files to publish with the cloud.
  std::vector<AtomicFile*> files();

 private:
  std::string html_, preview_, name_;
  PreviewView view_;
  bool voxel_, coloured_;
  UncolouredPoints uncoloured_;
  uint64_t budget_;
  CameraIntrinsics lens_;
  page::PageSampler sampler_;
  std::vector<float> cameras_;
  bool have_first_ = false, failed_ = false;
  FramePicture first_;
  AtomicFile page_file_, preview_file_;
};

}  // namespace depthcloud::tool

#endif
