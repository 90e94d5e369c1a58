// Intrinsics and transforms whose cloud could not be finite. The library
// converts and aligns whatever it is given by its formulas; the command
// refuses a focal length that is 0, subnormal or infinite once rounded to
// float (the library divides by that float), a principal point so far from
// the frame that X or Y overflow, and a transform that moves some point of
// the frame past the float range.
#ifndef DEPTHCLOUD_TOOL_FINITE_CLOUD_H
#define DEPTHCLOUD_TOOL_FINITE_CLOUD_H

#include <cstdint>
#include <string>

namespace depthcloud::tool {

// "" when float(focal) is a normal float (of either sign), else what is wrong,
// e.g. "too small for single precision (1e-300; at least 1.17549435e-38)".
std::string focal_length_problem(double focal);

// "" when every X and Y the library computes for a width x height frame is
// finite, whatever its samples, else the reason, naming the values at fault.
// Expects focal lengths that pass focal_length_problem.
std::string cloud_range_problem(double fx, double cx, double fy, double cy, int64_t width, int64_t height);

// The largest |X|, |Y| and |Z| the library can write for a frame, whatever
// its samples: the end columns and rows at the deepest valid sample.
struct CloudReach {
  float largest[3] = {0.0f, 0.0f, 0.0f};
};

// Expects intrinsics that pass cloud_range_problem for this frame.
CloudReach cloud_reach(double fx, double cx, double fy, double cy, int64_t width, int64_t height);

// "" when R p + t, as DualCameraDataAlign computes it, is finite for every
// point within `reach`, else the reason, which starts with `transform` ("the
// extrinsics"). `rotation` is row-major, both as the library is given them.
std::string aligned_range_problem(const float* rotation, const float* translation, const CloudReach& reach,
                                  const std::string& transform);

}  // namespace depthcloud::tool

#endif
