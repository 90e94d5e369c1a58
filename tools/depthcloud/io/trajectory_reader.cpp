/*
 * Reads text of timestamped poses into a list sorted by time, and looks up the pose nearest to a
 * given time. read_trajectory_file loads the text and hands it to read_trajectory_text, which
 * turns exceptions from parse_trajectory into a reason. parse_trajectory cuts the text into lines
 * and has parse_line make a pose of each one that is not blank or a comment. For a frame,
 * timestamp_of_stem gives the time to pass to nearest_pose.
 */
#include "io/trajectory_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>

#include "io/file_bytes.h"
#include "io/nearest_time.h"
#include "io/number_tokens.h"

namespace depthcloud::tool {

namespace {

// One line's eight numbers into `out`; "" or the reason.
std::string parse_line(const char* p, const char* end, double translation_scale, TimedPose& out) {
  double v[8];
  size_t count = 0;
  const char* token = nullptr;
  while (next_token(p, end, is_blank, token)) {
    // Has to come before the parse, which would otherwise write a ninth number past the end of
    // `v`.
    if (count == 8) return "more than 8 numbers (timestamp tx ty tz qx qy qz qw)";
    if (!parse_number(token, p, v[count])) return "value " + std::to_string(count + 1) + " is not a number";
    if (!std::isfinite(v[count])) return "value " + std::to_string(count + 1) + " is not finite";
    ++count;
  }
  if (count != 8) return std::to_string(count) + " numbers, 8 needed (timestamp tx ty tz qx qy qz qw)";
  out.time = v[0];
  for (size_t i = 0; i < 3; ++i) {
    const double t = v[1 + i] * translation_scale;
    // The limit applies to the scaled value, the one that is stored.
    if (!fits_float(t)) {
      return "the translation has a value too large for a float";
    }
    out.pose.translation[i] = t;
  }
  const double x = v[4], y = v[5], z = v[6], w = v[7];
  const double n2 = x * x + y * y + z * z + w * w;
  if (!(std::fabs(n2 - 1.0) <= kRotationTolerance)) return "the quaternion is not of unit length";
  // Dividing by the squared norm normalizes the quaternion without a square root. The matrix is
  // row-major: (0, 0, 0.7071, 0.7071) gives s = 2, r[0] = 0, r[1] = -1 and r[3] = 1, a quarter
  // turn about z.
  const double s = 2.0 / n2;
  double* r = out.pose.rotation;
  r[0] = 1.0 - s * (y * y + z * z);
  r[1] = s * (x * y - z * w);
  r[2] = s * (x * z + y * w);
  r[3] = s * (x * y + z * w);
  r[4] = 1.0 - s * (x * x + z * z);
  r[5] = s * (y * z - x * w);
  r[6] = s * (x * z - y * w);
  r[7] = s * (y * z + x * w);
  r[8] = 1.0 - s * (x * x + y * y);
  return "";
}

std::string parse_trajectory(const std::string& text, double translation_scale, std::vector<TimedPose>& out) {
  std::vector<TimedPose> poses;
  const char* p = text.data();
  const char* const end = p + text.size();
  // Blank and comment lines are counted too, so the number in a reason is the line's place in the
  // file.
  for (size_t line = 1; p != end; ++line) {
    const char* eol = std::find(p, end, '\n');
    const char* content_end = std::find(p, eol, '#');
    const char* first = p;
    while (first != content_end && is_blank(*first)) ++first;
    if (first != content_end) {
      TimedPose pose;
      const std::string bad = parse_line(first, content_end, translation_scale, pose);
      if (!bad.empty()) return "line " + std::to_string(line) + ": " + bad;
      poses.push_back(pose);
    }
    p = eol == end ? end : eol + 1;
  }
  if (poses.empty()) return "no pose in the trajectory";
  // Lines may come in any order. Sorting also puts equal timestamps side by side, which the loop
  // below relies on to find them by comparing neighbours.
  std::stable_sort(poses.begin(), poses.end(), [](const TimedPose& a, const TimedPose& b) { return a.time < b.time; });
  for (size_t i = 1; i < poses.size(); ++i) {
    if (poses[i].time == poses[i - 1].time) return "two poses share the timestamp " + std::to_string(poses[i].time);
  }
  // `out` is touched only here, so after a failure it is still as empty as read_trajectory_text
  // made it.
  out.swap(poses);
  return "";
}

}  // namespace

std::string read_trajectory_text(const std::string& text, double translation_scale, std::vector<TimedPose>& poses) {
  poses.clear();
  try {
    return parse_trajectory(text, translation_scale, poses);
  } catch (const std::exception&) {
    return "out of memory while reading the trajectory";
  }
}

std::string read_trajectory_file(const std::string& path, double translation_scale, std::vector<TimedPose>& poses) {
  poses.clear();
  std::string text;
  const std::string error = read_file_text(path, text);
  return error.empty() ? read_trajectory_text(text, translation_scale, poses) : error;
}

bool timestamp_of_stem(const std::string& stem, double& time) {
  // A leading digit is required, which turns away "-1", ".5" and the "inf" and "nan" that
  // from_chars would take.
  if (stem.empty() || !(std::isdigit(static_cast<unsigned char>(stem.front())) != 0)) return false;
  const char* first = stem.data();
  const char* last = first + stem.size();
  const auto parsed = std::from_chars(first, last, time, std::chars_format::fixed);
  // The whole stem must be used up: "12_left" stops at the underscore and "1e5" at the 'e', as the
  // fixed format has no exponent. `time` may have been written even when the result is false.
  return parsed.ec == std::errc() && parsed.ptr == last && std::isfinite(time);
}

const TimedPose* nearest_pose(const std::vector<TimedPose>& poses, double time, double& distance) {
  return nearest_in_time(
      poses, time, [](const TimedPose& p) { return p.time; }, distance);
}

}  // namespace depthcloud::tool
