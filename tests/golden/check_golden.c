/* The library as built reproduces the committed golden vectors bit for bit:
 * any change in an output bit, on any kernel path, fails here. */
#include <stdio.h>

#include "golden_vectors.h"

int main(int argc, char** argv) {
  int cases = 0;
  int failed;
  if (argc != 2) {
    fprintf(stderr, "usage: %s vectors.bin\n", argv[0]);
    return 2;
  }
  failed = golden_check_file(argv[1], CvtDepthImg2PCLData, DualCameraDataAlign, &cases);
  if (failed != 0) return 1;
  printf("golden: %d cases reproduced bit for bit\n", cases);
  return 0;
}
