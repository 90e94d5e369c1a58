#include "camera_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "file_bytes.h"
#include "finite_cloud.h"
#include "nesting_check.h"

namespace depthcloud::tool {

namespace {

// OpenCV's messages are one line; keep it that way whatever the parser says.
std::string one_line(std::string text) {
  for (char& ch : text) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return text;
}

// OpenCV allocates the matrix a map claims before it reads the data, and reads
// a size that is not a number as INT_MAX: a few bytes could ask for gigabytes.
// The matrices of a camera file hold at most 9 values.
constexpr int64_t kMaxMatrixValues = 64;

bool few_values(const std::vector<int64_t>& dims) {
  int64_t total = 1;
  for (const int64_t d : dims) {
    if (d < 0 || d > kMaxMatrixValues) return false;
    total *= d;
    if (total > kMaxMatrixValues) return false;
  }
  return true;
}

// Which sizes OpenCV reads, rows and cols or sizes, depends on the matrix's
// tag and not only on which keys are there: every size given must be small.
bool claims_few_values(const cv::FileNode& node) {
  const cv::FileNode sizes = node["sizes"];
  if (!sizes.empty()) {
    std::vector<int64_t> dims;
    for (const cv::FileNode& item : sizes) dims.push_back(static_cast<int>(item));
    if (!few_values(dims)) return false;
  }
  if (sizes.empty() || !node["rows"].empty() || !node["cols"].empty()) {
    if (!few_values({static_cast<int>(node["rows"]), static_cast<int>(node["cols"])})) return false;
  }
  return true;
}

// A matrix node (opencv-matrix, or a flat list of numbers) as doubles.
// Returns "" and fills `values`/`rows`/`cols` on success.
std::string read_matrix(const cv::FileNode& node, const std::string& name, std::vector<double>& values, int& rows,
                        int& cols) {
  values.clear();
  if (node.isSeq()) {
    for (const cv::FileNode& item : node) {
      if (!item.isReal() && !item.isInt()) return name + " is not a list of numbers";
      values.push_back(static_cast<double>(item));
    }
    rows = static_cast<int>(values.size());
    cols = 1;
  } else if (node.isMap()) {
    if (!claims_few_values(node)) return name + " claims a size no camera file matrix has";
    cv::Mat m;
    node >> m;
    if (m.empty()) return name + " is not a matrix";
    if (m.dims != 2 || m.channels() != 1) return name + " is not a 2-D single-channel matrix";
    cv::Mat d;
    m.convertTo(d, CV_64F);
    rows = d.rows;
    cols = d.cols;
    values.assign(d.begin<double>(), d.end<double>());
  } else {
    return name + " is not a matrix";
  }
  for (const double v : values) {
    if (!std::isfinite(v)) return name + " has a value that is not a finite number";
  }
  return "";
}

// From memory, OpenCV tells the format by the first bytes: "%YAML", "<" for
// XML, "{" for JSON. Hand-written YAML often lacks the "%YAML:1.0" line.
char first_character(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first == std::string::npos ? '\0' : text[first];
}

bool needs_yaml_header(const std::string& text) {
  const char lead = first_character(text);
  return lead != '%' && lead != '<' && lead != '{';
}

cv::FileStorage open_text(const std::string& text) {
  return cv::FileStorage(needs_yaml_header(text) ? "%YAML:1.0\n" + text : text,
                         cv::FileStorage::READ | cv::FileStorage::MEMORY);
}

// Layouts OpenCV's parsers (4.6) cannot take, refused before they see them.
// In YAML: top-level keys indented with a later line indented less, and a
// document end "..." followed by anything but a new "---" document, on its
// line or the next, and a top level that is not a map (the parser never
// returns from any of these), and a line starting with an empty key
// (it reads before its buffer). Camera files start their top-level keys at
// the beginning of the line and name every key.
std::string check_yaml_lines(const std::string& text) {
  bool document_start = true;
  bool document_ended = false;
  uint64_t number = 0;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    const size_t content = line.find_first_not_of(" \t\r");
    if (content == std::string::npos || line[content] == '#' || line[0] == '%') continue;
    if (line[content] == ':') return where + "a key without a name";
    if (line.compare(0, 3, "---") == 0) {
      const size_t after = line.find_first_not_of(" \t\r", 3);
      if (after != std::string::npos && line[after] != '#') return where + "top-level keys must start their own line";
      document_start = true;
      document_ended = false;
      continue;
    }
    if (document_ended) return where + "a document after '...' must start with '---'";
    if (line.compare(0, 3, "...") == 0) {
      const size_t after = line.find_first_not_of(" \t\r", 3);
      if (after != std::string::npos && line[after] != '#') return where + "nothing may follow '...' on its line";
      document_ended = true;
      continue;
    }
    // A top level that is not a map (a tagged or flow value, a sequence, a
    // block scalar, an anchor) followed by more lines can make the parser loop
    // forever; a camera file's top level is its keys.
    if (content == 0 && std::string("![{-|>&*?").find(line[0]) != std::string::npos) {
      return where + "the file must hold keys with values (key: value), not a bare value";
    }
    if (document_start && content != 0) return where + "top-level keys must start at the beginning of the line";
    document_start = false;
  }
  return "";
}

// In XML, an attribute whose value the input ends before dereferences a null
// pointer; the parsers read up to a NUL byte as if the input ended there.
std::string check_text_layout(const std::string& text) {
  if (text.find('\0') != std::string::npos) return "not a YAML, JSON or XML camera file";
  const std::string too_deep = check_nesting(text);
  if (!too_deep.empty()) return too_deep;
  const char lead = first_character(text);
  if (lead == '{') return "";
  if (lead != '<') return check_yaml_lines(text);
  const size_t last = text.find_last_not_of(" \t\r\n");
  if (last != std::string::npos && text[last] == '=') return "the file ends inside an XML attribute";
  // A carriage return of its own after an attribute's '=' dereferences a null
  // pointer; anywhere else the parser refuses it. Windows' CR LF is fine.
  for (size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1)) {
    if (cr + 1 == text.size() || text[cr + 1] != '\n') {
      const uint64_t line =
          1 + static_cast<uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cr), '\n'));
      return "line " + std::to_string(line) + ": a carriage return without a line feed";
    }
  }
  return "";
}

