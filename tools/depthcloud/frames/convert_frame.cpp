#include "frames/convert_frame.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>

#include "frames/colour_projection.h"
#include "frames/frame_page.h"
#include "frames/preview.h"
#include "geometry/finite_cloud.h"
#include "io/cloud_writers.h"
#include "io/colour_reader.h"
#include "io/depth_reader.h"
#include "io/opencv_codecs.h"
#include "page/page_writer.h"
#include "system/atomic_file.h"
#include "system/paths.h"

namespace depthcloud::tool {

std::string bounds_text(const float* lo, const float* hi) {
  char text[320];  // six coordinates of up to 42 characters each (-FLT_MAX in %.1f)
  std::snprintf(text, sizeof text, "bounds x %.1f..%.1f y %.1f..%.1f z %.1f..%.1f mm", static_cast<double>(lo[0]),
                static_cast<double>(hi[0]), static_cast<double>(lo[1]), static_cast<double>(hi[1]),
                static_cast<double>(lo[2]), static_cast<double>(hi[2]));
  return text;
}

namespace {

std::string bounds_of(const CloudTally& tally) {
  if (tally.valid == 0) return "no bounds (no valid pixel)";
  return bounds_text(tally.lo, tally.hi);
}

// With --invalid keep the invalid points are written too ((0,0,0), or T
// after alignment), and the bounds take them in; the writer's tally bounds
// the valid points alone.
std::string bounds_written(const CloudView& cloud, InvalidPoints invalid, const CloudTally& tally) {
  if (invalid != InvalidPoints::keep) return bounds_of(tally);
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  if (n == 0) return "no bounds (no valid pixel)";
  CloudTally all;
  for (uint64_t i = 0; i < n; ++i) all.include(cloud.points + 3 * i);
  return bounds_text(all.lo, all.hi);
}

// A camera file of another camera (a colour camera's, say) fits no frame of
// this one; its principal point usually gives it away.
void warn_if_principal_point_outside(const Camera& camera, int width, int height, Reporter& reporter) {
  const double cx = camera.depth.matrix.cx;
  const double cy = camera.depth.matrix.cy;
  if (cx >= 0.0 && cx <= width && cy >= 0.0 && cy <= height) return;
  char text[200];
  std::snprintf(text, sizeof text, "the principal point (%g, %g) lies outside the %dx%d frame: is it this camera's?",
                cx, cy, width, height);
  reporter.warn_once(camera.file.empty() ? "--cx/--cy" : camera.file, text);
}

// The colour image must fit its camera: the colour camera file's size when it
// gives one, else (the depth camera's intrinsics) the depth frame's size.
std::string colour_size_problem(const Camera& camera, const cv::Mat& bgr, const cv::Mat& depth,
                                const std::string& depth_file) {
  const std::string image = std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows);
  if (!camera.colour_file.empty()) {
    if (camera.colour.image_width == 0 ||
        (bgr.cols == camera.colour.image_width && bgr.rows == camera.colour.image_height))
      return "";
    return "wrong size for the camera file: the image is " + image + ", " + camera.colour_file + " is for " +
           std::to_string(camera.colour.image_width) + "x" + std::to_string(camera.colour.image_height);
  }
  if (bgr.cols == depth.cols && bgr.rows == depth.rows) return "";
  return "the image is " + image + " but the depth frame " + depth_file + " is " + std::to_string(depth.cols) + "x" +
         std::to_string(depth.rows) + ": give --color-intrinsics for a colour camera of its own";
}

// The registered depth's size: the colour image's, else the colour camera
// file's, else (the depth camera's intrinsics) the depth frame's.
cv::Size registered_size(const Camera& camera, const cv::Mat& bgr, const cv::Mat& depth) {
  if (!bgr.empty()) return bgr.size();
  if (!camera.colour_file.empty()) return {camera.colour.image_width, camera.colour.image_height};
  return depth.size();
}

}  // namespace

bool read_and_convert(const FrameJob& job, const Camera& camera, const PlannedAlignment* alignment, Reporter& reporter,
                      cv::Mat& depth, cv::Mat& bgr, PointBuffer& points) {
  std::string error = read_depth_file(job.input, depth);
  if (!error.empty()) {
    reporter.error(job.input, error);
    return false;
  }
  return check_and_convert(job, camera, alignment, reporter, depth, cv::Mat(), bgr, points);
}

