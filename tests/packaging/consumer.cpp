// A C++ program built against an installed depthcloud: the header in a C++
// translation unit, a frame in a std::vector, a rotation applied after.
#include <depthcloud.h>

#include <cstdio>
#include <vector>

int main() {
  const int width = 3, height = 2;
  const std::vector<uint16_t> samples = {1000, 199, 1500, 200, 65535, 640};
  const DepthImage image{width, height, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples.data()};
  const CameraIntrinsics camera{1.0, 1.0, 1.0, 0.0};  // X = (c - 1) * d, Y = r * d
  std::vector<float> points(static_cast<size_t>(width * height) * 3u, -1.0f);
  if (CvtDepthImg2PCLData(&image, &camera, points.data()) != DEPTHCLOUD_STATUS_OK) {
    std::fprintf(stderr, "c++ consumer: conversion failed\n");
    return 1;
  }
  // (x, y, z) -> (-y, x, z)
  const float rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const float translation[3] = {0, 0, 0};
  DualCameraDataAlign(width, height, rotation, translation, points.data());
  const std::vector<float> want = {-0.0f, -1000, 1000, 0, 0, 0, -0.0f, 1500, 1500,
                                   -200,  -200,  200,  0, 0, 0, -640,  640,  640};
  for (size_t i = 0; i < want.size(); ++i) {
    if (points[i] != want[i]) {
      std::fprintf(stderr, "c++ consumer: float %zu is %.9g, want %.9g\n", i, points[i], want[i]);
      return 1;
    }
  }
  std::printf("c++ consumer: ok\n");
  return 0;
}
