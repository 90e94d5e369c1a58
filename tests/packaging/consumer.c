/* A C program built against an installed depthcloud: converts a 2x2 frame
 * and moves the cloud by a translation, then checks every float. */
#include <depthcloud.h>
#include <stdio.h>

int main(void) {
  const uint16_t samples[4] = {0, 200, 1500, 1600};
  const DepthImage image = {2, 2, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples};
  const CameraIntrinsics camera = {570.3422, 319.5, 570.3422, 239.5};
  const float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float translation[3] = {10, -5, 2};
  /* column 1 of row 0 at depth 200 and column 0 of row 1 at depth 1500 */
  const float x1 = (float)(((1.0 - 319.5) * 200.0) / (double)(float)570.3422);
  const float y1 = (float)(((0.0 - 239.5) * 200.0) / (double)(float)570.3422);
  const float x2 = (float)(((0.0 - 319.5) * 1500.0) / (double)(float)570.3422);
  const float y2 = (float)(((1.0 - 239.5) * 1500.0) / (double)(float)570.3422);
  const float want[12] = {10, -5, 2, x1 + 10, y1 - 5, 202, x2 + 10, y2 - 5, 1502, 10, -5, 2};
  float points[12];
  int i;

  if (CvtDepthImg2PCLData(&image, &camera, points) != DEPTHCLOUD_STATUS_OK) {
    fprintf(stderr, "c consumer: conversion failed\n");
    return 1;
  }
  DualCameraDataAlign(2, 2, rotation, translation, points);
  for (i = 0; i < 12; ++i) {
    if (points[i] != want[i]) {
      fprintf(stderr, "c consumer: float %d is %.9g, want %.9g\n", i, points[i], want[i]);
      return 1;
    }
  }
  printf("c consumer: depthcloud %d.%d.%d ok\n", DEPTHCLOUD_VERSION_MAJOR, DEPTHCLOUD_VERSION_MINOR,
         DEPTHCLOUD_VERSION_PATCH);
  return 0;
}
