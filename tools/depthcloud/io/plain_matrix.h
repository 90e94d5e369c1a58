// A bare matrix of numbers, as many public RGB-D datasets ship a camera's
// intrinsics (intrinsics.K.txt, camera-intrinsics.txt, ScanNet's
// intrinsic_depth.txt): rows of numbers separated by white space, one row a
// line, and nothing else.
#ifndef DEPTHCLOUD_TOOL_PLAIN_MATRIX_H
#define DEPTHCLOUD_TOOL_PLAIN_MATRIX_H

#include <string>
#include <vector>

namespace depthcloud::tool {

// True when every line that is not blank holds only numbers, and one at
// least does. `rows` then holds them, line by line.
bool read_plain_matrix(const std::string& text, std::vector<std::vector<double>>& rows);

}  // namespace depthcloud::tool

#endif
