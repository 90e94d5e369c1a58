/*
 * depthcloud — 16-bit depth frames to organized XYZ point clouds, and rigid
 * alignment of such clouds into a second camera's frame.
 *
 * The whole C API. Usable from C99 and C++. The library keeps no state, reads
 * and writes no files, allocates no memory that outlives a call and never
 * frees or keeps a caller's pointer: every buffer belongs to the caller.
 *
 * XYZ point buffer: width * height points, each three IEEE-754 floats X, Y, Z
 * in that order, row-major (row 0 first, column 0 first within a row), no gap
 * between rows. The point of row r, column c starts at float index
 * 3 * (r * width + c). X grows with the column, Y with the row, Z is the depth;
 * all three are in the length unit of the depth samples (usually millimetres).
 */
#ifndef DEPTHCLOUD_H
#define DEPTHCLOUD_H

#include <stddef.h>
#include <stdint.h>

#define DEPTHCLOUD_VERSION_MAJOR 1
#define DEPTHCLOUD_VERSION_MINOR 0
#define DEPTHCLOUD_VERSION_PATCH 0
#define DEPTHCLOUD_VERSION_NUMBER \
  (DEPTHCLOUD_VERSION_MAJOR * 10000 + DEPTHCLOUD_VERSION_MINOR * 100 + DEPTHCLOUD_VERSION_PATCH)

/* DEPTHCLOUD_BUILDING is defined only while the library itself is compiled.
 * The library is always a shared library (a DLL on Windows). */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(DEPTHCLOUD_BUILDING)
#    define DEPTHCLOUD_API __declspec(dllexport)
#  else
#    define DEPTHCLOUD_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#  define DEPTHCLOUD_API __attribute__((visibility("default")))
#else
#  define DEPTHCLOUD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of CvtDepthImg2PCLData. */
#define DEPTHCLOUD_STATUS_OK 0                 /* every point of the buffer was written */
#define DEPTHCLOUD_STATUS_FAILED 101           /* conversion failed; point buffer unchanged */
#define DEPTHCLOUD_STATUS_BAD_PIXEL_FORMAT 102 /* pixelFormat is not 2; nothing read or written */

/* The one accepted pixel format: one unsigned 16-bit depth sample per pixel. */
#define DEPTHCLOUD_PIXEL_FORMAT_DEPTH16 2

/* Valid depth window, both ends included; samples outside it give (0, 0, 0). */
#define DEPTHCLOUD_DEPTH_MIN 200
#define DEPTHCLOUD_DEPTH_MAX 1500

/* One depth frame, read only. `samples` points to height rows of width
 * unsigned 16-bit samples in the machine's byte order, rows packed (row step
 * 2 * width bytes). The raw sample is the depth: it is not scaled. The 4 bytes
 * after pixelFormat are padding before the pointer and are never read. */
typedef struct DepthImage {
  int32_t width;       /* pixels per row */
  int32_t height;      /* number of rows */
  int32_t pixelFormat; /* must be DEPTHCLOUD_PIXEL_FORMAT_DEPTH16 */
  const void* samples; /* first sample of row 0 */
} DepthImage;

/* Pinhole intrinsics, in pixels. Note the order: fx, cx, then fy, cy. */
typedef struct CameraIntrinsics {
  double fx; /* horizontal focal length */
  double cx; /* column of the principal point */
  double fy; /* vertical focal length */
  double cy; /* row of the principal point */
} CameraIntrinsics;

