/*
 * Turns text into a camera pose: sixteen numbers are gathered into a row-major array, checked for
 * count and last row, then split into rotation and scaled translation. read_pose_file loads the
 * text and passes it to read_pose_text, which wraps parse_pose and turns exceptions into a reason.
 * The output is written only after the last check passes, so a refusal leaves the default pose set
 * at the start.
 */
#include "io/pose_reader.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "io/file_bytes.h"
#include "io/number_tokens.h"

namespace depthcloud::tool {

namespace {

std::string parse_pose(const std::string& text, double translation_scale, RigidTransform& out) {
  if (text.empty()) return "empty file";
  double m[16] = {};
  size_t count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* token = nullptr;
  while (next_token(p, end, is_space, token)) {
    // Tested before the store below, so a 17th token returns here instead of writing past m[15].
    if (count == 16) return "not a 4x4 matrix: more than 16 numbers";
    double v = 0.0;
    if (!parse_number(token, p, v)) {
      return "not a 4x4 matrix of numbers (entry " + std::to_string(count + 1) + " is not a number)";
    }
    if (!std::isfinite(v)) return "entry " + std::to_string(count + 1) + " is not finite";
    m[count++] = v;
  }
  if (count != 16) return "not a 4x4 matrix: " + std::to_string(count) + " numbers, 16 needed";
  if (m[12] != 0.0 || m[13] != 0.0 || m[14] != 0.0 || m[15] != 1.0) return "the last row is not 0 0 0 1";
  RigidTransform pose;
  for (size_t i = 0; i < 3; ++i) {
    // Skips column 3 of the 4x4: for i = 1, j = 2, m[6] goes to rotation[5], and m[7] is that
    // row's translation.
    for (size_t j = 0; j < 3; ++j) pose.rotation[3 * i + j] = m[4 * i + j];
    const double t = m[4 * i + 3] * translation_scale;
    // Checked after scaling: 1e36 fits a float, but times 1000 it is 1e39, above the float maximum
    // of about 3.4e38.
    if (!fits_float(t)) {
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

std::string read_pose_text(const std::string& text, double translation_scale, RigidTransform& pose) {
  pose = RigidTransform{};
  try {
    return parse_pose(text, translation_scale, pose);
  } catch (const std::exception&) {
    return "out of memory while reading the pose";
  }
}

std::string read_pose_file(const std::string& path, double translation_scale, RigidTransform& pose) {
  pose = RigidTransform{};
  std::string text;
  const std::string error = read_file_text(path, text);
  return error.empty() ? read_pose_text(text, translation_scale, pose) : error;
}

}  // namespace depthcloud::tool
