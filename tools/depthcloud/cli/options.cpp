/*
 * Turns the arguments of convert, fuse or view into a CommandLine, and holds the help text of
 * each. parse_command_line walks the arguments, finds each option in the table kOptions and calls
 * that row's set function, which writes through ParseState into the caller's CommandLine.
 * ParseState also notes which options were given where the value alone cannot tell. Rules between
 * options wait for check_together, after the last argument, so options may come in any order.
 * Functions that can fail return the message for the user, or an empty string on success.
 */
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "geometry/cloud_view.h"
#include "geometry/finite_cloud.h"

namespace depthcloud::tool {

// The window macro is joined to its neighbours by the preprocessor, so it must stay a string
// literal. Help is plain text that nothing ties to kOptions: an option added to the table has to
// be described here by hand.
const char* const kMainHelp =
    "Usage: depthcloud convert DEPTH... -o OUT CAMERA [OPTION]...\n"
    "  or:  depthcloud fuse DEPTH... -o OUT.ply|OUT.pcd CAMERA [OPTION]...\n"
    "  or:  depthcloud view CLOUD... -o PAGE.html [OPTION]...\n"
    "  or:  depthcloud COMMAND --help\n"
    "  or:  depthcloud --help | --version\n"
    "\n"
    "Turns 16-bit depth frames (PNG or TIFF) into point clouds (PLY or PCD) with\n"
    "the depthcloud library: convert writes one organized cloud per frame, fuse\n"
    "merges many posed frames into one cloud, and view writes an interactive page\n"
    "(HTML) of clouds already written.\n"
    "\n"
    "Only samples in the window " DEPTHCLOUD_TOOL_DEPTH_WINDOW
    " (both ends valid, in the unit of the\n"
    "samples: millimetres for the usual cameras) become points; every other\n"
    "sample is an invalid pixel. Clouds are in the unit of the samples.\n"
    "\n"
    "CAMERA is the depth camera's intrinsics in pixels: --intrinsics CAM.yml (an\n"
    "OpenCV camera file, or a text file of the bare 3x3 K) or --fx F --cx X --fy F\n"
    "--cy Y. 'depthcloud COMMAND --help' (such as 'depthcloud convert --help')\n"
    "lists every option of COMMAND.\n";

// Limits and defaults, such as the 500000 points of --html-points, are typed into the text and
// have to be changed together with the code that applies them.
const char* const kConvertHelp =
    "Usage: depthcloud convert DEPTH... -o OUT (--intrinsics CAM.yml | --fx F --cx X --fy F --cy Y)\n"
    "                          [--extrinsics EXT.yml [--extrinsics-scale S]]\n"
    "                          [--format ply|pcd] [--ascii] [--invalid drop|nan|keep]\n"
    "                          [--preview PICTURE.png [--preview-view oblique|front|top|camera]]\n"
    "                          [--html PAGE.html [--html-points N]]\n"
    "                          [--color IMAGE|FOLDER [--color-intrinsics CAM.yml]\n"
    "                           [--uncolored keep|drop]] [--registered-depth OUT.png]\n"
    "                          [--threads N] [--quiet]\n"
    "\n"
    "Converts each depth frame into an organized XYZ cloud. Samples in the window\n" DEPTHCLOUD_TOOL_DEPTH_WINDOW
    " (both ends valid) become points, in the unit of the samples;\n"
    "every other sample is an invalid pixel. Options may come before or after\n"
    "the inputs; '--' ends the options.\n"
    "\n"
    "Inputs:\n"
    "  DEPTH             16-bit single-channel PNG or TIFF depth frames; samples are\n"
    "                    used as they are (millimetres for the usual cameras). A\n"
    "                    folder stands for its .png, .tif and .tiff files,\n"
    "                    leaving out colour images named *.color.* or *_color.*.\n"
    "                    Frames of more than 2^26 pixels (8192 x 8192) are\n"
    "                    refused.\n"
    "  --intrinsics F    OpenCV FileStorage camera file (YAML, JSON or XML): a 3x3\n"
    "                    camera_matrix (or K, cameraMatrix) [fx 0 cx; 0 fy cy; 0 0 1];\n"
    "                    if it has image_width and image_height, frames must match.\n"
    "                    Or a text file of the bare matrix, 3x3 K or 4x4 [K 0; 0 0 0 1].\n"
    "  --fx --cx --fy --cy  the intrinsics in pixels instead of a camera file.\n"
    "                    Focal lengths must be positive floats (1.2e-38..3.4e38);\n"
    "                    a frame whose X or Y would pass 3.4e38 is refused.\n"
    "  --extrinsics F    OpenCV FileStorage file with R (3x3) and T (3x1, in the unit\n"
    "                    of the samples), or rotation and translation: every point\n"
    "                    p becomes R p + T, the cloud in the second camera's frame.\n"
    "  --extrinsics-scale S  multiplies T first: 1000 for T in metres and samples\n"
    "                    in millimetres (default 1; a warning says when the\n"
    "                    translations look too short for the depths; giving the\n"
    "                    option, even as 1, says the unit is meant).\n"
    "\n"
    "Output:\n"
    "  -o, --output OUT  with one input, the output file; its extension (.ply or\n"
    "                    .pcd) picks the format. With several inputs or a folder,\n"
    "                    or when OUT is a folder, the folder that receives\n"
    "                    <stem>.<ext> per frame (created if missing), the stem\n"
    "                    without a trailing .depth/_depth (two frames of one\n"
    "                    stem: the second is refused).\n"
    "  --format ply|pcd  the format in an output folder (default ply).\n"
    "                    PLY: binary_little_endian 1.0, float x y z, points in\n"
    "                    row-major pixel order. PCD: version 0.7, organized\n"
    "                    (WIDTH and HEIGHT of the frame), binary.\n"
    "  --ascii           write ASCII PLY or PCD (floats read back exactly).\n"
    "  --invalid MODE    points of samples outside " DEPTHCLOUD_TOOL_DEPTH_WINDOW
    ": drop (PLY default),\n"
    "                    nan (PCD default), or keep as computed ((0,0,0), or T after\n"
    "                    alignment). drop is refused for PCD, which stays organized.\n"
    "  --preview P.png   with one input, a PNG picture of the cloud, coloured by\n"
    "                    depth, with a scale in mm.\n"
    "  --preview-view V  where the picture is seen from: oblique (default: above\n"
    "                    and to the side of the camera), front (straight along Z,\n"
    "                    orthographic), top, or camera (through the depth camera's\n"
    "                    pinhole, each valid pixel where the camera saw it).\n"
    "  --html PAGE.html  with one input, a self-contained interactive page of the\n"
    "                    cloud (.html or .htm) that any browser opens offline:\n"
    "                    orbit, pan, zoom, top and side views, colour by depth or\n"
    "                    the --color colours; it starts in the camera's own view.\n"
    "  --html-points N   the page's point budget (default 500000): a larger cloud\n"
    "                    shows a deterministic subsample of N of its valid points,\n"
    "                    and the page says so.\n"
    "  --threads N       frames converted at once (default: up to 4).\n"
    "  -q, --quiet       no summary lines and no progress bar.\n"
    "\n"
    "Colour:\n"
    "  --color IMAGE     colours the cloud from an 8-bit PNG, JPEG or TIFF image\n"
    "                    (grey counts as grey, alpha is ignored). With several\n"
    "                    frames, a folder: each frame takes the image whose name\n"
    "                    without extension and a trailing .color/_color equals the\n"
    "                    frame's without extension and a trailing .depth/_depth\n"
    "                    (frame-7.depth.png pairs with frame-7.color.jpg). A frame\n"
    "                    named by its timestamp with no image of that name takes\n"
    "                    the image of nearest timestamp, at most 0.02 s away.\n"
    "  --color-intrinsics F  the colour camera's file (default: the depth camera,\n"
    "                    for depth registered to colour). --extrinsics moves the\n"
    "                    cloud from the depth into the colour camera's frame.\n"
    "                    Each valid point takes the colour of its nearest pixel:\n"
    "                    u = fx*X/Z + cx, v = fy*Y/Z + cy in double from the float\n"
    "                    point, column floor(u + 0.5), row floor(v + 0.5). A point\n"
    "                    with Z <= 0, outside the image, or more than 1% deeper\n"
    "                    than the nearest point on its pixel has no colour.\n"
    "                    PLY gains uchar red, green, blue; PCD a packed rgb field.\n"
    "  --uncolored MODE  valid points without colour: keep as 0,0,0 (default) or\n"
    "                    drop (refused for PCD); --uncoloured is the same option.\n"
    "                    Invalid points kept by --invalid nan|keep are written\n"
    "                    with colour 0,0,0.\n"
    "  --registered-depth D.png  with one input, a 16-bit PNG of the depth as the\n"
    "                    colour camera sees it, of the colour image's size (or\n"
    "                    the colour camera file's image_width x image_height):\n"
    "                    each valid point writes its Z rounded half up into its\n"
    "                    nearest pixel, the nearest point winning; 0 elsewhere.\n"
    "\n"
    "Each converted frame prints one summary line on stdout (points written, share\n"
    "of valid pixels, uncoloured points with --color, bounds in mm). Files are\n"
    "written to a temporary file and put in place when complete, a frame's files\n"
    "all together or none; a replaced file keeps its mode, an input is never\n"
    "overwritten. Each bad input prints\n"
    "'depthcloud: FILE: REASON' on stderr; the other frames still convert.\n"
    "A progress bar is drawn on stderr when it is a terminal.\n"
    "\n"
    "Exit status: 0 every frame converted, 1 some input or output failed,\n"
    "2 usage error.\n";

// The default of --preview-view differs by command: top here, oblique for convert. The option's
// row stores only a view that was given, so neither default is picked while parsing.
const char* const kFuseHelp =
    "Usage: depthcloud fuse DEPTH... -o OUT.ply|OUT.pcd (--intrinsics CAM.yml | --fx F --cx X --fy F --cy Y)\n"
    "                       [--poses FOLDER | --trajectory FILE] [--pose-scale S] [--voxel SIZE]\n"
    "                       [--extrinsics EXT.yml [--extrinsics-scale S]] [--ascii]\n"
    "                       [--color FOLDER [--color-intrinsics CAM.yml] [--uncolored keep|drop]]\n"
    "                       [--html PAGE.html] [--html-points N]\n"
    "                       [--preview PICTURE.png [--preview-view top|camera|oblique|front]]\n"
    "                       [--threads N] [--quiet]\n"
    "\n"
    "Merges depth frames taken from several viewpoints into one cloud in the world\n"
    "frame: each frame is converted, its invalid points (samples outside\n" DEPTHCLOUD_TOOL_DEPTH_WINDOW
    ") left out, and its valid points moved by its camera-to-world pose.\n"
    "\n"
    "Inputs:\n"
    "  DEPTH             depth frames or folders of them, as for convert, merged\n"
    "                    in the order given (a folder's frames sorted by name,\n"
    "                    leaving out colour images named *.color.* or *_color.*).\n"
    "  --intrinsics, --fx --cx --fy --cy  the depth camera, as for convert.\n"
    "  --poses FOLDER    where the poses are (default: beside each frame): one\n"
    "                    STEM.pose.txt per frame, STEM the frame's name without\n"
    "                    extension and a trailing .depth/_depth (frame-7.depth.png\n"
    "                    pairs with frame-7.pose.txt). 16 numbers: a row-major 4x4\n"
    "                    camera-to-world matrix [R t; 0 0 0 1], R a rotation\n"
    "                    (R^T R within 1e-3 of the identity, determinant +1).\n"
    "                    In FOLDER, STEM.txt when there is no STEM.pose.txt\n"
    "                    (ScanNet's pose/N.txt).\n"
    "  --trajectory FILE\n"
    "                    the poses as lines 'timestamp tx ty tz qx qy qz qw' (the\n"
    "                    RGB-D benchmarks' form, '#' comments; q normalized, its\n"
    "                    squared length within 1e-3 of 1). A frame's STEM must be\n"
    "                    its timestamp in seconds (1305031102.175304.png); it takes\n"
    "                    the pose of nearest timestamp, at most 0.02 s away.\n"
    "  --pose-scale S    multiplies t: 1000 for poses in metres and samples in\n"
    "                    millimetres (default 1; a warning says when the\n"
    "                    translations look too short for the depths; giving the\n"
    "                    option, even as 1, says the unit is meant).\n"
    "  --extrinsics F    the depth camera to the camera the poses are of (the\n"
    "                    colour camera, say), as for convert. Each point p becomes\n"
    "                    Rp (Re p + Te) + tp: pose after extrinsics, composed in\n"
    "                    double and rounded to float once.\n"
    "  --extrinsics-scale S  multiplies Te first (default 1; a warning says when\n"
    "                    the translations look too short for the depths; giving\n"
    "                    the option, even as 1, says the unit is meant).\n"
    "\n"
    "Output:\n"
    "  -o, --output OUT  one PLY or PCD file, by extension: binary (or --ascii),\n"
    "                    unorganized (PCD WIDTH = points, HEIGHT = 1), float x y z.\n"
    "  --voxel SIZE      one point per occupied cube of edge SIZE (in the samples'\n"
    "                    unit) on a grid anchored at the world origin (cube i\n"
    "                    holds i*SIZE <= x < (i+1)*SIZE): the centroid of its\n"
    "                    points (summed in double per frame in pixel order, then\n"
    "                    over frames in frame order) and the mean colour of those\n"
    "                    that have one, rounded half up (else 0,0,0). Voxels\n"
    "                    are written in the order of their first point. Without\n"
    "                    --voxel, the frames' points are written in frame order,\n"
    "                    each frame in row-major pixel order. A warning says\n"
    "                    when SIZE is under 1 (5 is 5 mm for samples in mm).\n"
    "  --color FOLDER    colours each frame from the image paired by name as for\n"
    "                    convert; --color-intrinsics and --uncolored as there. A\n"
    "                    frame named by its timestamp with no image of that name\n"
    "                    takes the image of nearest timestamp, at most 0.02 s\n"
    "                    away.\n"
    "  --html PAGE.html  a self-contained interactive page of the fused cloud\n"
    "                    (.html or .htm), each view's camera shown as a marker.\n"
    "  --html-points N   the page's and the preview's point budget (default\n"
    "                    500000): the points written (with --voxel, the cubes'\n"
    "                    centroids), sampled deterministically as the frames\n"
    "                    stream; the same for every --threads.\n"
    "  --preview P.png   a PNG picture of that sample, coloured by depth (or by\n"
    "                    --color), with a scale in mm.\n"
    "  --preview-view V  top (default: from above), camera (through the first\n"
    "                    merged view's camera), oblique or front.\n"
    "  --threads N       frames read and converted at once (default: up to 4);\n"
    "                    the output is the same for every N.\n"
    "  -q, --quiet       no summary line and no progress bar.\n"
    "\n"
    "A frame without a pose, with a bad pose file or a bad image prints\n"
    "'depthcloud: FILE: REASON' on stderr and is left out; the others are still\n"
    "merged. Nothing is written when no frame could be used. The summary line on\n"
    "stdout gives frames merged, valid points in, points written and their bounds.\n"
    "A progress bar is drawn on stderr when it is a terminal.\n"
    "\n"
    "Exit status: 0 every frame merged, 1 some input or output failed, 2 usage\n"
    "error.\n";

// The upper limit of 20000000 for --html-points repeats kMaxHtmlPoints; change both together.
const char* const kViewHelp =
    "Usage: depthcloud view [OPTION]... CLOUD... -o PAGE.html\n"
    "\n"
    "Writes one self-contained interactive page (HTML) of one or more point clouds.\n"
    "\n"
    "The page needs nothing but a web browser: it makes no network request and\n"
    "works opened from disk. Orbit, pan and zoom with the mouse or by touch; top\n"
    "and side views and a reset are a click away. Options may come before or\n"
    "after the clouds; '--' ends the options.\n"
    "\n"
    "Inputs:\n"
    "  CLOUD                   a PLY or PCD file, as depthcloud convert and fuse\n"
    "                          write them and as PCL and Open3D write them; the\n"
    "                          format is told by the content, not the name.\n"
    "                          PLY: format ascii, binary_little_endian or\n"
    "                          binary_big_endian 1.0; a vertex element with x, y,\n"
    "                          z as float or double and optionally red, green,\n"
    "                          blue as uchar.\n"
    "                          PCD: DATA ascii, binary or binary_compressed; FIELDS\n"
    "                          x, y, z (F 4 or F 8) and optionally rgb or rgba\n"
    "                          (packed 0x00RRGGBB, as a float or an integer);\n"
    "                          WIDTH x HEIGHT organized or not.\n"
    "                          Other properties, fields and elements (normals,\n"
    "                          intensity, alpha, faces) are skipped.\n"
    "\n"
    "Output:\n"
    "  -o, --output=PAGE.html  the page; its name ends in .html or .htm.\n"
    "      --html-points=N     at most N points in the page (default 500000,\n"
    "                          about 6.6 MB coloured): when the clouds have more\n"
    "                          valid points, a deterministic subsample of them,\n"
    "                          which the page says it shows (1 to 20000000).\n"
    "  -q, --quiet             no summary line.\n"
    "  -h, --help              display this help and exit.\n"
    "\n"
    "Several clouds are shown together in one page, in the order given. Points\n"
    "that are not finite (NaN, as organized clouds mark invalid pixels) are left\n"
    "out. The page shows the points' own colours when every cloud has them, else\n"
    "colours them by depth with a scale; it starts framed on the clouds, and names\n"
    "the cloud files, the points shown and their bounds. The page is written to a\n"
    "temporary file and put in place when complete; a cloud is never overwritten.\n"
    "\n"
    "A cloud that cannot be read prints 'depthcloud: FILE: REASON' on stderr and\n"
    "is left out; the others are still shown. Nothing is written when no cloud\n"
    "could be read. The summary line on stdout gives the clouds shown, the points\n"
    "in the page and in the clouds, and their bounds.\n"
    "\n"
    "Exit status: 0 every cloud shown, 1 some cloud or the page failed, 2 usage\n"
    "error.\n";

namespace {

// Accepts text only if all of it is one finite number. \"5mm\" leaves a rest, \"\" moves end
// nowhere, \"1e999\" sets errno, and \"nan\" and \"inf\", which strtod does read, fail isfinite.
// value is overwritten even when the result is false.
bool parse_double(const char* text, double& value) {
  // strtod sets errno on a range error but never clears it, so an older error would make a good
  // number fail.
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Looks the text up by exact, case-sensitive match. On failure value keeps what it had, and an
// option never given leaves its optional empty, which is how check_together can tell that
// --uncolored was used.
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

// out is written before the sign is tested, so after an error it may hold the refused number; the
// parser stops there. The noun in what completes the message: \"--voxel needs a positive size, not
// '0'\".
std::string set_positive(const std::string& name, const std::string& v, double& out, const char* what) {
  if (!parse_double(v.c_str(), out) || !(out > 0.0)) return name + " needs a positive " + what + ", not '" + v + "'";
  return "";
}

// Serves the four pinhole options. Any finite number passes, because cx and cy may be zero or
// negative; that fx and fy are positive is checked in check_together.
std::string set_focal(const std::string& name, const std::string& v, ParseState& s) {
  double number = 0.0;
  if (!parse_double(v.c_str(), number)) return name + " needs a finite number, not '" + v + "'";
  // The index follows the order fx, cx, fy, cy of have_pinhole, and every other name falls through
  // to 3. A further option sent to this function would therefore overwrite cy.
  const int k = name == "--fx" ? 0 : name == "--cx" ? 1 : name == "--fy" ? 2 : 3;
  (k == 0 ? s.line.fx : k == 1 ? s.line.cx : k == 2 ? s.line.fy : s.line.cy) = number;
  // Needs its own flag, since 0 is a valid cx or cy and cannot stand for \"not given\".
  s.have_pinhole[k] = true;
  return "";
}

// Shared by both spellings of the option; name is the one the user typed.
std::string set_uncoloured(const std::string& name, const std::string& v, ParseState& s) {
  const std::initializer_list<std::pair<const char*, UncolouredPoints>> modes = {{"keep", UncolouredPoints::keep},
                                                                                 {"drop", UncolouredPoints::drop}};
  // Kept so that check_together can complain about --uncoloured to a user who wrote that, and not
  // about --uncolored.
  s.line.uncoloured_option = name;
  if (!parse_choice(v, modes, s.line.uncoloured)) return name + " is keep or drop, not '" + v + "'";
  return "";
}

// A page of more points than this (12 bytes a point) is past what browsers
// open comfortably.
constexpr uint64_t kMaxHtmlPoints = 20000000;

// "--voxel is an option of fuse, not of convert".
std::string not_an_option_of(const std::string& arg, unsigned commands, unsigned command) {
  // names[k] belongs to bit k of the mask, so this order has to match the values of the command
  // constants.
  const char* const names[] = {"convert", "fuse", "view"};
  std::vector<const char*> of;
  for (unsigned k = 0; k < 3; ++k) {
    if ((commands & (1u << k)) != 0) of.push_back(names[k]);
  }
  std::string list;
  // A mask of convert and fuse gives \"convert and fuse\", a single command just its name. The
  // command in use is not in the mask when this is called, so at most two names are joined.
  for (size_t i = 0; i < of.size(); ++i)
    list += (i == 0 ? "" : i + 1 == of.size() ? " and " : ", ") + std::string(of[i]);
  const char* given = command == kViewCommand ? "view" : command == kFuseCommand ? "fuse" : "convert";
  return arg + " is an option of " + list + ", not of " + given;
}

// One row per spelling, in the order the suggestions weigh them.
const OptionRow kOptions[] = {
    {"-h", "--help", false, kAllCommands,
     [](const std::string&, const std::string&, ParseState& s) {
       // Only notes the wish for help. Parsing goes on, so an unknown option later on the line is
       // still reported, but the checks across options are skipped.
       s.line.help = true;
       return std::string();
     }},
    {"--help", nullptr, false, kAllCommands,
     [](const std::string&, const std::string&, ParseState& s) {
       s.line.help = true;
       return std::string();
     }},
    {"--ascii", nullptr, false, kBothCommands,
     [](const std::string&, const std::string&, ParseState& s) {
       s.line.ascii = true;
       return std::string();
     }},
    {"-q", "--quiet", false, kAllCommands,
     [](const std::string&, const std::string&, ParseState& s) {
       s.line.quiet = true;
       return std::string();
     }},
    {"--quiet", nullptr, false, kAllCommands,
     [](const std::string&, const std::string&, ParseState& s) {
       // Each spelling needs a row of its own, because find_option compares name alone and does
       // not look at alias_of.
       s.line.quiet = true;
       return std::string();
     }},
    {"-o", "--output", true, kAllCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       // A repeated option overwrites the earlier value, so the last one counts. An empty value,
       // as in --output=, is stored too and then reported as no output given.
       s.line.output = v;
       return std::string();
     }},
    {"--output", nullptr, true, kAllCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       s.line.output = v;
       return std::string();
     }},
    {"--intrinsics", nullptr, true, kBothCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       // Only the path is stored; nothing is opened while parsing. An empty path counts as no
       // camera file in check_together.
       s.line.intrinsics_file = v;
       return std::string();
     }},
    {"--extrinsics", nullptr, true, kBothCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       s.line.extrinsics_file = v;
       return std::string();
     }},
    {"--extrinsics-scale", nullptr, true, kBothCommands,
     [](const std::string& name, const std::string& v, ParseState& s) {
       // Giving the scale as 1 leaves the same number as the default, so the flag is what records
       // that the user stated the unit. It also lets check_together demand --extrinsics.
       s.line.extrinsics_scale_given = true;
       return set_positive(name, v, s.line.extrinsics_scale, "number");
     }},
    {"--preview", nullptr, true, kBothCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       s.line.preview = v;
       return std::string();
     }},
    {"--preview-view", nullptr, true, kBothCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       // parse_choice fills an optional, so the view goes through a local one, read only after the
       // match succeeded.
       std::optional<PreviewView> view;
       const std::initializer_list<std::pair<const char*, PreviewView>> views = {{"oblique", PreviewView::oblique},
                                                                                 {"front", PreviewView::front},
                                                                                 {"top", PreviewView::top},
                                                                                 {"camera", PreviewView::camera}};
       if (!parse_choice(v, views, view)) return "--preview-view is oblique, front, top or camera, not '" + v + "'";
       s.line.preview_view = *view;
       // Lets check_together refuse a view without --preview, even when the view equals the
       // default.
       s.have_preview_view = true;
       return std::string();
     }},
    {"--html", nullptr, true, kBothCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       s.line.html = v;
       return std::string();
     }},
    {"--html-points", nullptr, true, kAllCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       uint64_t n = 0;
       // For an unsigned type from_chars takes no sign, no leading space and no exponent: \"-5\"
       // is an error, and \"1e6\" stops at the e and fails the test of end. A number too large for
       // 64 bits comes back as an error.
       const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), n);
       if (error != std::errc() || end != v.data() + v.size() || n < 1 || n > kMaxHtmlPoints)
         return "--html-points needs a count from 1 to " + std::to_string(kMaxHtmlPoints) + ", not '" + v + "'";
       s.line.html_points = n;
       // Tells check_together that the count was given, whatever its value.
       s.have_html_points = true;
       return std::string();
     }},
    {"--fx", nullptr, true, kBothCommands, set_focal},
    {"--cx", nullptr, true, kBothCommands, set_focal},
    {"--fy", nullptr, true, kBothCommands, set_focal},
    {"--cy", nullptr, true, kBothCommands, set_focal},
    {"--format", nullptr, true, kConvertCommand,
     [](const std::string&, const std::string& v, ParseState& s) {
       // Judges only the word. The optional stays empty without the option, so \"not given\" can
       // still be told from an explicit ply.
       if (!parse_choice(v, {{"ply", CloudFormat::ply}, {"pcd", CloudFormat::pcd}}, s.line.format)) {
         return "--format is ply or pcd, not '" + v + "'";
       }
       return std::string();
     }},
    {"--invalid", nullptr, true, kConvertCommand,
     [](const std::string&, const std::string& v, ParseState& s) {
       const std::initializer_list<std::pair<const char*, InvalidPoints>> modes = {
           {"drop", InvalidPoints::drop}, {"nan", InvalidPoints::nan}, {"keep", InvalidPoints::keep}};
       if (!parse_choice(v, modes, s.line.invalid)) return "--invalid is drop, nan or keep, not '" + v + "'";
       return std::string();
     }},
    {"--threads", nullptr, true, kBothCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       char* end = nullptr;
       // errno need not be read: a number too large for long comes back as LONG_MAX and fails the
       // limit of 256. That limit also makes the cast to int exact.
       const long n = std::strtol(v.c_str(), &end, 10);
       if (end == v.c_str() || *end != '\0' || n < 1 || n > 256)
         return std::string("--threads needs a count from 1 to 256");
       s.line.threads = static_cast<int>(n);
       return std::string();
     }},
    {"--color", nullptr, true, kBothCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       // Holds a single image or a folder as plain text; which of the two it is has no bearing on
       // parsing.
       s.line.colour = v;
       return std::string();
     }},
    {"--color-intrinsics", nullptr, true, kBothCommands,
     [](const std::string&, const std::string& v, ParseState& s) {
       s.line.colour_intrinsics_file = v;
       return std::string();
     }},
    // American as --color is; the British spelling stays for the scripts that use it.
    {"--uncolored", nullptr, true, kBothCommands, set_uncoloured},
    {"--uncoloured", "--uncolored", true, kBothCommands, set_uncoloured},
    {"--registered-depth", nullptr, true, kConvertCommand,
     [](const std::string&, const std::string& v, ParseState& s) {
       // Enough by itself to justify --color-intrinsics, without any --color.
       s.line.registered_depth = v;
       return std::string();
     }},
    {"--poses", nullptr, true, kFuseCommand,
     [](const std::string&, const std::string& v, ParseState& s) {
       // Stored even if --trajectory was given as well; check_together refuses the pair once both
       // are known.
       s.line.poses = v;
       return std::string();
     }},
    {"--pose-scale", nullptr, true, kFuseCommand,
     [](const std::string& name, const std::string& v, ParseState& s) {
       // As with --extrinsics-scale, marks an explicit 1 as meant.
       s.line.pose_scale_given = true;
       return set_positive(name, v, s.line.pose_scale, "number");
     }},
    {"--voxel", nullptr, true, kFuseCommand,
     [](const std::string& name, const std::string& v, ParseState& s) {
       // Needs no flag for having been given: an accepted size is above zero.
       return set_positive(name, v, s.line.voxel, "size");
     }},
    {"--trajectory", nullptr, true, kFuseCommand,
     [](const std::string&, const std::string& v, ParseState& s) {
       s.line.trajectory = v;
       return std::string();
     }},
};

