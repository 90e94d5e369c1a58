// The command line of `depthcloud convert`.
#ifndef DEPTHCLOUD_TOOL_OPTIONS_H
#define DEPTHCLOUD_TOOL_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "cloud_writers.h"
#include "preview.h"

namespace depthcloud::tool {

// Exit statuses of the command.
constexpr int kExitOk = 0;      // every frame converted
constexpr int kExitFailed = 1;  // some input or output failed
constexpr int kExitUsage = 2;   // the command line itself is wrong

struct ConvertOptions {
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
  int threads = 0;  // 0: min(hardware threads, 4)
  bool quiet = false;
  bool help = false;
};

// Parses argv[first..argc). Returns "" or a one-line usage error.
std::string parse_convert_options(int argc, char** argv, int first, ConvertOptions& options);

extern const char* const kMainHelp;
extern const char* const kConvertHelp;

}  // namespace depthcloud::tool

#endif
