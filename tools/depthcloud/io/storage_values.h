// Numbers and matrices in a camera file's tree, as OpenCV's FileStorage
// writes them and reads them back: an opencv-matrix map (rows, cols, dt,
// data), a plain list of numbers, or either with base64 data.
#ifndef DEPTHCLOUD_TOOL_STORAGE_VALUES_H
#define DEPTHCLOUD_TOOL_STORAGE_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "io/storage_tree.h"

namespace depthcloud::tool {

// The matrices of a camera file hold at most 9 values (a few more for
// distortion coefficients); a size past this is refused before anything of
// that size is made.
constexpr int64_t kMaxMatrixValues = 64;

struct StorageMatrix {
  int64_t rows = 0;
  int64_t cols = 0;            // a plain list is rows x 1
  std::vector<double> values;  // row-major, each as the element type gives it
};

// `name` is the key, for the reasons ("line 4: K is not a matrix"). Values
// of dt f are rounded to float, as OpenCV stores them; integer types must
// hold integers in their range. Every value is finite.
std::string read_storage_matrix(const StorageNode& node, const std::string& name, StorageMatrix& matrix);

// A scalar that is a whole decimal number (an unquoted "640", not "640.0").
bool read_storage_integer(const StorageNode& node, int64_t& value);

// base64 text as OpenCV writes it (white space between the characters,
// '=' padding) into bytes; false on anything else.
bool decode_base64(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace depthcloud::tool

#endif
