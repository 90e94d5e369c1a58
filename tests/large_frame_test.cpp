// A frame of more than 2^31 floats: every offset must be computed in 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "depthcloud.h"

namespace {

// MemAvailable in bytes, or 0 where /proc/meminfo does not say. An allocation
// that fails is no guard: with overcommit it succeeds, and the kernel kills
// the test once the pages are touched.
uint64_t available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

TEST(LargeFrame, OffsetsBeyondTwoToTheThirtyFirstFloats) {
  const int32_t w = 32768, h = 21846;  // 3*w*h = 2,147,549,184 floats > 2^31
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  const uint64_t needed = pixels * (sizeof(uint16_t) + 3 * sizeof(float)) + (uint64_t{1} << 30);
  const uint64_t available = available_memory();
  if (available < needed) {
    GTEST_SKIP() << "needs " << (needed >> 20) << " MiB of available memory, MemAvailable is " << (available >> 20)
                 << " MiB";
  }
  std::unique_ptr<uint16_t[]> samples(new (std::nothrow) uint16_t[pixels]);
  std::unique_ptr<float[]> points(new (std::nothrow) float[pixels * 3]);
  if (!samples || !points) GTEST_SKIP() << "not enough memory for the large frame";
  std::memset(samples.get(), 0, pixels * sizeof(uint16_t));
  const size_t last = pixels - 1;
  samples[last] = 1000;
  samples[0] = 1000;
  const CameraIntrinsics camera = {500.0, 16383.5, 500.0, 10922.5};
  const DepthImage image = {w, h, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples.get()};
  ASSERT_EQ(CvtDepthImg2PCLData(&image, &camera, points.get()), DEPTHCLOUD_STATUS_OK);
  const double fx = static_cast<double>(static_cast<float>(500.0));
  EXPECT_EQ(points[3 * last + 0], static_cast<float>((32767.0 - 16383.5) * 1000.0 / fx));
  EXPECT_EQ(points[3 * last + 1], static_cast<float>((21845.0 - 10922.5) * 1000.0 / fx));
  EXPECT_EQ(points[3 * last + 2], 1000.0f);
  EXPECT_EQ(points[0], static_cast<float>(-16383.5 * 1000.0 / fx));
  EXPECT_EQ(points[3 * (last - 1) + 2], 0.0f);

  const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float t[3] = {1, 2, 3};
  const float x = points[3 * last];
  DualCameraDataAlign(w, h, R, t, points.get());
  EXPECT_EQ(points[3 * last + 0], x + 1.0f);
  EXPECT_EQ(points[3 * last + 2], 1003.0f);
  EXPECT_EQ(points[3 * (last - 1) + 2], 3.0f);
}

}  // namespace