// Exact match only, so an abbreviation is not accepted as the option; unknown_option turns it into
// a suggestion. The caller has to cut off any =value first. The result points into the static
// table and is null for an unknown name.
const OptionRow* find_option(const std::string& name) {
  for (const OptionRow& row : kOptions) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Counts the fewest insertions, deletions and replacements that turn a into b, with one table row
// kept instead of the full table. Two swapped letters cost 2, as from --voxle to --voxel.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  // From an empty word, the first j letters of b take j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the value up and to the left, which the next line overwrites.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the diagonal of the next column, so it is saved before being replaced.
      const size_t above = row[j];
      // The three costs are dropping a letter of a, adding a letter of b, and replacing one by the
      // other, which is free when they are equal. row[j] still belongs to the previous letter of
      // a, while row[j - 1] already belongs to this one.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The checks across options, once the whole line is read.
std::string check_together(const ParseState& s) {
  // Returns the first broken rule only, so the order of the checks decides which message the user
  // sees when several apply.
  const CommandLine& o = s.line;
  // view takes no camera, and the table has already refused its camera options, so only inputs and
  // output are left to check. The rules below would demand intrinsics it cannot be given.
  if (o.view) {
    if (o.inputs.empty()) return "no cloud given";
    if (o.output.empty()) return "no output given (-o PAGE.html)";
    return "";
  }
  const bool* have = s.have_pinhole;
  // One pinhole option is enough to count as describing the camera by hand, which is what makes
  // the other three compulsory.
  const bool any_manual = have[0] || have[1] || have[2] || have[3];
  if (o.inputs.empty()) return "no depth frame given";
  if (o.output.empty()) return "no output given (-o OUT)";
  // Otherwise --fx 500 --fy 500 would go on with a cx and cy nobody gave.
  if (any_manual && !(have[0] && have[1] && have[2] && have[3])) return "--fx, --cx, --fy and --cy go together";
  if (any_manual && !o.intrinsics_file.empty()) return "give either --intrinsics or --fx/--cx/--fy/--cy, not both";
  if (!any_manual && o.intrinsics_file.empty()) return "no camera given (--intrinsics CAM.yml or --fx/--cx/--fy/--cy)";
  // Left until here because set_focal also serves cx and cy, where such values are valid.
  if (any_manual && (!(o.fx > 0.0) || !(o.fy > 0.0))) return "--fx and --fy must be positive";
  if (any_manual) {
    // A double can be positive and still not fit a float: 1e-50 would become 0. The problem text
    // is worded to follow \"is\" in the message.
    for (const auto& [name, focal] : {std::pair{"--fx", o.fx}, std::pair{"--fy", o.fy}}) {
      const std::string problem = focal_length_problem(focal);
      if (!problem.empty()) return std::string(name) + " is " + problem;
    }
  }
  // Without a file there is no translation to multiply, so the scale would silently do nothing.
  if (o.extrinsics_scale_given && o.extrinsics_file.empty()) return "--extrinsics-scale goes with --extrinsics";
  if (s.have_preview_view && o.preview.empty()) return "--preview-view goes with --preview";
  // fuse's preview draws the page's subsample; convert's the whole frame.
  if (s.have_html_points && o.html.empty() && (!o.fuse || o.preview.empty())) {
    // convert needs --html even when it has --preview, while for fuse either will do, hence the
    // two messages. view never gets here: its output is the page, so its point count always has a
    // use.
    return o.fuse ? "--html-points goes with --html or --preview" : "--html-points goes with --html";
  }
  if (!o.poses.empty() && !o.trajectory.empty()) return "give either --poses or --trajectory, not both";
  // Tests whether the optional is set, not its value, so an explicit keep without --color is
  // refused as well.
  if (o.uncoloured && o.colour.empty()) return o.uncoloured_option + " goes with --color";
  // The colour camera serves both the colouring and the registered depth, so either one is reason
  // enough for its file.
  if (!o.colour_intrinsics_file.empty() && o.colour.empty() && o.registered_depth.empty()) {
    return "--color-intrinsics goes with --color or --registered-depth";
  }
  return "";
}

}  // namespace

