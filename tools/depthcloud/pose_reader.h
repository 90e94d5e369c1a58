// Camera poses: one 4x4 camera-to-world matrix per frame, as text.
#ifndef DEPTHCLOUD_TOOL_POSE_READER_H
#define DEPTHCLOUD_TOOL_POSE_READER_H

#include <string>

namespace depthcloud::tool {

// A rigid transform p' = R p + t in double, R row-major.
struct RigidTransform {
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double translation[3] = {0, 0, 0};
};

// How far R^T R may stray from the identity, entry by entry; the same bound
// the extrinsics file is held to.
constexpr double kRotationTolerance = 1e-3;

// "" when `r` (row-major 3x3) is orthonormal within kRotationTolerance with
// determinant +1, else the reason ("... is not a rotation matrix").
std::string rotation_problem(const double* r, const char* name);

// 16 whitespace-separated numbers, a row-major 4x4 camera-to-world matrix
// whose upper-left 3x3 is a rotation and whose last row is 0 0 0 1. The
// translation is multiplied by `translation_scale` (1000 for metres into
// millimetre clouds) and must then fit a float. Returns "" or the reason;
// never throws.
std::string read_pose_text(const std::string& text, double translation_scale, RigidTransform& pose);
std::string read_pose_file(const std::string& path, double translation_scale, RigidTransform& pose);

// The whole of [first, last) as a number, as from_chars reads it (locale
// free) but also taking a leading '+'.
bool parse_number(const char* first, const char* last, double& value);

// a after b: p -> a(b(p)), in double.
RigidTransform compose(const RigidTransform& a, const RigidTransform& b);

}  // namespace depthcloud::tool

#endif