// What OpenCV's parsers say about a place in the text, in the user's terms.
std::string plain_parse_message(const std::string& what) {
  if (what == "Abort at parse time") return "the file ends too early";
  if (what.find("Only collections") != std::string::npos) return "the file must hold keys with values (key: value)";
  return what;
}

// OpenCV's parse errors carry "<start of the text>(line): what" in the
// function field and the parser's own function name ("parseMap") as the
// message; its other errors name its internals. Only the line and what is
// wrong reach the user. `header_lines` were added in front of the file.
std::string describe_opencv_error(const cv::Exception& e, int header_lines) {
  if (e.code == cv::Error::StsParseError) {
    const std::string& where = e.func;
    const size_t close = where.rfind("): ");
    const size_t open = close == std::string::npos ? std::string::npos : where.rfind('(', close);
    if (open != std::string::npos && close > open + 1 && where.find_first_not_of("0123456789", open + 1) == close) {
      const long line = std::strtol(where.c_str() + open + 1, nullptr, 10) - header_lines;
      return "line " + std::to_string(line < 1 ? 1 : line) + ": " + plain_parse_message(where.substr(close + 3));
    }
    return "not valid YAML, JSON or XML";
  }
  if (e.code == cv::Error::StsAssert) return "a matrix does not hold rows x cols values of its type";
  if (e.err.find("Unsupported file storage format") != std::string::npos) return "not valid YAML, JSON or XML";
  if (e.err.find("data type") != std::string::npos)
    return "a matrix has an element type (dt) that is not a number type";
  if (e.err.find("cannot be converted") != std::string::npos) {
    return "a value is a list or a map where a single value belongs, or the other way round";
  }
  return "its layout is not that of a camera file";
}

