/* The Windows DLL as a host loads it: LoadLibrary, then GetProcAddress by the
 * two undecorated names. Checks the status codes, the rounding of the focal
 * length, the alignment examples and the golden vectors bit for bit.
 *   dll_test.exe PATH\depthcloud.dll PATH\vectors.bin */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "../c_check.h"
#include "golden_vectors.h"

/* main fills both pointers before the first check runs; a check called earlier would jump through
   a null pointer. */
static golden_convert_fn convert;
static golden_align_fn align;

/* Compares bit patterns, not values: 0.0f and -0.0f differ here, and two identical NaNs are equal.
   n counts floats, not bytes. */
static int same_bits(const float* a, const float* b, size_t n) { return memcmp(a, b, n * sizeof(float)) == 0; }

static void check_status_codes(void) {
  /* Static because each float buffer takes 640 * 480 * 3 * 4 = 3686400 bytes, more than the usual
     1 MB stack of a Windows thread. */
  static uint16_t vga[640 * 480];
  static float cloud[640 * 480 * 3];
  static float before[640 * 480 * 3];
  const CameraIntrinsics camera = {570.3422, 319.5, 570.3422, 239.5};
  /* 65538 is 65536 + 2: cut to 16 bits it would read as 2, so the whole field has to be compared. */
  const int32_t bad_formats[] = {0, 1, 3, -2, 65538};
  size_t i;
  /* A non-zero fill, so that even a stray write of zeros shows in the comparison at the end. */
  memset(cloud, 0x5A, sizeof cloud);
  memcpy(before, cloud, sizeof cloud);
  for (i = 0; i < sizeof bad_formats / sizeof bad_formats[0]; ++i) {
    const DepthImage null_samples = {640, 480, bad_formats[i], NULL};
    const DepthImage with_samples = {640, 480, bad_formats[i], vga};
    /* The format is judged before the pointers: with a good format, the same null pointers give
       FAILED further down. */
    CHECK(convert(&null_samples, &camera, cloud) == DEPTHCLOUD_STATUS_BAD_PIXEL_FORMAT);
    CHECK(convert(&with_samples, &camera, NULL) == DEPTHCLOUD_STATUS_BAD_PIXEL_FORMAT);
    CHECK(convert(&with_samples, NULL, NULL) == DEPTHCLOUD_STATUS_BAD_PIXEL_FORMAT);
  }
  {
    const DepthImage null_samples = {640, 480, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, NULL};
    const DepthImage frame = {640, 480, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, vga};
    const DepthImage no_width = {0, 480, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, NULL};
    const DepthImage no_height = {640, 0, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, NULL};
    const DepthImage negative = {-640, 480, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, vga};
    CHECK(convert(&null_samples, &camera, cloud) == DEPTHCLOUD_STATUS_FAILED);
    CHECK(convert(&frame, &camera, NULL) == DEPTHCLOUD_STATUS_FAILED);
    CHECK(convert(&frame, NULL, cloud) == DEPTHCLOUD_STATUS_FAILED);
    CHECK(convert(NULL, &camera, cloud) == DEPTHCLOUD_STATUS_FAILED);
    /* An empty image needs no buffers, so null samples and a null output are fine here though they
       fail at 640 x 480. */
    CHECK(convert(&no_width, &camera, NULL) == DEPTHCLOUD_STATUS_OK);
    CHECK(convert(&no_height, &camera, NULL) == DEPTHCLOUD_STATUS_OK);
    /* A negative width counts as empty too, not as an error. */
    CHECK(convert(&negative, &camera, cloud) == DEPTHCLOUD_STATUS_OK);
  }
  /* One comparison covers every call above, since none of them may write. */
  CHECK(same_bits(cloud, before, sizeof cloud / sizeof cloud[0]));
}

/* Sample i fills points[3i] to points[3i + 2], so points[5] and points[8] are the Z of samples 200
   and 1500. 0 and 1600 lie outside the window and give (0, 0, 0). */
