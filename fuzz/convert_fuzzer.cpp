// CvtDepthImg2PCLData on arbitrary arguments: the status it returns, the
// buffer it leaves and, for every accepted frame, the whole cloud bit for bit
// against the plain reference. Buffers are exactly as large as the header
// asks for, so an overrun or a stray read trips AddressSanitizer.
//
// Input: flags (1 byte: bit 0 null image, 1 null intrinsics, 2 null samples,
// 3 null points), width and height (int32 each), a format byte (a multiple of
// 4 takes the next int32 as the pixel format, anything else means 2), fx, cx,
// fy, cy (double each), then the samples.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "depthcloud.h"
#include "fuzz_input.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.take<uint8_t>();
  const auto [width, height] = fuzz::take_frame_size(in);
  const uint8_t format_byte = in.take<uint8_t>();
  const int32_t format = format_byte % 4 == 0 ? in.take<int32_t>() : DEPTHCLOUD_PIXEL_FORMAT_DEPTH16;
  CameraIntrinsics camera;
  camera.fx = in.take<double>();
  camera.cx = in.take<double>();
  camera.fy = in.take<double>();
  camera.cy = in.take<double>();

  const size_t pixels = fuzz::visited_pixels(width, height);
  const std::unique_ptr<uint16_t[]> samples(new uint16_t[pixels]);
  in.fill(samples.get(), pixels);
  const std::unique_ptr<float[]> points(new float[pixels * 3]);
  // A pattern no conversion writes, so a stray write shows even where the
  // reference would agree with it.
  const uint32_t canary = 0x7fc0dea1u;
  for (size_t i = 0; i < pixels * 3; ++i) std::memcpy(&points[i], &canary, sizeof canary);
  const std::vector<float> before(points.get(), points.get() + pixels * 3);

  const DepthImage image = {width, height, format, (flags & 4) ? nullptr : samples.get()};
  const DepthImage* image_arg = (flags & 1) ? nullptr : &image;
  const CameraIntrinsics* camera_arg = (flags & 2) ? nullptr : &camera;
  float* points_arg = (flags & 8) ? nullptr : points.get();

  int32_t expected;
  if (image_arg == nullptr) {
    expected = DEPTHCLOUD_STATUS_FAILED;
  } else if (format != DEPTHCLOUD_PIXEL_FORMAT_DEPTH16) {
    expected = DEPTHCLOUD_STATUS_BAD_PIXEL_FORMAT;
  } else if (camera_arg == nullptr) {
    expected = DEPTHCLOUD_STATUS_FAILED;
  } else if (int64_t{width} * int64_t{height} != 0 && (image.samples == nullptr || points_arg == nullptr)) {
    expected = DEPTHCLOUD_STATUS_FAILED;
  } else {
    expected = DEPTHCLOUD_STATUS_OK;
  }

  const int32_t status = CvtDepthImg2PCLData(image_arg, camera_arg, points_arg);
  if (status != expected) fuzz::fail("unexpected status", status);

  if (status != DEPTHCLOUD_STATUS_OK || pixels == 0) {
    const long long i = fuzz::first_difference(before.data(), points.get(), pixels * 3);
    if (i >= 0) fuzz::fail("refused call changed the point buffer at float", i);
    return 0;
  }
  const std::vector<uint16_t> frame(samples.get(), samples.get() + pixels);
  const std::vector<float> want = reference::convert(frame, width, height, camera);
  const long long i = fuzz::first_difference(want.data(), points.get(), pixels * 3);
  if (i >= 0) fuzz::fail("cloud differs from the reference at float", i);
  return 0;
}
