/* A plain C caller: the header compiles as C, positional initialisers of the
 * records work, and both functions give the documented results. */
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "depthcloud.h"

/* Runs both exported functions from C on inputs small enough to check by hand. A failed CHECK adds
   to failures and the run goes on, so the exit code is 1 when at least one check failed and 0
   otherwise. */
int main(void) {
  const uint16_t samples[4] = {0, 200, 1500, 1600};
  float points[12];
  const DepthImage image = {2, 2, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples};
  const DepthImage bad_format = {2, 2, 3, NULL};
  const CameraIntrinsics camera = {570.3422, 319.5, 570.3422, 239.5};
  const float rotation[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const float translation[3] = {1, 1, 1};
  float p[3] = {1, 0, 0};
  const uint16_t one = 200;
  const DepthImage single = {1, 1, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, &one};
  float x[3];

  CHECK(sizeof(DepthImage) == 24 || sizeof(void*) != 8);
  CHECK(CvtDepthImg2PCLData(&image, &camera, points) == DEPTHCLOUD_STATUS_OK);
  CHECK(points[0] == 0.0f && points[1] == 0.0f && points[2] == 0.0f);
  CHECK(points[5] == 200.0f && points[8] == 1500.0f);
  CHECK(points[9] == 0.0f && points[10] == 0.0f && points[11] == 0.0f);
  /* The pixel format is judged before the null samples, camera and points, hence this status and
     not FAILED. */
  CHECK(CvtDepthImg2PCLData(&bad_format, NULL, NULL) == DEPTHCLOUD_STATUS_BAD_PIXEL_FORMAT);
  CHECK(CvtDepthImg2PCLData(NULL, &camera, points) == DEPTHCLOUD_STATUS_FAILED);
  CHECK(CvtDepthImg2PCLData(&single, &camera, x) == DEPTHCLOUD_STATUS_OK);
  CHECK(x[0] == -112.0379944f);

  DualCameraDataAlign(1, 1, rotation, translation, p);
  /* The matrix is read row by row: for the second row, 4*1 + 5*0 + 6*0 + 1 = 5. */
  CHECK(p[0] == 2.0f && p[1] == 5.0f && p[2] == 8.0f);

  if (failures == 0) printf("c_api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
