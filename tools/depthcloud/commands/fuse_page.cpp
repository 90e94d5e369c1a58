/*
 * Collects, while fuse merges posed frames, a sample of the output points held to a budget and one
 * camera position per frame, then turns them into an HTML page, a PNG preview or both. Without
 * --voxel, prepare samples a frame's points into that frame's own share, and merged folds the
 * shares one by one into the common sampler. With --voxel the shares bring only size and pose, and
 * centroids feeds the sampler instead. Errors met on the way are kept in a flag until finish,
 * which has to come after the last frame or batch.
 */
#include "commands/fuse_page.h"

#include <exception>
#include <new>
#include <utility>

#include "frames/frame_page.h"
#include "page/page_writer.h"
#include "system/paths.h"

namespace depthcloud::tool {

std::string fuse_pictures_problem(const CommandLine& o) {
  if (!o.preview.empty() && extension_of(o.preview) != ".png") return "the preview " + o.preview + " must end in .png";
  if (!o.html.empty() && !is_page_name(o.html)) return "the page " + o.html + " must end in .html or .htm";
  // Their extensions (.ply or .pcd, .png, .html) keep them apart from each other.
  return "";
}

// sampler_ is built from budget_ and coloured_, so both must stay declared before it in the class:
// members are initialised in declaration order, whatever the order of this list.
FusePictures::FusePictures(const CommandLine& o, const Camera& camera)
    : html_(o.html),
      preview_(o.preview),
      name_(base_name(o.output)),
      view_(o.preview_view.value_or(PreviewView::top)),
      voxel_(o.voxel != 0.0),
      coloured_(!o.colour.empty()),
      uncoloured_(o.uncoloured.value_or(UncolouredPoints::keep)),
      budget_(page_budget(o.html_points)),
      lens_(camera.depth.matrix),
      sampler_(budget_, coloured_) {}

std::string FusePictures::open(const std::vector<FileId>& inputs, std::string& failed) {
  for (const auto& [path, file] : {std::pair{&html_, &page_file_}, std::pair{&preview_, &preview_file_}}) {
    if (path->empty()) continue;
    const std::string error = file->open(*path, inputs);
    if (!error.empty()) {
      failed = *path;
      return error;
    }
  }
  return "";
}

// Writes only to `share` and leaves the members alone, so several frames can be prepared at once.
void FusePictures::prepare(uint32_t frame, const CloudView& world, const float* rotation, const float* translation,
                           FramePicture& share) const noexcept {
  for (int i = 0; i < 9; ++i) share.pose.rotation[i] = rotation[i];
  // A camera-to-world pose sends the camera's origin to its translation, so the translation is
  // also the place where the camera stood.
  for (int i = 0; i < 3; ++i) share.pose.translation[i] = share.position[i] = translation[i];
  share.width = world.width;
  share.height = world.height;
  if (voxel_ || !wanted()) return;  // the page shows the cubes, known at the end
  try {
    share.sample = std::make_unique<page::PageSampler>(budget_, coloured_);
  } catch (const std::bad_alloc&) {
    share.failed = true;
    return;
  }
  offer_frame_points(world, frame, uncoloured_, *share.sample);
}

// cameras_ grows in the order of the calls and first_ keeps the first share seen, so calling this
// out of frame order would change both pictures. The share's sample is freed at once rather than
// held until the end of the run.
void FusePictures::merged(FramePicture& share) noexcept {
  if (!wanted()) return;
  failed_ = failed_ || share.failed;
  if (share.sample) sampler_.merge(std::move(*share.sample));
  share.sample.reset();
  try {
    cameras_.insert(cameras_.end(), share.position, share.position + 3);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
  if (!have_first_) {
    first_.pose = share.pose;
    first_.width = share.width;
    first_.height = share.height;
    have_first_ = true;
  }
}

void FusePictures::centroids(const float* points, const uint8_t* rgb, uint64_t n, uint64_t first) noexcept {
  if (!wanted()) return;
  const bool with_rgb = coloured_ && rgb != nullptr;
  for (uint64_t k = 0; k < n; ++k) {
    // Cube i of the output, known by its place: (i / 2^32, i mod 2^32).
    const uint64_t i = first + k;
    // `first` counts on over the batches, so a key depends on the cube's place in the output and
    // not on the batch size: cube 7 has key (0, 7), cube 4294967301 has key (1, 5).
    sampler_.offer(static_cast<uint32_t>(i >> 32), static_cast<uint32_t>(i), points + 3 * k,
                   with_rgb ? rgb + 3 * k : nullptr);
  }
}

std::string FusePictures::finish(std::string& failed) {
  if (!wanted()) return "";
  // Errors in the sample, which both pictures share, are put down to the page when there is one;
  // `failed` moves to the preview once its own work begins.
  failed = !html_.empty() ? html_ : preview_;
  try {
    if (failed_) return "out of memory for the page's points";
    page::PageCloud page;
    std::string error = sampler_.fill(page);
    if (!error.empty()) return error;
    page.name = name_;
    page.cameras = cameras_;
    if (!html_.empty()) {
      error = page::write_cloud_page(page_file_.stream(), page);
      if (error.empty()) error = page_file_.finish();
      if (!error.empty()) return error;
    }
    if (!preview_.empty()) {
      failed = preview_;
      // The sample as an unorganized cloud: every point valid, each with the
      // colour the cloud file gives it.
      CloudView cloud;
      // xyz is flat, three floats a point. The view only points into `page` and `coloured`, so
      // both must live until preview_png returns.
      cloud.width = static_cast<int64_t>(page.xyz.size() / 3);
      cloud.height = 1;
      cloud.points = page.xyz.data();
      const std::vector<uint8_t> coloured(page.rgb.empty() ? 0 : page.xyz.size() / 3, 1);
      if (!page.rgb.empty()) {
        cloud.rgb = page.rgb.data();
        cloud.coloured = coloured.data();
      }
      const PreviewCamera first{lens_.fx, lens_.cx, lens_.fy, lens_.cy, first_.width, first_.height, first_.pose};
      std::vector<uint8_t> png;
      const std::string problem = preview_png(cloud, name_, view_, &first, page.source_points, png);
      if (!problem.empty()) return problem;
      if (std::fwrite(png.data(), 1, png.size(), preview_file_.stream()) != png.size()) {
        return "cannot write the preview";
      }
      error = preview_file_.finish();
      if (!error.empty()) return error;
    }
    return "";
  } catch (const std::bad_alloc&) {
    return "out of memory for the page and the preview";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::vector<AtomicFile*> FusePictures::files() {
  std::vector<AtomicFile*> files;
  if (!html_.empty()) files.push_back(&page_file_);
  if (!preview_.empty()) files.push_back(&preview_file_);
  return files;
}

}  // namespace depthcloud::tool
