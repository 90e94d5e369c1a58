/*
 * Checks that a row-major matrix is a proper rotation and that a translation component fits a
 * float, and chains two rigid transforms in double.
 */
#include "geometry/rigid_transform.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace depthcloud::tool {

std::string rotation_problem(const double* r, const char* name) {
  // A calibration or a tracker gives R orthonormal to many digits; anything
  // far from that is a wrong matrix, not a rotation.
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      double dot = 0.0;
      for (size_t k = 0; k < 3; ++k) dot += r[3 * k + i] * r[3 * k + j];
      // Negated so that a NaN, which fails every ordered comparison, is refused too.
      if (!(std::fabs(dot - (i == j ? 1.0 : 0.0)) <= kRotationTolerance)) {
        return std::string(name) + " is not a rotation matrix";
      }
    }
  }
  // Orthonormal columns leave a determinant near +1 or -1, so its sign is enough: diag(1, 1, -1)
  // passes the loop above and gives -1.
  const double det =
      r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) + r[2] * (r[3] * r[7] - r[4] * r[6]);
  if (det < 0.0) return std::string(name) + " is a reflection, not a rotation";
  return "";
}

bool fits_float(double value) { return std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max()); }

RigidTransform compose(const RigidTransform& a, const RigidTransform& b) {
  RigidTransform c;
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (size_t k = 0; k < 3; ++k) s += a.rotation[3 * i + k] * b.rotation[3 * k + j];
      c.rotation[3 * i + j] = s;
    }
    // a(b(p)) = Ra Rb p + (Ra tb + ta): b's translation is turned by a's rotation.
    double t = a.translation[i];
    for (size_t k = 0; k < 3; ++k) t += a.rotation[3 * i + k] * b.translation[k];
    c.translation[i] = t;
  }
  return c;
}

}  // namespace depthcloud::tool
