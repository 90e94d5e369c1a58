// DualCameraDataAlign on arbitrary arguments: a refused call leaves the
// buffer exactly as it was, an accepted one gives the reference transform bit
// for bit. The cloud is exactly width * height * 3 floats, so an overrun trips
// AddressSanitizer.
//
// Input: flags (1 byte: bit 0 null rotation, 1 null translation, 2 null
// points), width and height (int32 each), R (9 floats), t (3 floats), then
// the points.
#include <cstdint>
#include <memory>
#include <vector>

#include "depthcloud.h"
#include "fuzz_input.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.take<uint8_t>();
  const auto [width, height] = fuzz::take_frame_size(in);
  // Exactly 9 and 3 floats on the heap, so reading past R or t trips ASan.
  const std::unique_ptr<float[]> rotation(new float[9]);
  const std::unique_ptr<float[]> translation(new float[3]);
  for (int i = 0; i < 9; ++i) rotation[i] = in.take<float>();
  for (int i = 0; i < 3; ++i) translation[i] = in.take<float>();

  const size_t count = fuzz::visited_pixels(width, height);
  const std::unique_ptr<float[]> points(new float[count * 3]);
  in.fill(points.get(), count * 3);
  std::vector<float> want(points.get(), points.get() + count * 3);

  const float* rotation_arg = (flags & 1) ? nullptr : rotation.get();
  const float* translation_arg = (flags & 2) ? nullptr : translation.get();
  float* points_arg = (flags & 4) ? nullptr : points.get();
  DualCameraDataAlign(width, height, rotation_arg, translation_arg, points_arg);

  // A refused call (sizes of zero or below, or any null) must leave the cloud
  // as it was; only an accepted one transforms it.
  if (count != 0 && rotation_arg != nullptr && translation_arg != nullptr && points_arg != nullptr)
    reference::align(want, rotation.get(), translation.get());
  const long long i = fuzz::first_difference(want.data(), points.get(), count * 3);
  if (i >= 0) fuzz::fail("aligned cloud differs from the expected one at float", i);
  return 0;
}