/* Layout promises on 64-bit targets (C11 and C++; a C99 compiler skips them). */
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#  if defined(__cplusplus)
#    define DEPTHCLOUD_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#  elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#    define DEPTHCLOUD_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#  endif
#  ifdef DEPTHCLOUD_STATIC_ASSERT
DEPTHCLOUD_STATIC_ASSERT(offsetof(DepthImage, width) == 0, "DepthImage.width at 0");
DEPTHCLOUD_STATIC_ASSERT(offsetof(DepthImage, height) == 4, "DepthImage.height at 4");
DEPTHCLOUD_STATIC_ASSERT(offsetof(DepthImage, pixelFormat) == 8, "DepthImage.pixelFormat at 8");
DEPTHCLOUD_STATIC_ASSERT(offsetof(DepthImage, samples) == 16, "DepthImage.samples at 16");
DEPTHCLOUD_STATIC_ASSERT(sizeof(DepthImage) == 24, "DepthImage is 24 bytes");
DEPTHCLOUD_STATIC_ASSERT(offsetof(CameraIntrinsics, fx) == 0, "CameraIntrinsics.fx at 0");
DEPTHCLOUD_STATIC_ASSERT(offsetof(CameraIntrinsics, cx) == 8, "CameraIntrinsics.cx at 8");
DEPTHCLOUD_STATIC_ASSERT(offsetof(CameraIntrinsics, fy) == 16, "CameraIntrinsics.fy at 16");
DEPTHCLOUD_STATIC_ASSERT(offsetof(CameraIntrinsics, cy) == 24, "CameraIntrinsics.cy at 24");
DEPTHCLOUD_STATIC_ASSERT(sizeof(CameraIntrinsics) == 32, "CameraIntrinsics is 32 bytes");
#    undef DEPTHCLOUD_STATIC_ASSERT
#  endif
#endif

/*
 * CvtDepthImg2PCLData — convert one depth frame into an organized XYZ cloud.
 *
 * For every pixel (row r, column c) with sample d:
 *   - d < 200 or d > 1500: the point is (+0, +0, +0);
 *   - otherwise, in double precision with D = d and the focal lengths first
 *     rounded to single precision:
 *       X = float(((c - cx) * D) / float(fx))
 *       Y = float(((r - cy) * D) / float(fy))
 *       Z = d
 * Units: X, Y, Z are in the unit of the samples.
 *
 * image       the frame (read). Its samples: width * height uint16 values.
 * intrinsics  the camera (read).
 * points      the XYZ point buffer (written): width * height * 3 floats. It
 *             must not overlap the samples or the two records.
 *
 * Returns
 *   DEPTHCLOUD_STATUS_OK (0): every point was written.
 *   DEPTHCLOUD_STATUS_BAD_PIXEL_FORMAT (102): pixelFormat is not 2; checked
 *     before anything else, so nothing is read or written, whatever is null.
 *   DEPTHCLOUD_STATUS_FAILED (101): image or intrinsics is null, or samples or
 *     points is null while width * height is not zero, or the conversion
 *     failed; the point buffer is unchanged.
 * A width or height of zero or below visits no pixel and returns 0 (unless
 * one of the 101 cases above applies).
 *
 * Thread safety: reentrant; concurrent calls are safe when their point
 * buffers differ. No allocation, no state, no output other than `points`.
 */
DEPTHCLOUD_API int32_t CvtDepthImg2PCLData(const DepthImage* image, const CameraIntrinsics* intrinsics, float* points);

/*
 * DualCameraDataAlign — move a cloud into a second camera's frame, in place.
 *
 * Every point p becomes R * p + t. Component i is computed as
 *   ((t[i] + R[i][0] * x) + R[i][1] * y) + R[i][2] * z
 * with every product and sum rounded to single precision and no fused
 * multiply-add, so every build and CPU gives the same bits. When both operands
 * of a product or a sum are NaNs, the left one's comes out (quieted: its
 * payload kept, the quiet bit set), on every CPU.
 * No point is tested for validity: an invalid point (0, 0, 0) written by
 * CvtDepthImg2PCLData becomes (t[0], t[1], t[2]).
 *
 * width, height  the cloud's size in points, as given to CvtDepthImg2PCLData.
 * rotation       9 floats, row-major: R00 R01 R02 R10 R11 R12 R20 R21 R22 (read).
 * translation    3 floats t0 t1 t2, in the unit of the points (read).
 * points         the XYZ point buffer, width * height * 3 floats (read, then
 *                overwritten). rotation and translation may point into it:
 *                they are read before the first point is written.
 *
 * No result. A width or height of zero or below, or a null rotation,
 * translation or points pointer, leaves the buffer exactly as it was; no
 * failure ever leaves it half-written.
 *
 * Thread safety: reentrant; concurrent calls are safe when their point
 * buffers differ. No allocation, no state.
 */
DEPTHCLOUD_API void DualCameraDataAlign(int32_t width, int32_t height, const float* rotation, const float* translation,
                                        float* points);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DEPTHCLOUD_H */
