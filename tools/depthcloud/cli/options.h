// The command lines of `depthcloud convert`, `depthcloud fuse` and
// `depthcloud view`, read through one table of options.
#ifndef DEPTHCLOUD_TOOL_OPTIONS_H
#define DEPTHCLOUD_TOOL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frames/preview.h"
#include "io/cloud_format.h"

namespace depthcloud::tool {

// The command line of `convert` and of `fuse`, which shares its camera,
// colour and output options.
struct CommandLine {
  bool fuse = false;
  bool view = false;  // view: the inputs are clouds, the output a page
  std::vector<std::string> inputs;
  std::string output;
  std::string intrinsics_file;
  bool manual_intrinsics = false;  // --fx --cx --fy --cy given
  double fx = 0.0, cx = 0.0, fy = 0.0, cy = 0.0;
  std::string extrinsics_file;
  double extrinsics_scale = 1.0;        // the translation's unit in the samples' unit
  bool extrinsics_scale_given = false;  // even as 1: the unit is meant, no warning of it
  std::string preview;
  std::optional<PreviewView> preview_view;  // else oblique for convert, top for fuse
  std::string html;                         // --html PAGE.html: the interactive page
  uint64_t html_points = 0;                 // --html-points N; 0: the page's default budget
  std::optional<CloudFormat> format;
  bool ascii = false;
  std::optional<InvalidPoints> invalid;
  std::string colour;                  // --color: an image, or a folder matched by stem
  std::string colour_intrinsics_file;  // empty: the depth camera's
  std::optional<UncolouredPoints> uncoloured;
  std::string uncoloured_option = "--uncolored";  // as spelled, for the messages
  std::string registered_depth;
  // fuse only
  std::string poses;        // folder of STEM.pose.txt files; empty: beside each frame
  double pose_scale = 1.0;  // the pose translation's unit in the samples' unit
  bool pose_scale_given = false;
  double voxel = 0.0;      // --voxel edge; 0: points concatenated
  std::string trajectory;  // --trajectory FILE instead of pose files
  int threads = 0;         // 0: min(hardware threads, 4)
  bool quiet = false;
  bool help = false;
};

// Which commands take an option.
enum : unsigned { kConvertCommand = 1, kFuseCommand = 2, kBothCommands = 3, kViewCommand = 4, kAllCommands = 7 };

// The parse under way: the line, and what the checks across options need.
struct ParseState {
  CommandLine& line;
  bool have_pinhole[4] = {false, false, false, false};  // --fx --cx --fy --cy
  bool have_preview_view = false;
  bool have_html_points = false;
};

// One spelling of an option. `set` stores the value (empty for an option
// that takes none) and returns "" or the usage error; `name` is the spelling
// given, for the messages. A row with `alias_of` stands for that option; a
// long alias (--uncoloured) is accepted but never suggested.
struct OptionRow {
  const char* name;
  const char* alias_of;
  bool takes_value;
  unsigned commands;
  std::string (*set)(const std::string& name, const std::string& value, ParseState& state);
};

// The table behind parsing, the one-command checks and the suggestions.
const OptionRow* option_rows(size_t& count);

// "unknown option ARG", with the option it most likely meant.
std::string unknown_option(const std::string& arg);

// Parses argv[first..argc) as the command line of convert, of fuse with
// `line.fuse` set, or of view with `line.view` set. Returns "" or a one-line
// usage error.
std::string parse_command_line(int argc, char** argv, int first, CommandLine& line);

extern const char* const kMainHelp;
extern const char* const kConvertHelp;
extern const char* const kFuseHelp;
extern const char* const kViewHelp;

}  // namespace depthcloud::tool

#endif