static void check_conversion_examples(void) {
  const uint16_t samples[4] = {0, 200, 1500, 1600};
  const DepthImage image = {2, 2, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples};
  const CameraIntrinsics camera = {570.3422, 319.5, 570.3422, 239.5};
  const uint16_t one = 200;
  const DepthImage single = {1, 1, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, &one};
  float points[12];
  float p[3];
  CHECK(convert(&image, &camera, points) == DEPTHCLOUD_STATUS_OK);
  CHECK(points[0] == 0.0f && points[1] == 0.0f && points[2] == 0.0f);
  CHECK(points[5] == 200.0f && points[8] == 1500.0f);
  CHECK(points[3] < 0.0f && points[4] < 0.0f && points[6] < 0.0f && points[7] < 0.0f);
  CHECK(points[9] == 0.0f && points[10] == 0.0f && points[11] == 0.0f);
  /* The divisor is fx rounded to float: -112.0379944, not -112.038002. */
  CHECK(convert(&single, &camera, p) == DEPTHCLOUD_STATUS_OK);
  /* (0 - 319.5) * 200 / 570.3422 is about -112.038; the two literals are neighbouring floats,
     2^-17 apart, so a single rounding step decides. */
  CHECK(p[0] == -112.0379944f);
  CHECK(p[0] != -112.038002f);
  CHECK(p[2] == 200.0f);
}

/* The expected values are exact in float, so bits can be compared. The last two cases fix the
   row-major order: (1, 0, 0) picks the column 1, 4, 7, plus 1 gives (2, 5, 8); read by columns it
   would be (2, 3, 4). */
static void check_alignment_examples(void) {
  static const struct {
    float rotation[9];
    float translation[3];
    float in[3];
    float out[3];
  } cases[] = {
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, {12.5f, -3.25f, 800}, {12.5f, -3.25f, 800}},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, -5, 2}, {0, 0, 0}, {10, -5, 2}},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, -5, 2}, {1, 2, 3}, {11, -3, 5}},
      {{0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0}, {1, 2, 3}, {-2, 1, 3}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 1}, {1, 0, 0}, {2, 5, 8}},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    float p[3];
    memcpy(p, cases[i].in, sizeof p);
    /* align works in place, hence the copy of the constant input. */
    align(1, 1, cases[i].rotation, cases[i].translation, p);
    if (!same_bits(p, cases[i].out, 3)) {
      fprintf(stderr, "alignment case %u: (%g, %g, %g)\n", (unsigned)i, p[0], p[1], p[2]);
      ++failures;
    }
  }
  {
    /* Refused sizes and pointers leave the buffer exactly as it was. */
    const float r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}, t[3] = {1, 2, 3};
    float p[6] = {1, 2, 3, 4, 5, 6};
    const float before[6] = {1, 2, 3, 4, 5, 6};
    align(0, 2, r, t, p);
    align(2, 0, r, t, p);
    /* -1 * -2 is 2, a plausible point count: each side must be tested, not the product. */
    align(-1, -2, r, t, p);
    align(2, 1, NULL, t, p);
    align(2, 1, r, NULL, p);
    align(2, 1, r, t, NULL);
    CHECK(same_bits(p, before, 6));
  }
}

/* Exits with 2 for wrong usage, 1 for a load failure, a missing export or a failed check, and 0
   otherwise. */
int main(int argc, char** argv) {
  HMODULE dll;
  int cases = 0, golden_failed;
  if (argc != 3) {
    fprintf(stderr, "usage: %s depthcloud.dll vectors.bin\n", argv[0]);
    return 2;
  }
  dll = LoadLibraryA(argv[1]);
  if (dll == NULL) {
    fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  /* Cast through FARPROC's integer: ISO C has no function pointer conversion. */
  convert = (golden_convert_fn)(uintptr_t)GetProcAddress(dll, "CvtDepthImg2PCLData");
  align = (golden_align_fn)(uintptr_t)GetProcAddress(dll, "DualCameraDataAlign");
  if (convert == NULL || align == NULL) {
    fprintf(stderr, "GetProcAddress: an export is missing\n");
    return 1;
  }
  check_status_codes();
  check_conversion_examples();
  check_alignment_examples();
  golden_failed = golden_check_file(argv[2], convert, align, &cases);
  /* Adds one failure however many golden cases differ. */
  if (golden_failed != 0) ++failures;
  /* convert and align point into the DLL and must not be called after this. */
  FreeLibrary(dll);
  if (failures != 0) {
    fprintf(stderr, "dll_test: %d checks failed\n", failures);
    return 1;
  }
  printf("dll_test: status codes, examples and %d golden cases reproduced bit for bit\n", cases);
  return 0;
}
