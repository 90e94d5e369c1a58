/*
 * Packs XYZ floats into 16-bit integers, each axis stretched over its own range, and returns the
 * lows and highs needed to undo it. Every point takes six bytes, low byte first; an empty cloud
 * returns early, before its first point is read.
 */
#include "page_points.h"

#include <algorithm>
#include <cmath>

namespace depthcloud::page {

QuantizedPoints quantize_points(const std::vector<float>& xyz) {
  QuantizedPoints out;
  const size_t count = xyz.size() / 3;
  if (count == 0) return out;
  for (int axis = 0; axis < 3; ++axis) out.low[axis] = out.high[axis] = xyz[static_cast<size_t>(axis)];
  for (size_t i = 0; i < count; ++i) {
    for (size_t axis = 0; axis < 3; ++axis) {
      out.low[axis] = std::min(out.low[axis], xyz[3 * i + axis]);
      out.high[axis] = std::max(out.high[axis], xyz[3 * i + axis]);
    }
  }
  // In double: high - low of two floats can pass the float range.
  double scale[3];
  for (size_t axis = 0; axis < 3; ++axis) {
    const double extent = double{out.high[axis]} - double{out.low[axis]};
    // A flat axis gets scale 0 instead of a division by zero, so all its values become 0.
    scale[axis] = extent > 0.0 ? 65535.0 / extent : 0.0;
  }
  out.bytes.resize(count * 6);
  for (size_t i = 0; i < count; ++i) {
    for (size_t axis = 0; axis < 3; ++axis) {
      // With low 0 and high 1000, 250 becomes 16383.75, rounds to 16384 (0x4000) and is stored as
      // 00 40.
      const double q = std::round((double{xyz[3 * i + axis]} - double{out.low[axis]}) * scale[axis]);
      const auto value = static_cast<uint16_t>(std::clamp(q, 0.0, 65535.0));
      out.bytes[6 * i + 2 * axis] = static_cast<uint8_t>(value & 0xffu);
      out.bytes[6 * i + 2 * axis + 1] = static_cast<uint8_t>(value >> 8);
    }
  }
  return out;
}

}  // namespace depthcloud::page