bool check_and_convert(const FrameJob& job, const Camera& camera, const PlannedAlignment* alignment, Reporter& reporter,
                       const cv::Mat& depth, const cv::Mat& bgr_given, cv::Mat& bgr, PointBuffer& points) {
  if (camera.depth.image_width != 0 && camera.depth.image_height != 0 &&
      (depth.cols != camera.depth.image_width || depth.rows != camera.depth.image_height)) {
    reporter.error(job.input, "wrong size for the camera file: the frame is " + std::to_string(depth.cols) + "x" +
                                  std::to_string(depth.rows) + ", " + camera.file + " is for " +
                                  std::to_string(camera.depth.image_width) + "x" +
                                  std::to_string(camera.depth.image_height));
    return false;
  }
  const CameraIntrinsics& k = camera.depth.matrix;
  std::string error = cloud_range_problem(k.fx, k.cx, k.fy, k.cy, depth.cols, depth.rows);
  if (error.empty() && alignment != nullptr) {
    error = aligned_range_problem(alignment->rotation, alignment->translation,
                                  cloud_reach(k.fx, k.cx, k.fy, k.cy, depth.cols, depth.rows), alignment->name);
  }
  if (!error.empty()) {
    reporter.error(job.input, error);
    return false;
  }
  if (!bgr_given.empty() || !job.colour.empty()) {
    if (!bgr_given.empty()) {
      bgr = bgr_given;
    } else {
      error = read_colour_file(job.colour, bgr);
    }
    if (error.empty()) error = colour_size_problem(camera, bgr, depth, job.input);
    if (!error.empty()) {
      reporter.error(job.colour, error);
      return false;
    }
  }
  warn_if_principal_point_outside(camera, depth.cols, depth.rows, reporter);
  // Not zeroed: a conversion that succeeds writes every point, and one that
  // fails leaves nothing behind for anyone to read.
  points.resize(static_cast<size_t>(depth.total()) * 3u);
  const DepthImage image{depth.cols, depth.rows, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, depth.data};
  const int32_t status = CvtDepthImg2PCLData(&image, &camera.depth.matrix, points.data());
  if (status != DEPTHCLOUD_STATUS_OK) {
    points = PointBuffer();
    reporter.error(job.input, "conversion failed (status " + std::to_string(status) + ")");
    return false;
  }
  return true;
}

