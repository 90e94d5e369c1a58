/* Reader and checker of the golden vector file, shared by the Linux check
 * and the Windows test program (which reaches the functions through
 * GetProcAddress, hence the function pointers). C99, no other dependency.
 *
 * File layout, little-endian, no padding:
 *   "DCGOLD01"  uint32 case count, then per case:
 *   int32 width, height, pixelFormat, expected status
 *   float64 fx, cx, fy, cy
 *   float32 rotation[9], translation[3]
 *   uint16 samples[width*height]
 *   float32 converted[width*height*3]   the cloud CvtDepthImg2PCLData writes
 *   float32 aligned[width*height*3]     that cloud after DualCameraDataAlign
 */
#ifndef DEPTHCLOUD_GOLDEN_VECTORS_H
#define DEPTHCLOUD_GOLDEN_VECTORS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "depthcloud.h"

typedef int32_t (*golden_convert_fn)(const DepthImage*, const CameraIntrinsics*, float*);
typedef void (*golden_align_fn)(int32_t, int32_t, const float*, const float*, float*);

typedef struct golden_reader {
  const unsigned char* at;
  const unsigned char* end;
} golden_reader;

static int golden_take(golden_reader* r, void* out, size_t bytes) {
  if ((size_t)(r->end - r->at) < bytes) return 0;
  memcpy(out, r->at, bytes);
  r->at += bytes;
  return 1;
}

static unsigned char* golden_load(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  long length;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    data = (unsigned char*)malloc((size_t)length);
    if (data != NULL && fread(data, 1, (size_t)length, f) != (size_t)length) {
      free(data);
      data = NULL;
    }
    *size = (size_t)length;
  }
  fclose(f);
  return data;
}

/* Index of the first float whose bit pattern differs, or -1. */
static long long golden_first_difference(const float* a, const float* b, size_t count) {
  size_t i;
  for (i = 0; i < count; ++i)
    if (memcmp(&a[i], &b[i], sizeof(float)) != 0) return (long long)i;
  return -1;
}

/* Runs every case of the file through the two functions and compares every
 * output bit. Returns the number of failed cases, or -1 when the file cannot
 * be read; *cases receives the number of cases checked. */
static int golden_check_file(const char* path, golden_convert_fn convert, golden_align_fn align, int* cases) {
  size_t size = 0;
  unsigned char* data = golden_load(path, &size);
  golden_reader r;
  char magic[8];
  uint32_t count = 0, n;
  int failed = 0;
  *cases = 0;
  if (data == NULL) {
    fprintf(stderr, "golden: cannot read %s\n", path);
    return -1;
  }
  r.at = data;
  r.end = data + size;
  if (!golden_take(&r, magic, 8) || memcmp(magic, "DCGOLD01", 8) != 0 || !golden_take(&r, &count, 4)) {
    fprintf(stderr, "golden: %s is not a golden vector file\n", path);
    free(data);
    return -1;
  }
  for (n = 0; n < count; ++n) {
    int32_t head[4];
    CameraIntrinsics camera;
    float rotation[9], translation[3];
    DepthImage image;
    size_t pixels, floats;
    const unsigned char *samples, *converted, *aligned;
    float *want, *got;
    int32_t status;
    long long diff;
    if (!golden_take(&r, head, sizeof head) || !golden_take(&r, &camera, sizeof camera) ||
        !golden_take(&r, rotation, sizeof rotation) || !golden_take(&r, translation, sizeof translation) ||
        head[0] < 0 || head[1] < 0) {
      fprintf(stderr, "golden: case %u: truncated header\n", (unsigned)n);
      free(data);
      return -1;
    }
    pixels = (size_t)head[0] * (size_t)head[1];
    floats = pixels * 3u;
    if ((size_t)(r.end - r.at) < pixels * 2u + floats * 8u) {
      fprintf(stderr, "golden: case %u: truncated data\n", (unsigned)n);
      free(data);
      return -1;
    }
    samples = r.at;
    converted = samples + pixels * 2u;
    aligned = converted + floats * 4u;
    r.at = aligned + floats * 4u;

    /* Copies, so that every buffer has its natural alignment. */
    want = (float*)malloc((floats ? floats : 1u) * sizeof(float));
    got = (float*)malloc((floats ? floats : 1u) * sizeof(float));
    image.samples = malloc(pixels ? pixels * 2u : 1u);
    if (want == NULL || got == NULL || image.samples == NULL) {
      fprintf(stderr, "golden: out of memory\n");
      free(want);
      free(got);
      free((void*)image.samples);
      free(data);
      return -1;
    }
    memcpy((void*)image.samples, samples, pixels * 2u);
    image.width = head[0];
    image.height = head[1];
    image.pixelFormat = head[2];

    memset(got, 0xA5, floats * sizeof(float));
    status = convert(&image, &camera, got);
    memcpy(want, converted, floats * sizeof(float));
    diff = golden_first_difference(got, want, floats);
    if (status != head[3] || diff >= 0) {
      fprintf(stderr, "golden: case %u (%dx%d): conversion status %d (want %d), first differing float %lld\n",
              (unsigned)n, (int)head[0], (int)head[1], (int)status, (int)head[3], diff);
      ++failed;
    } else {
      align(head[0], head[1], rotation, translation, got);
      memcpy(want, aligned, floats * sizeof(float));
      diff = golden_first_difference(got, want, floats);
      if (diff >= 0) {
        fprintf(stderr, "golden: case %u (%dx%d): alignment differs first at float %lld\n", (unsigned)n, (int)head[0],
                (int)head[1], diff);
        ++failed;
      }
    }
    free(want);
    free(got);
    free((void*)image.samples);
    ++*cases;
  }
  if (r.at != r.end) {
    fprintf(stderr, "golden: %s has trailing bytes\n", path);
    ++failed;
  }
  free(data);
  return failed;
}

#endif
