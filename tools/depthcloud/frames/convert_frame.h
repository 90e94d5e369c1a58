// One frame through the whole road: read, check against the camera, convert,
// align, write the cloud (and the preview), report.
#ifndef DEPTHCLOUD_TOOL_CONVERT_FRAME_H
#define DEPTHCLOUD_TOOL_CONVERT_FRAME_H

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "frames/convert_settings.h"
#include "frames/depth_shares.h"
#include "frames/frame_job.h"
#include "geometry/camera.h"
#include "geometry/point_buffer.h"
#include "system/atomic_file.h"
#include "system/paths.h"
#include "system/reporter.h"

namespace depthcloud::tool {

// The transform a frame's cloud goes through next, as the library is given
// it, and what a refusal calls it ("the extrinsics").
struct PlannedAlignment {
  const float* rotation = nullptr;
  const float* translation = nullptr;
  std::string name;
};

// Reads the frame (and its colour image, when the job has one), checks it
// against the camera and converts it into `points` (width * height * 3
// floats, in the depth camera's frame, not aligned; every one written on
// success, none held on failure). With `alignment`, a
// frame that it could move past the float range is refused first, whatever
// its samples. Reports its error through `reporter`; true on success. May
// throw std::bad_alloc.
bool read_and_convert(const FrameJob& job, const Camera& camera, const PlannedAlignment* alignment, Reporter& reporter,
                      cv::Mat& depth, cv::Mat& bgr, PointBuffer& points);

// The same from the checks on, for a frame already in memory: `depth`
// (CV_16UC1, continuous) and, when `bgr_given` is not empty, its colour image
// (CV_8UC3, B G R), which `bgr` then shares; job.input and job.colour name
// them in messages. Without `bgr_given`, job.colour (when set) is read.
bool check_and_convert(const FrameJob& job, const Camera& camera, const PlannedAlignment* alignment, Reporter& reporter,
                       const cv::Mat& depth, const cv::Mat& bgr_given, cv::Mat& bgr, PointBuffer& points);

// "bounds x LO..HI y LO..HI z LO..HI mm"
std::string bounds_text(const float* lo, const float* hi);

// A frame's files, written to their temporary files and not yet synced or
// in place: the cloud, then the preview, registered depth and page it has.
struct WrittenFrame {
  AtomicFile files[4];
  size_t count = 0;
};

// One frame converted in two steps, so that its syncs need not hold up the
// next frame's work. write_frame does everything up to writing the files
// (true, and `written` holds them); its summary line (when summaries are on)
// goes to `summary`, for the caller to print in input order, and how its
// samples lie against the window to `shares` (left uncounted when the frame
// is not read). settle_frame syncs the files and puts them in place
// together (true when all are). Each reports its own errors through
// `reporter`; only a report that itself runs out of memory throws. A
// WrittenFrame destroyed unsettled leaves nothing behind.
bool write_frame(const FrameJob& job, const Camera& camera, const Settings& settings, const std::vector<FileId>& inputs,
                 Reporter& reporter, std::string& summary, DepthShares& shares, std::unique_ptr<WrittenFrame>& written);
bool settle_frame(WrittenFrame& written, Reporter& reporter);

}  // namespace depthcloud::tool

#endif
