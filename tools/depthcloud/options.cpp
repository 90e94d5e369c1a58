/*
 * Turns the arguments of convert into a ConvertOptions and reports the first problem as one line
 * of text. A single pass over argv collects inputs and option values, checking each value alone;
 * rules that involve several options wait until the pass is over, so the order of the options does
 * not matter. Whether the named files exist is not checked here.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "finite_cloud.h"

namespace depthcloud::tool {

// The extern declarations in options.h give both help texts external linkage; a const pointer at
// namespace scope would otherwise be local to this file.
const char* const kMainHelp =
    "usage: depthcloud convert DEPTH... -o OUT (--intrinsics CAM.yml | --fx F --cx X --fy F --cy Y) [options]\n"
    "       depthcloud --help | --version | convert --help\n"
    "\n"
    "Turns 16-bit depth frames (PNG or TIFF) into point clouds (PLY or PCD), with\n"
    "the depthcloud library. Run 'depthcloud convert --help' for every option.\n";

// Plain text that nothing ties to the parser: a new option, choice or limit has to be changed both
// here and in parse_convert_options.
const char* const kConvertHelp =
    "usage: depthcloud convert DEPTH... -o OUT (--intrinsics CAM.yml | --fx F --cx X --fy F --cy Y)\n"
    "                          [--extrinsics EXT.yml] [--format ply|pcd] [--ascii]\n"
    "                          [--invalid drop|nan|keep] [--preview PICTURE.png]\n"
    "                          [--threads N] [--quiet]\n"
    "\n"
    "Converts each depth frame into an organized XYZ cloud. Options may come\n"
    "before or after the inputs; '--' ends the options.\n"
    "\n"
    "Inputs\n"
    "  DEPTH             16-bit single-channel PNG or TIFF depth frames; samples are\n"
    "                    used as they are (millimetres for the usual cameras). A\n"
    "                    folder stands for its .png, .tif and .tiff files. Frames\n"
    "                    of more than 2^26 pixels (8192 x 8192) are refused.\n"
    "  --intrinsics F    OpenCV FileStorage camera file (YAML, JSON or XML): a 3x3\n"
    "                    camera_matrix (or K, cameraMatrix) [fx 0 cx; 0 fy cy; 0 0 1];\n"
    "                    if it has image_width and image_height, frames must match.\n"
    "  --fx --cx --fy --cy  the intrinsics in pixels instead of a camera file.\n"
    "                    Focal lengths must be positive floats (1.2e-38..3.4e38);\n"
    "                    a frame whose X or Y would pass 3.4e38 is refused.\n"
    "  --extrinsics F    OpenCV FileStorage file with R (3x3) and T (3x1, in the unit\n"
    "                    of the samples): every point p becomes R p + T, the cloud\n"
    "                    in the second camera's frame.\n"
    "\n"
    "Output\n"
    "  -o, --output OUT  with one input, the output file; its extension (.ply or\n"
    "                    .pcd) picks the format. With several inputs or a folder,\n"
    "                    or when OUT is a folder, the folder that receives\n"
    "                    <input stem>.<ext> per frame (created if missing).\n"
    "  --format ply|pcd  the format in an output folder (default ply).\n"
    "                    PLY: binary_little_endian 1.0, float x y z, points in\n"
    "                    row-major pixel order. PCD: version 0.7, organized\n"
    "                    (WIDTH and HEIGHT of the frame), binary.\n"
    "  --ascii           write ASCII PLY or PCD (floats read back exactly).\n"
    "  --invalid MODE    points of samples outside 200..1500: drop (PLY default),\n"
    "                    nan (PCD default), or keep as computed ((0,0,0), or T after\n"
    "                    alignment). drop is refused for PCD, which stays organized.\n"
    "  --preview P.png   with one input, a PNG picture of the cloud seen from an\n"
    "                    oblique viewpoint, coloured by depth, with a scale in mm.\n"
    "  --threads N       frames converted at once (default: up to 4).\n"
    "  -q, --quiet       no summary lines and no progress bar.\n"
    "\n"
    "Each converted frame prints one summary line on stdout (points written, share\n"
    "of valid pixels, bounds in mm). Files are written to a temporary file and\n"
    "renamed when complete; an input is never overwritten. Each bad input prints\n"
    "'depthcloud: FILE: REASON' on stderr; the other frames still convert.\n"
    "A progress bar is drawn on stderr when it is a terminal.\n"
    "\n"
    "Exit status: 0 every frame converted, 1 some input or output failed,\n"
    "2 usage error.\n";

namespace {

// Accepts the text only if strtod uses all of it: "12px" stops at 'p' and is refused. errno is
// cleared first because strtod sets it on a range error such as "1e999" but does not reset it on
// success. The isfinite test is needed since strtod reads "nan" and "inf" without error. `value`
// is overwritten even when the result is false.
bool parse_double(const char* text, double& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Matches exactly, so "PLY" is refused, and leaves `value` alone when nothing matches. T is
// deduced from the optional, as the nested braces at the call cannot supply it.
template <typename T>
bool parse_choice(const std::string& text, std::initializer_list<std::pair<const char*, T>> choices,
                  std::optional<T>& value) {
  for (const auto& choice : choices) {
    if (text == choice.first) {
      value = choice.second;
      return true;
    }
  }
  return false;
}

}  // namespace

// Writes into `o` as it goes, so after an error the options are partly filled. Inputs accumulate;
// for a repeated option with a value the last one wins.
std::string parse_convert_options(int argc, char** argv, int first, ConvertOptions& o) {
  // In the order fx, cx, fy, cy. Presence is kept apart from the numbers because 0 is both the
  // default and a legal value for --cx and --cy.
  bool have[4] = {false, false, false, false};
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and an empty argument count as inputs, being shorter than two characters.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      o.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // --name=value and --name value are the same.
    std::string value;
    bool inline_value = false;
    // Splits at the first '=', so "--output=a=b.ply" gives the value "a=b.ply". Short options are
    // not split: "-o=x" is looked up whole and reported as unknown.
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_value = true;
    }
    // Without an inline value it consumes the next argument by advancing the loop's own `i`,
    // whatever that argument looks like; this is how "--cx -3.5" gets its negative number.
    // "--output=" supplies an empty value, which the check for a missing output catches later.
    auto take_value = [&](std::string& out) -> bool {
      if (inline_value) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on, so a later mistake can still return an error with `help` already set; the
      // caller has to look at both.
      o.help = true;
      continue;
    }
    if (arg == "--ascii" || arg == "-q" || arg == "--quiet") {
      if (inline_value) return arg + " takes no value";
      (arg == "--ascii" ? o.ascii : o.quiet) = true;
      continue;
    }
    static const char* const kValued[] = {"-o",   "--output", "--intrinsics", "--extrinsics", "--preview", "--fx",
                                          "--cx", "--fy",     "--cy",         "--format",     "--invalid", "--threads"};
    // The name is checked before a value is taken, so an unknown option at the end of the line is
    // called unknown rather than said to need a value.
    if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued)) return "unknown option " + arg;
    std::string v;
    if (!take_value(v)) return arg + " needs a value";
    if (arg == "-o" || arg == "--output") {
      o.output = v;
    } else if (arg == "--intrinsics") {
      o.intrinsics_file = v;
    } else if (arg == "--extrinsics") {
      o.extrinsics_file = v;
    } else if (arg == "--preview") {
      o.preview = v;
    } else if (arg == "--fx" || arg == "--cx" || arg == "--fy" || arg == "--cy") {
      double number = 0.0;
      if (!parse_double(v.c_str(), number)) return arg + " needs a finite number, not '" + v + "'";
      // The index must follow the order of `have`, which the completeness check below reads.
      const int k = arg == "--fx" ? 0 : arg == "--cx" ? 1 : arg == "--fy" ? 2 : 3;
      (k == 0 ? o.fx : k == 1 ? o.cx : k == 2 ? o.fy : o.cy) = number;
      have[k] = true;
    } else if (arg == "--format") {
      if (!parse_choice(v, {{"ply", CloudFormat::ply}, {"pcd", CloudFormat::pcd}}, o.format)) {
        return "--format is ply or pcd, not '" + v + "'";
      }
    } else if (arg == "--invalid") {
      const std::initializer_list<std::pair<const char*, InvalidPoints>> modes = {
          {"drop", InvalidPoints::drop}, {"nan", InvalidPoints::nan}, {"keep", InvalidPoints::keep}};
      if (!parse_choice(v, modes, o.invalid)) return "--invalid is drop, nan or keep, not '" + v + "'";
    } else if (arg == "--threads") {
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      // Overflow needs no errno test: strtol then returns LONG_MAX or LONG_MIN, both outside
      // 1..256. Zero is refused, which leaves 0 in `threads` to mean that no count was given.
      if (end == v.c_str() || *end != '\0' || n < 1 || n > 256) return "--threads needs a count from 1 to 256";
      o.threads = static_cast<int>(n);
    }
  }
  // Returns before the completeness checks, so --help works without inputs, output or camera.
  if (o.help) return "";
  const bool any_manual = have[0] || have[1] || have[2] || have[3];
  o.manual_intrinsics = any_manual;
  if (o.inputs.empty()) return "no depth frame given";
  if (o.output.empty()) return "no output given (-o OUT)";
  // One of the four is enough to select manual intrinsics, so "--fx 500" alone fails here and not
  // with the message about a missing camera.
  if (any_manual && !(have[0] && have[1] && have[2] && have[3])) return "--fx, --cx, --fy and --cy go together";
  if (any_manual && !o.intrinsics_file.empty()) return "give either --intrinsics or --fx/--cx/--fy/--cy, not both";
  if (!any_manual && o.intrinsics_file.empty()) return "no camera given (--intrinsics CAM.yml or --fx/--cx/--fy/--cy)";
  // Only the focal lengths are restricted; a principal point may be zero or negative.
  if (any_manual && (!(o.fx > 0.0) || !(o.fy > 0.0))) return "--fx and --fy must be positive";
  if (any_manual) {
    for (const auto& [name, focal] : {std::pair{"--fx", o.fx}, std::pair{"--fy", o.fy}}) {
      // The returned text continues the sentence "--fx is ..."; empty means the focal length is
      // accepted.
      const std::string problem = focal_length_problem(focal);
      if (!problem.empty()) return std::string(name) + " is " + problem;
    }
  }
  // Both optionals must have been set on the command line for this to match; a format implied by
  // the output's extension is not looked at here.
  if (o.format == CloudFormat::pcd && o.invalid == InvalidPoints::drop) {
    return "--invalid drop is not possible for PCD, which stays organized (use nan or keep)";
  }
  return "";
}

}  // namespace depthcloud::tool
