// Rigid transforms p' = R p + t: exact in double as files give them, and as
// the library applies them, in float.
#ifndef DEPTHCLOUD_TOOL_RIGID_TRANSFORM_H
#define DEPTHCLOUD_TOOL_RIGID_TRANSFORM_H

#include <string>

namespace depthcloud::tool {

// A rigid transform p' = R p + t in double, R row-major.
struct RigidTransform {
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double translation[3] = {0, 0, 0};
};

// The same rounded to float for the library, beside the exact one (which
// fuse composes with each pose before rounding once).
struct Extrinsics {
  float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float translation[3] = {0, 0, 0};
  RigidTransform exact;
};

// How far R^T R may stray from the identity, entry by entry; extrinsics,
// poses and trajectories are all held to it.
constexpr double kRotationTolerance = 1e-3;

// "" when `r` (row-major 3x3) is orthonormal within kRotationTolerance with
// determinant +1, else the reason ("... is not a rotation matrix").
std::string rotation_problem(const double* r, const char* name);

// A translation is applied in float: a component past its range would become
// an infinity. (Rotation entries are bounded by rotation_problem.)
bool fits_float(double value);

// a after b: p -> a(b(p)), in double.
RigidTransform compose(const RigidTransform& a, const RigidTransform& b);

}  // namespace depthcloud::tool

#endif
