// One frame through the whole road: read, check against the camera, convert,
// align, write the cloud (and the preview), report.
#ifndef DEPTHCLOUD_TOOL_CONVERT_FRAME_H
#define DEPTHCLOUD_TOOL_CONVERT_FRAME_H

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "camera_reader.h"
#include "cloud_writers.h"
#include "colour_projection.h"
#include "depthcloud.h"
#include "preview.h"
#include "progress.h"

namespace depthcloud::tool {

struct Camera {
  CameraIntrinsics intrinsics{};
  int image_width = 0;
  int image_height = 0;
  std::string file;  // empty with --fx/--cx/--fy/--cy
  bool align = false;
  Extrinsics extrinsics;
  // The colour camera: its own file (--color-intrinsics), else the depth
  // camera's intrinsics with colour_file empty.
  ColourCamera colour;
  int colour_width = 0;  // the colour file's image size; 0 when not given
  int colour_height = 0;
  std::string colour_file;
};

struct FrameJob {
  std::string input;
  std::string output;
  std::string conflict;      // non-empty: another input already writes `output`
  std::string colour;        // the colour image, empty without --color
  std::string colour_error;  // non-empty: no colour image could be matched
};

struct Settings {
  CloudFormat format = CloudFormat::ply;
  bool ascii = false;
  InvalidPoints invalid = InvalidPoints::drop;
  std::string preview;
  PreviewView preview_view = PreviewView::oblique;
  UncolouredPoints uncoloured = UncolouredPoints::keep;
  std::string registered_depth;
  bool summaries = true;
};

// The transform a frame's cloud goes through next, as the library is given
// it, and what a refusal calls it ("the extrinsics").
struct PlannedAlignment {
  const float* rotation = nullptr;
  const float* translation = nullptr;
  std::string name;
};

// Reads the frame (and its colour image, when the job has one), checks it
// against the camera and converts it into `points` (width * height * 3
// floats, in the depth camera's frame, not aligned). With `alignment`, a
// frame that it could move past the float range is refused first, whatever
// its samples. Reports its error through `progress`; true on success. May
// throw std::bad_alloc.
bool read_and_convert(const FrameJob& job, const Camera& camera, const PlannedAlignment* alignment, Progress& progress,
                      cv::Mat& depth, cv::Mat& bgr, std::vector<float>& points);

// "bounds x LO..HI y LO..HI z LO..HI mm"
std::string bounds_text(const float* lo, const float* hi);

// Converts one frame and reports its error lines through `progress`; its
// summary line (when summaries are on) goes to `summary`, for the caller to
// print in input order. True when the frame was converted. Never throws.
bool convert_frame(const FrameJob& job, const Camera& camera, const Settings& settings,
                   const std::vector<FileId>& inputs, Progress& progress, std::string& summary);

}  // namespace depthcloud::tool

#endif