// Image sizes in the file, when present, must be positive integers.
std::string read_size_field(const cv::FileStorage& fs, const char* key, int& value) {
  const cv::FileNode node = fs[key];
  value = 0;
  if (node.empty() || node.isNone()) return "";
  if (node.isInt() && static_cast<int>(node) > 0) {
    value = static_cast<int>(node);
    return "";
  }
  return std::string(key) + " is not a positive integer";
}

std::string parse_intrinsics(const std::string& text, Intrinsics& out) {
  out = Intrinsics{};
  if (text.empty()) return "empty file";
  const std::string bad_layout = check_text_layout(text);
  if (!bad_layout.empty()) return bad_layout;
  const cv::FileStorage fs = open_text(text);
  if (!fs.isOpened()) return "not a YAML, JSON or XML camera file";
  const char* key = nullptr;
  for (const char* candidate : {"camera_matrix", "K", "cameraMatrix"}) {
    if (!fs[candidate].empty()) {
      key = candidate;
      break;
    }
  }
  if (key == nullptr) return "no camera matrix (camera_matrix, K or cameraMatrix)";
  std::vector<double> k;
  int rows = 0;
  int cols = 0;
  const std::string bad = read_matrix(fs[key], key, k, rows, cols);
  if (!bad.empty()) return bad;
  if (k.size() != 9 || !((rows == 3 && cols == 3) || cols == 1 || rows == 1)) {
    return std::string(key) + " is not 3x3";
  }
  if (k[1] != 0.0 || k[3] != 0.0 || k[6] != 0.0 || k[7] != 0.0 || k[8] != 1.0) {
    return std::string(key) + " is not a pinhole matrix [fx 0 cx; 0 fy cy; 0 0 1]";
  }
  if (!(k[0] > 0.0) || !(k[4] > 0.0)) return std::string(key) + " has a focal length that is not positive";
  for (const double focal : {k[0], k[4]}) {
    const std::string problem = focal_length_problem(focal);
    if (!problem.empty()) return std::string(key) + " has a focal length that is " + problem;
  }
  Intrinsics parsed;
  parsed.fx = k[0];
  parsed.cx = k[2];
  parsed.fy = k[4];
  parsed.cy = k[5];
  std::string bad_size = read_size_field(fs, "image_width", parsed.image_width);
  if (bad_size.empty()) bad_size = read_size_field(fs, "image_height", parsed.image_height);
  if (!bad_size.empty()) return bad_size;
  for (const char* candidate : {"distortion_coefficients", "distortionCoefficients", "dist_coeffs", "D"}) {
    if (fs[candidate].empty()) continue;
    std::vector<double> d;
    const std::string bad_distortion = read_matrix(fs[candidate], candidate, d, rows, cols);
    if (!bad_distortion.empty()) return bad_distortion;
    for (const double v : d) {
      if (v != 0.0) parsed.distortion_key = candidate;
    }
    if (!parsed.distortion_key.empty()) break;
  }
  out = parsed;
  return "";
}

// Stereo calibration writes R and T; pose files often say rotation and
// translation. Both are read as p' = R p + T.
constexpr const char* kRotationKeys[] = {"R", "rotation"};
constexpr const char* kTranslationKeys[] = {"T", "translation"};

template <size_t N>
const char* first_present(const cv::FileStorage& fs, const char* const (&keys)[N]) {
  for (const char* key : keys) {
    if (!fs[key].empty()) return key;
  }
  return nullptr;
}