namespace {

// An output beside the cloud (preview, registered depth), encoded first and
// published together with the cloud.
struct SideFile {
  const std::string* path = nullptr;
  std::vector<uint8_t> png;
};

// Writes one frame's files; reports its error or sets its summary. True on success.
bool write_frame_unguarded(const FrameJob& job, const Camera& camera, const Settings& settings,
                           const std::vector<FileId>& inputs, Reporter& reporter, std::string& summary,
                           DepthShares& shares, std::unique_ptr<WrittenFrame>& written) {
  if (!job.conflict.empty()) {
    reporter.error(job.input, "writes the same output as " + job.conflict + ", skipped");
    return false;
  }
  if (!job.colour_error.empty()) {
    reporter.error(job.input, job.colour_error);
    return false;
  }
  cv::Mat depth;
  cv::Mat bgr;
  PointBuffer points;
  const PlannedAlignment extrinsics{camera.extrinsics.rotation, camera.extrinsics.translation, "the extrinsics"};
  if (!read_and_convert(job, camera, camera.align ? &extrinsics : nullptr, reporter, depth, bgr, points)) return false;
  shares = count_depth_shares(depth.ptr<uint16_t>(), static_cast<uint64_t>(depth.total()), settings.valid_median);
  if (camera.align) {
    DualCameraDataAlign(depth.cols, depth.rows, camera.extrinsics.rotation, camera.extrinsics.translation,
                        points.data());
  }
  CloudView cloud;
  cloud.width = depth.cols;
  cloud.height = depth.rows;
  cloud.points = points.data();
  cloud.samples = depth.ptr<uint16_t>();
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> coloured;
  uint64_t uncoloured = 0;
  if (!bgr.empty()) {
    uncoloured = colour_points(cloud, bgr, camera.colour.matrix, rgb, coloured);
    cloud.rgb = rgb.data();
    cloud.coloured = coloured.data();
  }

  SideFile sides[3];
  sides[0].path = &settings.preview;
  sides[1].path = &settings.registered_depth;
  sides[2].path = &settings.html;
  if (!settings.preview.empty()) {
    // The camera view: the depth camera's pinhole, where it stood relative
    // to the cloud (moved by the extrinsics or not).
    PreviewCamera seen_by;
    const CameraIntrinsics& k = camera.depth.matrix;
    seen_by = {k.fx, k.cx, k.fy, k.cy, depth.cols, depth.rows, {}};
    if (camera.align) seen_by.pose = camera.extrinsics.exact;
    const std::string problem =
        preview_png(cloud, base_name(job.input), settings.preview_view, &seen_by, 0, sides[0].png);
    if (!problem.empty()) {
      reporter.error(settings.preview, problem);
      return false;
    }
  }
  if (!settings.registered_depth.empty()) {
    const cv::Size size = registered_size(camera, bgr, depth);
    const cv::Mat registered = register_depth(cloud, camera.colour.matrix, size.width, size.height);
    const std::string problem = encode_png(registered, sides[1].png, "registered depth");
    if (!problem.empty()) {
      reporter.error(settings.registered_depth, problem);
      return false;
    }
  }

  page::PageCloud page;
  if (!settings.html.empty()) {
    // The page starts in the camera the cloud is in: the depth camera's, or
    // the second camera's once the extrinsics moved it there.
    const CameraIntrinsics& k = camera.align ? camera.colour.matrix : camera.depth.matrix;
    const cv::Size size = camera.align ? registered_size(camera, bgr, depth) : depth.size();
    const page::PageIntrinsics start{k.fx, k.fy, k.cx, k.cy, size.width, size.height};
    const std::string failure =
        frame_page_cloud(cloud, base_name(job.input), start, settings.html_points, settings.uncoloured, page);
    if (!failure.empty()) {
      reporter.error(settings.html, failure);
      return false;
    }
  }

  // Every file is created before any is written, all are finished before
  // any is published, and they are published together: one that cannot be
  // written or put in place leaves none of them behind and the previous
  // ones, if any, as they were.
  written = std::make_unique<WrittenFrame>();
  AtomicFile& out = written->files[0];
  AtomicFile* side_file[3] = {nullptr, nullptr, nullptr};
  const std::string* path[4] = {&job.output};
  written->count = 1;
  for (size_t k = 0; k < 3; ++k) {
    if (sides[k].path->empty()) continue;
    path[written->count] = sides[k].path;
    side_file[k] = &written->files[written->count++];
  }
  for (size_t k = 0; k < written->count; ++k) {
    const std::string failure = written->files[k].open(*path[k], inputs);
    if (!failure.empty()) {
      reporter.error(*path[k], failure);
      return false;
    }
  }
  // The writer's pass counts the valid points and bounds them for the
  // summary; with uncoloured points dropped it does not see them all.
  CloudTally tally;
  const uint64_t written_points =
      write_cloud(out.stream(), cloud, settings.format, settings.ascii, settings.invalid, settings.uncoloured, &tally);
  if (settings.summaries && cloud.rgb != nullptr && settings.uncoloured == UncolouredPoints::drop) {
    tally = tally_of(cloud);
  }
  for (size_t k = 0; k < 2; ++k) {
    if (side_file[k] != nullptr) std::fwrite(sides[k].png.data(), 1, sides[k].png.size(), side_file[k]->stream());
  }
  if (side_file[2] != nullptr) {
    const std::string failure = page::write_cloud_page(side_file[2]->stream(), page);
    if (!failure.empty()) {
      reporter.error(settings.html, failure);
      return false;
    }
  }
  for (size_t k = 0; k < written->count; ++k) {
    const std::string failure = written->files[k].flush();
    if (!failure.empty()) {
      reporter.error(written->files[k].target(), failure);
      return false;
    }
  }

  if (settings.summaries) {
    const uint64_t valid = tally.valid;
    const std::string bounds = bounds_written(cloud, settings.invalid, tally);
    char line[128];
    std::snprintf(line, sizeof line, ": %llu points written, %.1f%% of %llu pixels valid, ",
                  static_cast<unsigned long long>(written_points),
                  100.0 * static_cast<double>(valid) / static_cast<double>(depth.total()),
                  static_cast<unsigned long long>(depth.total()));
    summary = job.output + line;
    if (!bgr.empty()) summary += std::to_string(uncoloured) + " valid points uncoloured, ";
    summary += bounds;
  }
  return true;
}

}  // namespace

bool write_frame(const FrameJob& job, const Camera& camera, const Settings& settings, const std::vector<FileId>& inputs,
                 Reporter& reporter, std::string& summary, DepthShares& shares,
                 std::unique_ptr<WrittenFrame>& written) {
  summary.clear();
  shares = DepthShares{};
  bool ok = false;
  try {
    ok = write_frame_unguarded(job, camera, settings, inputs, reporter, summary, shares, written);
  } catch (const std::bad_alloc&) {
    reporter.error(job.input, "out of memory");
  } catch (const std::exception& e) {
    reporter.error(job.input, e.what());
  }
  if (!ok) {
    written.reset();
    summary.clear();
  }
  return ok;
}

bool settle_frame(WrittenFrame& written, Reporter& reporter) {
  try {
    for (size_t k = 0; k < written.count; ++k) {
      const std::string failure = written.files[k].finish();
      if (!failure.empty()) {
        reporter.error(written.files[k].target(), failure);
        return false;
      }
    }
    std::vector<AtomicFile*> files;
    for (size_t k = 0; k < written.count; ++k) files.push_back(&written.files[k]);
    const AtomicFile* failed = nullptr;
    const std::string failure = publish_together(files, failed);
    if (!failure.empty()) {
      reporter.error(failed->target(), failure);
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    reporter.error(written.files[0].target(), "out of memory");
  }
  return false;
}

}  // namespace depthcloud::tool