// Hands the table, which is local to this source file, to other code. The rows are static and
// constant, so the pointer stays valid for the whole run; count is taken from the array and
// follows added rows.
const OptionRow* option_rows(size_t& count) {
  count = std::size(kOptions);
  return kOptions;
}

// "unknown option --intrinsic (did you mean --intrinsics?)": the one option
// that the word begins, else the nearest within a typo or two.
std::string unknown_option(const std::string& arg) {
  const char* prefixed = nullptr;
  int prefixes = 0;
  const char* nearest = nullptr;
  // Starts one above the largest distance allowed, because the test below is strict. Words of up
  // to 11 characters may be 2 edits away, one of 16 characters 4 (16 / 4, so best starts at 5).
  size_t best = std::max<size_t>(2, arg.size() / 4) + 1;
  for (const OptionRow& row : kOptions) {
    // Skips --uncoloured, a long alias, but keeps -q and -h: their second character is not a dash.
    if (row.alias_of != nullptr && row.name[1] == '-') continue;  // suggest the spelling, not its alias
    const std::string name = row.name;
    // At least one letter must follow the two dashes. --reg begins only --registered-depth, which
    // is 13 edits away and would not be found by distance.
    if (arg.size() >= 3 && name.size() > arg.size() && name.compare(0, arg.size(), arg) == 0) {
      prefixed = row.name;
      ++prefixes;
    }
    const size_t d = edit_distance(arg, name);
    // On a tie the earlier row stays, which is why the order of the table matters.
    if (d < best) {
      best = d;
      nearest = row.name;
    }
  }
  // A prefix counts only if it is unique. --colo begins both --color and --color-intrinsics, so
  // the nearest name decides, which is --color at distance 1. With no unique prefix and nothing
  // close enough, the message carries no hint.
  const char* suggestion = prefixes == 1 ? prefixed : nearest;
  if (suggestion == nullptr) return "unknown option " + arg;
  return "unknown option " + arg + " (did you mean " + suggestion + "?)";
}

