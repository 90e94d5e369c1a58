/*
 * Reads a camera pose from text, checks it and combines poses. A file's text is split at
 * whitespace into sixteen numbers, and then the last row, the scaled translation and the rotation
 * are checked in turn. The caller's pose is assigned only when all of that has passed, so a
 * failure leaves it as it was. Errors are returned as text, empty for success.
 */
#include "pose_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#include "file_bytes.h"

namespace depthcloud::tool {

namespace {

// A fixed set, where std::isspace would depend on the locale and is undefined for negative char
// values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string parse_pose(const std::string& text, double translation_scale, RigidTransform& out) {
  if (text.empty()) return "empty file";
  double m[16] = {};
  size_t count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
    while (p != end && is_space(*p)) ++p;
    if (p == end) break;
    const char* token = p;
    while (p != end && !is_space(*p)) ++p;
    // Refuses a seventeenth token before it is parsed, which also keeps the index into m in range.
    if (count == 16) return "not a 4x4 matrix: more than 16 numbers";
    double v = 0.0;
    if (!parse_number(token, p, v)) {
      return "not a 4x4 matrix of numbers (entry " + std::to_string(count + 1) + " is not a number)";
    }
    // from_chars accepts "nan" and "inf" as numbers, so they have to be refused separately.
    if (!std::isfinite(v)) return "entry " + std::to_string(count + 1) + " is not finite";
    m[count++] = v;
  }
  if (count != 16) return "not a 4x4 matrix: " + std::to_string(count) + " numbers, 16 needed";
  // Compared exactly, as these are constants and not measurements; "1.0" and "-0" still pass.
  if (m[12] != 0.0 || m[13] != 0.0 || m[14] != 0.0 || m[15] != 1.0) return "the last row is not 0 0 0 1";
  RigidTransform pose;
  for (size_t i = 0; i < 3; ++i) {
    // Drops the fourth column: row 1, column 2 moves from m[6] to rotation[5].
    for (size_t j = 0; j < 3; ++j) pose.rotation[3 * i + j] = m[4 * i + j];
    // Applied in float: a value past its range would become an infinity.
    const double t = m[4 * i + 3] * translation_scale;
    // The negated comparison also refuses NaN, for which every ordered comparison is false.
    if (!(std::fabs(t) <= static_cast<double>(std::numeric_limits<float>::max()))) {
      return "the translation has a value too large for a float";
    }
    pose.translation[i] = t;
  }
  const std::string bad_rotation = rotation_problem(pose.rotation, "the upper-left 3x3");
  if (!bad_rotation.empty()) return bad_rotation;
  out = pose;
  return "";
}

}  // namespace

bool parse_number(const char* first, const char* last, double& value) {
  // from_chars takes no '+'; a number written "+1" is still a number.
  if (last - first > 1 && *first == '+') ++first;
  const auto parsed = std::from_chars(first, last, value);
  // Text left after the number fails the second test, so "1.5x" is refused, and a value out of
  // double's range such as "1e999" fails the first.
  return parsed.ec == std::errc() && parsed.ptr == last;
}

std::string rotation_problem(const double* r, const char* name) {
  // A calibration or a tracker gives R orthonormal to many digits; anything
  // far from that is a wrong matrix, not a rotation.
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      double dot = 0.0;
      // The dot product of columns i and j, which should be 1 for a column with itself and 0 for
      // two different ones.
      for (size_t k = 0; k < 3; ++k) dot += r[3 * k + i] * r[3 * k + j];
      if (!(std::fabs(dot - (i == j ? 1.0 : 0.0)) <= kRotationTolerance)) {
        return std::string(name) + " is not a rotation matrix";
      }
    }
  }
  // The columns are orthonormal by now, so the determinant is close to 1 or -1 and its sign
  // decides. A diagonal of 1, 1, -1 passes the test above and is caught here.
  const double det =
      r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) + r[2] * (r[3] * r[7] - r[4] * r[6]);
  if (det < 0.0) return std::string(name) + " is a reflection, not a rotation";
  return "";
}

std::string read_pose_text(const std::string& text, double translation_scale, RigidTransform& pose) {
  try {
    return parse_pose(text, translation_scale, pose);
  } catch (const std::exception&) {
    return "out of memory while reading the pose";
  }
}

std::string read_pose_file(const std::string& path, double translation_scale, RigidTransform& pose) {
  std::string text;
  const std::string error = read_file_text(path, text);
  // A read error is passed on unchanged, and the pose is not touched.
  return error.empty() ? read_pose_text(text, translation_scale, pose) : error;
}

RigidTransform compose(const RigidTransform& a, const RigidTransform& b) {
  RigidTransform c;
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (size_t k = 0; k < 3; ++k) s += a.rotation[3 * i + k] * b.rotation[3 * k + j];
      c.rotation[3 * i + j] = s;
    }
    // b's translation is turned by a's rotation before a's own is added. If a turns x into y and
    // moves by (1, 0, 0), and b moves by (2, 0, 0), the result moves by (1, 2, 0).
    double t = a.translation[i];
    for (size_t k = 0; k < 3; ++k) t += a.rotation[3 * i + k] * b.translation[k];
    c.translation[i] = t;
  }
  return c;
}

}  // namespace depthcloud::tool
