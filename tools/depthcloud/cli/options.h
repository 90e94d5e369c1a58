// The command line of `depthcloud convert`.
#ifndef DEPTHCLOUD_TOOL_OPTIONS_H
#define DEPTHCLOUD_TOOL_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "frames/preview.h"
#include "io/cloud_writers.h"

namespace depthcloud::tool {

// The command line of `convert` and of `fuse`, which shares its camera,
// colour and output options.
struct CommandLine {
  bool fuse = false;
  std::vector<std::string> inputs;
  std::string output;
  std::string intrinsics_file;
  bool manual_intrinsics = false;  // --fx --cx --fy --cy given
  double fx = 0.0, cx = 0.0, fy = 0.0, cy = 0.0;
  std::string extrinsics_file;
  double extrinsics_scale = 1.0;  // the translation's unit in the samples' unit
  std::string preview;
  PreviewView preview_view = PreviewView::oblique;
  std::optional<CloudFormat> format;
  bool ascii = false;
  std::optional<InvalidPoints> invalid;
  std::string colour;                  // --color: an image, or a folder matched by stem
  std::string colour_intrinsics_file;  // empty: the depth camera's
  std::optional<UncolouredPoints> uncoloured;
  std::string registered_depth;
  // fuse only
  std::string poses;        // folder of STEM.pose.txt files; empty: beside each frame
  double pose_scale = 1.0;  // the pose translation's unit in the samples' unit
  double voxel = 0.0;       // --voxel edge; 0: points concatenated
  std::string trajectory;   // --trajectory FILE instead of pose files
  int threads = 0;          // 0: min(hardware threads, 4)
  bool quiet = false;
  bool help = false;
};

// Parses argv[first..argc). Returns "" or a one-line usage error.
// With options.fuse set, parses the command line of fuse instead.
std::string parse_convert_options(int argc, char** argv, int first, CommandLine& options);

extern const char* const kMainHelp;
extern const char* const kConvertHelp;
extern const char* const kFuseHelp;

}  // namespace depthcloud::tool

#endif