// The caller must have set view or fuse in o beforehand, since they decide which options are
// allowed; first is the index of the first argument to read. Results go straight into o, so after
// an error it holds whatever was read up to that point.
std::string parse_command_line(int argc, char** argv, int first, CommandLine& o) {
  // The set functions write to o through this state, which is why o.help can be read after the
  // loop. The flags beside it last only for this call.
  ParseState s{o};
  bool options_done = false;
  // One bit, to be tested against each row's commands; with neither view nor fuse set the command
  // is convert.
  const unsigned command = o.view ? kViewCommand : o.fuse ? kFuseCommand : kConvertCommand;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone \"-\" and an empty argument count as inputs. So does everything after \"--\", which
    // is how a file whose name starts with a dash can be given.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      o.inputs.push_back(arg);
      continue;
    }
    // Only the first \"--\" is swallowed; a second one is an input, by the test above.
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // --name=value and --name value are the same.
    std::string value;
    bool inline_value = false;
    const size_t eq = arg.find('=');
    // Splits at the first '=', so --output=a=b.html keeps a=b.html as the value. Short options are
    // not split: -o=x means a file named \"=x\".
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      // Tells --output= with an empty value from --output with none; the empty one must not take
      // the next argument as its value.
      inline_value = true;
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] == 'o') {
      // -oOUT, as getopt takes it.
      value = arg.substr(2);
      arg = "-o";
      inline_value = true;
    }
    // Looked up after the value is cut off, so the messages below name the option alone.
    const OptionRow* row = find_option(arg);
    if (row == nullptr) return unknown_option(arg);
    // The option exists but belongs to other commands, and the message can say which. This comes
    // before any value is read.
    if ((row->commands & command) == 0) return not_an_option_of(arg, row->commands, command);
    if (!row->takes_value) {
      // --help=anything still asks for the help.
      const bool help = std::strcmp(row->alias_of != nullptr ? row->alias_of : row->name, "--help") == 0;
      if (inline_value && !help) return arg + " takes no value";
      // The result can be ignored: the rows without a value, for help, ascii and quiet, return an
      // empty string.
      row->set(arg, "", s);
      continue;
    }
    if (!inline_value) {
      // The next argument is taken whatever it looks like. That lets --cx -3.5 work, but it also
      // means that --output --quiet names a file \"--quiet\".
      if (i + 1 >= argc) return arg + " needs a value";
      // Moves i along, or the loop would read the value again as an input.
      value = argv[++i];
    }
    // The first bad value ends the parsing, so a set function may leave its field half set when it
    // reports an error.
    const std::string error = row->set(arg, value, s);
    if (!error.empty()) return error;
  }
  // Help needs neither inputs nor a camera, so the checks across options must not run.
  if (o.help) return "";
  // True from a single pinhole option on; when check_together then succeeds, all four were given
  // and no camera file was.
  o.manual_intrinsics = s.have_pinhole[0] || s.have_pinhole[1] || s.have_pinhole[2] || s.have_pinhole[3];
  return check_together(s);
}

}  // namespace depthcloud::tool