std::string parse_extrinsics(const std::string& text, double translation_scale, Extrinsics& out) {
  out = Extrinsics{};
  if (text.empty()) return "empty file";
  const std::string bad_layout = check_text_layout(text);
  if (!bad_layout.empty()) return bad_layout;
  const cv::FileStorage fs = open_text(text);
  if (!fs.isOpened()) return "not a YAML, JSON or XML camera file";
  const char* r_key = first_present(fs, kRotationKeys);
  const char* t_key = first_present(fs, kTranslationKeys);
  if (r_key == nullptr) return "no rotation (R or rotation)";
  if (t_key == nullptr) return "no translation (T or translation)";
  std::vector<double> r;
  std::vector<double> t;
  int rows = 0;
  int cols = 0;
  std::string bad = read_matrix(fs[r_key], r_key, r, rows, cols);
  if (!bad.empty()) return bad;
  if (r.size() != 9 || !((rows == 3 && cols == 3) || cols == 1 || rows == 1)) return std::string(r_key) + " is not 3x3";
  bad = read_matrix(fs[t_key], t_key, t, rows, cols);
  if (!bad.empty()) return bad;
  if (t.size() != 3) return std::string(t_key) + " does not have 3 values";
  // The translation is applied in float: a value past its range would become
  // an infinity (rotation entries are bounded by the check below).
  for (double& v : t) {
    v *= translation_scale;
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
      return std::string(t_key) + " has a value too large for a float";
  }
  const std::string bad_rotation = rotation_problem(r.data(), r_key);
  if (!bad_rotation.empty()) return bad_rotation;
  Extrinsics parsed;
  for (size_t i = 0; i < 9; ++i) parsed.rotation[i] = static_cast<float>(r[i]);
  for (size_t i = 0; i < 3; ++i) parsed.translation[i] = static_cast<float>(t[i]);
  for (size_t i = 0; i < 9; ++i) parsed.exact.rotation[i] = r[i];
  for (size_t i = 0; i < 3; ++i) parsed.exact.translation[i] = t[i];
  out = parsed;
  return "";
}

template <typename Parse, typename Result>
std::string guarded(Parse parse, const std::string& text, Result& out) {
  try {
    return parse(text, out);
  } catch (const cv::Exception& e) {
    out = Result{};
    return "cannot parse camera file: " + one_line(describe_opencv_error(e, needs_yaml_header(text) ? 1 : 0));
  } catch (const std::bad_alloc&) {
    out = Result{};
    return "out of memory while reading camera file";
  } catch (const std::exception&) {
    // Only the standard library's own words here ("basic_string::_M_create").
    out = Result{};
    return "cannot parse camera file: not valid YAML, JSON or XML";
  }
}

std::string read_text_file(const std::string& path, std::string& text) {
  const std::string error = read_file_text(path, text);
  if (!error.empty()) return error;
  if (text.find('\0') != std::string::npos) return "not a YAML, JSON or XML camera file";
  return "";
}

}  // namespace

std::string read_intrinsics_text(const std::string& text, Intrinsics& intrinsics) {
  return guarded(parse_intrinsics, text, intrinsics);
}

std::string read_extrinsics_text(const std::string& text, Extrinsics& extrinsics, double translation_scale) {
  return guarded(
      [translation_scale](const std::string& t, Extrinsics& e) { return parse_extrinsics(t, translation_scale, e); },
      text, extrinsics);
}

std::string read_intrinsics_file(const std::string& path, Intrinsics& intrinsics) {
  intrinsics = Intrinsics{};
  std::string text;
  const std::string error = read_text_file(path, text);
  return error.empty() ? read_intrinsics_text(text, intrinsics) : error;
}

std::string read_extrinsics_file(const std::string& path, Extrinsics& extrinsics, double translation_scale) {
  extrinsics = Extrinsics{};
  std::string text;
  const std::string error = read_text_file(path, text);
  return error.empty() ? read_extrinsics_text(text, extrinsics, translation_scale) : error;
}

}  // namespace depthcloud::tool
