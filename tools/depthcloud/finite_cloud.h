// Intrinsics whose cloud could not be finite. The library converts whatever
// it is given by its formula; the command refuses a focal length that is 0,
// subnormal or infinite once rounded to float (the library divides by that
// float), and a principal point so far from the frame that X or Y overflow.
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

}  // namespace depthcloud::tool

#endif
