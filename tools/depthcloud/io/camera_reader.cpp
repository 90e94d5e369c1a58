/*
 * Parses camera intrinsics and extrinsics into structures the caller owns, with failures returned
 * as text. The file readers load the bytes and hand them to the text readers, which run a parser
 * inside guarded. A parser first rejects unusable text, then picks the keys it knows from the
 * top-level map, checks the values and fills a local result. The output is reset at the start and
 * assigned only at the end, so a failed read leaves it at its defaults.
 */
#include "io/camera_reader.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "geometry/finite_cloud.h"
#include "io/file_bytes.h"
#include "io/plain_matrix.h"
#include "io/storage_tree.h"
#include "io/storage_values.h"

namespace depthcloud::tool {

namespace {

constexpr const char* kAcceptedCameraFiles =
    "not a camera file: expected an OpenCV FileStorage file (YAML, JSON or XML) or a plain 3x3 or 4x4 matrix; "
    "or give --fx, --cx, --fy and --cy";
constexpr const char* kAcceptedExtrinsicsFiles =
    "not an extrinsics file: expected an OpenCV FileStorage file (YAML, JSON or XML) with R and T";

// Callers are promised a reason on one line, so line breaks in it become blanks.
std::string one_line(std::string text) {
  for (char& ch : text) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return text;
}

// The checks every camera text passes before a parser sees it.
std::string text_problem(const std::string& text) {
  // The size is tested here as well as in read_camera_text, because read_intrinsics_text and
  // read_extrinsics_text also accept text that came from no file.
  if (text.empty()) return "empty file";
  if (text.size() > kMaxCameraFileBytes) return "file too large (over 1 MiB)";
  if (text.find('\0') != std::string::npos) return "not a YAML, JSON or XML camera file";
  return "";
}

// The file's top-level map, or the reason there is none.
std::string read_top_level(const std::string& text, const char* not_this_kind, StorageNode& root) {
  const std::string problem = parse_storage(text, root);
  if (!problem.empty()) return problem;
  if (root.kind != StorageNode::Kind::kMap) return not_this_kind;
  return "";
}

// The order of the keys decides, not the order in the file: with both K and camera_matrix present,
// camera_matrix is used. The result is one of the literals passed in, so it does not depend on the
// map's lifetime.
template <size_t N>
const char* first_present(const StorageNode& root, const char* const (&keys)[N]) {
  for (const char* key : keys) {
    if (root.find(key) != nullptr) return key;
  }
  return nullptr;
}

// 3x3, or 9 values in a list of either direction.
bool holds_3x3(const StorageMatrix& m) { return m.values.size() == 9 && (m.rows == 3 || m.cols == 1 || m.rows == 1); }

// k runs row by row and must hold nine values, which the callers check: [525 0 319.5; 0 525 239.5;
// 0 0 1] gives fx = k[0] = 525, cx = k[2] = 319.5, fy = k[4] = 525 and cy = k[5] = 239.5. Skew in
// k[1] is refused, since only those four numbers are kept.
std::string pinhole_intrinsics(const std::vector<double>& k, const std::string& name, Intrinsics& parsed) {
  if (k[1] != 0.0 || k[3] != 0.0 || k[6] != 0.0 || k[7] != 0.0 || k[8] != 1.0) {
    return name + " is not a pinhole matrix [fx 0 cx; 0 fy cy; 0 0 1]";
  }
  // Negated so that a NaN, for which such a comparison is false, is refused too.
  if (!(k[0] > 0.0) || !(k[4] > 0.0)) return name + " has a focal length that is not positive";
  for (const double focal : {k[0], k[4]}) {
    const std::string problem = focal_length_problem(focal);
    if (!problem.empty()) return name + " has a focal length that is " + problem;
  }
  parsed.matrix.fx = k[0];
  parsed.matrix.cx = k[2];
  parsed.matrix.fy = k[4];
  parsed.matrix.cy = k[5];
  return "";
}

// Image sizes in the file, when present, must be positive integers.
std::string read_size_field(const StorageNode& root, const char* key, int& value) {
  // 0 tells that the file gives no size. A key with nothing after it counts as missing, while a
  // quoted empty string goes on to the integer check.
  value = 0;
  const StorageNode* node = root.find(key);
  if (node == nullptr || (node->kind == StorageNode::Kind::kScalar && node->text.empty() && !node->quoted)) return "";
  int64_t whole = 0;
  if (read_storage_integer(*node, whole) && whole > 0 && whole <= std::numeric_limits<int>::max()) {
    value = static_cast<int>(whole);
    return "";
  }
  return at_line(node->line, std::string(key) + " is not a positive integer");
}

// The bare matrix form: K itself, or [K 0; 0 0 0 1].
std::string plain_intrinsics(const std::vector<std::vector<double>>& rows, Intrinsics& out) {
  size_t count = 0;
  for (const std::vector<double>& row : rows) count += row.size();
  const size_t n = rows.size();
  // Each row must be as long as the matrix is high, which catches ragged rows: 12 numbers in 3
  // rows of 4 are refused here.
  bool square = n == 3 || n == 4;
  for (const std::vector<double>& row : rows) square = square && row.size() == n;
  if (!square) {
    return "a plain matrix of " + std::to_string(count) + " numbers in " + std::to_string(n) +
           " rows; intrinsics are 3 rows of 3 or 4 rows of 4 numbers";
  }
  std::vector<double> k;
  // Only the upper left 3x3 is taken; the rest of a 4x4 is compared with exact zeros and a one
  // below, which refuses NaN as well.
  for (size_t r = 0; r < 3; ++r) k.insert(k.end(), rows[r].begin(), rows[r].begin() + 3);
  for (const double v : k) {
    if (!std::isfinite(v)) return "the matrix has a value that is not a finite number";
  }
  if (n == 4 && (rows[0][3] != 0.0 || rows[1][3] != 0.0 || rows[2][3] != 0.0 || rows[3][0] != 0.0 ||
                 rows[3][1] != 0.0 || rows[3][2] != 0.0 || rows[3][3] != 1.0)) {
    return "the 4x4 matrix is not [K 0; 0 0 0 1]";
  }
  Intrinsics parsed;
  const std::string problem = pinhole_intrinsics(k, "the matrix", parsed);
  if (!problem.empty()) return problem;
  out = parsed;
  return "";
}

std::string parse_intrinsics(const std::string& text, Intrinsics& out) {
  out = Intrinsics{};
  const std::string bad_text = text_problem(text);
  if (!bad_text.empty()) return bad_text;
  std::vector<std::vector<double>> rows;
  // The bare matrix is tried first, and whatever it does not accept goes to the storage parser,
  // whose reasons the caller then sees.
  if (read_plain_matrix(text, rows)) return plain_intrinsics(rows, out);
  StorageNode root;
  const std::string no_map = read_top_level(text, kAcceptedCameraFiles, root);
  if (!no_map.empty()) return no_map;
  constexpr const char* kMatrixKeys[] = {"camera_matrix", "K", "cameraMatrix"};
  const char* key = first_present(root, kMatrixKeys);
  if (key == nullptr) return "no camera matrix (camera_matrix, K or cameraMatrix)";
  const StorageNode& node = *root.find(key);
  StorageMatrix k;
  const std::string bad = read_storage_matrix(node, key, k);
  if (!bad.empty()) return bad;
  if (!holds_3x3(k)) return at_line(node.line, std::string(key) + " is not 3x3");
  Intrinsics parsed;
  const std::string bad_k = pinhole_intrinsics(k.values, key, parsed);
  if (!bad_k.empty()) return at_line(node.line, bad_k);
  std::string bad_size = read_size_field(root, "image_width", parsed.image_width);
  if (bad_size.empty()) bad_size = read_size_field(root, "image_height", parsed.image_height);
  if (!bad_size.empty()) return bad_size;
  // The coefficients are not stored; only the first key with a non-zero one is kept, for the
  // warning that they are not applied. A key whose values are all zero lets the search go on.
  for (const char* candidate : {"distortion_coefficients", "distortionCoefficients", "dist_coeffs", "D"}) {
    const StorageNode* d = root.find(candidate);
    if (d == nullptr) continue;
    StorageMatrix coefficients;
    const std::string bad_distortion = read_storage_matrix(*d, candidate, coefficients);
    if (!bad_distortion.empty()) return bad_distortion;
    for (const double v : coefficients.values) {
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
// The two lists are searched separately, so a file may pair R with translation.
constexpr const char* kTranslationKeys[] = {"T", "translation"};

std::string parse_extrinsics(const std::string& text, double translation_scale, Extrinsics& out) {
  out = Extrinsics{};
  const std::string bad_text = text_problem(text);
  if (!bad_text.empty()) return bad_text;
  StorageNode root;
  const std::string no_map = read_top_level(text, kAcceptedExtrinsicsFiles, root);
  if (!no_map.empty()) return no_map;
  const char* r_key = first_present(root, kRotationKeys);
  const char* t_key = first_present(root, kTranslationKeys);
  if (r_key == nullptr) return "no rotation (R or rotation)";
  if (t_key == nullptr) return "no translation (T or translation)";
  const StorageNode& r_node = *root.find(r_key);
  const StorageNode& t_node = *root.find(t_key);
  StorageMatrix r;
  StorageMatrix t;
  std::string bad = read_storage_matrix(r_node, r_key, r);
  if (!bad.empty()) return bad;
  if (!holds_3x3(r)) return at_line(r_node.line, std::string(r_key) + " is not 3x3");
  bad = read_storage_matrix(t_node, t_key, t);
  if (!bad.empty()) return bad;
  if (t.values.size() != 3) return at_line(t_node.line, std::string(t_key) + " does not have 3 values");
  // Scaling comes before the range check, so the limit applies to the value that is stored: 0.12
  // with a scale of 1000 is tested as 120.
  for (double& v : t.values) {
    v *= translation_scale;
    if (!fits_float(v)) {
      return at_line(t_node.line, std::string(t_key) + " has a value too large for a float");
    }
  }
  const std::string bad_rotation = rotation_problem(r.values.data(), r_key);
  if (!bad_rotation.empty()) return at_line(r_node.line, bad_rotation);
  Extrinsics parsed;
  for (size_t i = 0; i < 9; ++i) parsed.rotation[i] = static_cast<float>(r.values[i]);
  for (size_t i = 0; i < 3; ++i) parsed.translation[i] = static_cast<float>(t.values[i]);
  // The doubles are kept beside the floats: the unit checks measure the translation from exact.
  for (size_t i = 0; i < 9; ++i) parsed.exact.rotation[i] = r.values[i];
  for (size_t i = 0; i < 3; ++i) parsed.exact.translation[i] = t.values[i];
  out = parsed;
  return "";
}

// The parsers report through their results; this is the last guard that no
// exception leaves a reader.
template <typename Parse, typename Result>
std::string guarded(Parse parse, const std::string& text, Result& out) {
  try {
    return one_line(parse(text, out));
  } catch (const std::bad_alloc&) {
    // The parser may have stopped anywhere, so the result goes back to its defaults before the
    // reason is returned.
    out = Result{};
    return "out of memory while reading camera file";
  } catch (const std::exception&) {
    out = Result{};
    return "cannot read camera file";
  }
}

std::string read_camera_text(const std::string& path, std::string& text) {
  return read_file_text(path, text, kMaxCameraFileBytes);
}

}  // namespace

std::string read_intrinsics_text(const std::string& text, Intrinsics& intrinsics) {
  return guarded(parse_intrinsics, text, intrinsics);
}

std::string read_extrinsics_text(const std::string& text, Extrinsics& extrinsics, double translation_scale) {
  // guarded calls its parser with text and result only, so the lambda carries the scale.
  return guarded(
      [translation_scale](const std::string& t, Extrinsics& e) { return parse_extrinsics(t, translation_scale, e); },
      text, extrinsics);
}

std::string read_intrinsics_file(const std::string& path, Intrinsics& intrinsics) {
  // Reset first, since a file that cannot be read does not reach the parser that would do it.
  intrinsics = Intrinsics{};
  std::string text;
  const std::string error = read_camera_text(path, text);
  return error.empty() ? read_intrinsics_text(text, intrinsics) : error;
}

std::string read_extrinsics_file(const std::string& path, Extrinsics& extrinsics, double translation_scale) {
  extrinsics = Extrinsics{};
  std::string text;
  const std::string error = read_camera_text(path, text);
  return error.empty() ? read_extrinsics_text(text, extrinsics, translation_scale) : error;
}

}  // namespace depthcloud::tool
