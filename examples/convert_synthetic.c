/* Converts a synthetic 640x480 frame (a tilted plane with a hole and a few
 * samples outside the 200..1500 mm window), moves the cloud 25 mm along x into
 * a second camera's frame, and prints what came out. */
#include <stdio.h>
#include <stdlib.h>

#include "depthcloud.h"

int main(void) {
  enum { W = 640, H = 480 };
  static uint16_t depth[W * H];
  static float points[W * H * 3];
  long valid = 0;
  int r, c;
  for (r = 0; r < H; ++r) {
    for (c = 0; c < W; ++c) {
      uint16_t d = (uint16_t)(600 + r + c / 2);                           /* a tilted plane, 600..1119 mm */
      if ((r - 240) * (r - 240) + (c - 320) * (c - 320) < 40 * 40) d = 0; /* a hole */
      if (c < 16) d = 150;                                                /* too near */
      if (c >= W - 16) d = 4000;                                          /* too far */
      depth[r * W + c] = d;
      if (d >= DEPTHCLOUD_DEPTH_MIN && d <= DEPTHCLOUD_DEPTH_MAX) ++valid;
    }
  }

  {
    const DepthImage image = {W, H, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, depth};
    const CameraIntrinsics camera = {570.3422, 319.5, 570.3422, 239.5};
    const float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float translation[3] = {25.0f, 0.0f, 0.0f};
    const int32_t status = CvtDepthImg2PCLData(&image, &camera, points);
    const float* p = &points[3 * (100 * W + 100)];
    if (status != DEPTHCLOUD_STATUS_OK) {
      fprintf(stderr, "convert_synthetic: conversion failed with status %d\n", (int)status);
      return EXIT_FAILURE;
    }
    printf("depthcloud %d.%d.%d: converted %dx%d frame, %ld of %d pixels valid (%.1f %%)\n", DEPTHCLOUD_VERSION_MAJOR,
           DEPTHCLOUD_VERSION_MINOR, DEPTHCLOUD_VERSION_PATCH, W, H, valid, W * H, 100.0 * (double)valid / (W * H));
    printf("point at row 100, column 100: (%.4f, %.4f, %.4f) mm\n", p[0], p[1], p[2]);
    DualCameraDataAlign(W, H, rotation, translation, points);
    printf("after the 25 mm shift into the second camera: (%.4f, %.4f, %.4f) mm\n", p[0], p[1], p[2]);
  }
  return EXIT_SUCCESS;
}
