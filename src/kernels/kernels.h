// Internal interface between the two entry points and the per-CPU kernels.
// Kernels see only flat, already-validated buffers: positive sizes, non-null
// pointers, no row padding. They allocate nothing and cannot fail, so once a
// kernel starts writing, the call runs to completion.
#ifndef DEPTHCLOUD_KERNELS_H
#define DEPTHCLOUD_KERNELS_H

#include <cstdint>

namespace depthcloud {
namespace detail {

// Per-call constants of the conversion. fx and fy are the focal lengths
// rounded to single precision and widened back: that rounding is part of the
// output definition, so it is done once, in make_convert_params, where the
// optimizer cannot fold it away.
struct ConvertParams {
  double cx;
  double cy;
  double fx;  // double(float(intrinsics.fx))
  double fy;  // double(float(intrinsics.fy))
};

ConvertParams make_convert_params(double fx, double cx, double fy, double cy);

// Rows 0..2 of the 4x4 transform, row-major: m[4*i + j], j = 3 is t[i].
struct AlignParams {
  float m[12];
};

// Converts a whole frame: samples[height*width] -> points[height*width*3].
using ConvertFn = void (*)(const std::uint16_t* samples, float* points, std::uint64_t width,
                           std::uint64_t height, const ConvertParams& params);

// Transforms count points in place: points[count*3].
using AlignFn = void (*)(float* points, std::uint64_t count, const AlignParams& params);

void convert_scalar(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                    const ConvertParams& params);
void align_scalar(float* points, std::uint64_t count, const AlignParams& params);

// The kernels a CPU can run, best last. Chosen per call from the CPU's
// features; nothing is cached, so there is no state a host can observe.
enum class Path { scalar };
constexpr Path kAllPaths[] = {Path::scalar};

const char* path_name(Path path);
bool path_supported(Path path);
Path best_path();
ConvertFn convert_kernel(Path path);
AlignFn align_kernel(Path path);

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_KERNELS_H
