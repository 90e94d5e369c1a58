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

// The vector kernels take X = (c - cx) * d / fx as ((c - cx) * x) * d and
// Y = (r - cy) * d / fy as ((r - cy) * y) * d, with x = 1 / fx and y = 1 / fy
// rounded to double: the first product depends on the column or the row only
// (Y's is made once per row), and the result is used only when it lies more
// than kBoundaryMargin units in the last place from every float rounding
// boundary (quotient_guard.cpp proves that it then rounds to the same float
// as the two divisions).
struct QuotientScales {
  double x;
  double y;
};
QuotientScales quotient_scales(const ConvertParams& params);
constexpr int kBoundaryMargin = 8;

// True when the scaled products are safe for the whole frame: finite
// principal point, finite non-zero focal lengths, and no non-zero quotient
// small enough to land among the float subnormals. Otherwise the kernels use
// the two divisions throughout.
bool scaled_quotients_are_safe(const ConvertParams& params, std::uint64_t width, std::uint64_t height);

// Rows 0..2 of the 4x4 transform, row-major: m[4*i + j], j = 3 is t[i].
struct AlignParams {
  float m[12];
};

// Converts a whole frame: samples[height*width] -> points[height*width*3].
//
// The conversion kernels ask for the output lines this many floats ahead of
// the block they write: large frames leave the caches (docs/benchmarks.md
// gives what it was measured to gain).
constexpr std::uint64_t kConvertPrefetchFloats = 1536;
using ConvertFn = void (*)(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                           const ConvertParams& params);

// A kernel's frame with the scaled products where scaled_quotients_are_safe
// allows them, else its frame with the divisions.
void convert_scaled_if_safe(ConvertFn scaled, ConvertFn divided, const std::uint16_t* samples, float* points,
                            std::uint64_t width, std::uint64_t height, const ConvertParams& params);

// Transforms count points in place: points[count*3].
//
// The alignment kernels ask for the floats this many ahead of the block at
// hand: on large clouds the hardware prefetcher alone leaves the
// read-modify-write stream slower (docs/benchmarks.md).
constexpr std::uint64_t kAlignPrefetchFloats = 2048;
using AlignFn = void (*)(float* points, std::uint64_t count, const AlignParams& params);

void convert_scalar(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                    const ConvertParams& params);
void align_scalar(float* points, std::uint64_t count, const AlignParams& params);

// The x86-64 kernels exist only where the build compiled them (the CMake
// list defines DEPTHCLOUD_X86_KERNELS when it gives their files the flags).
#if defined(DEPTHCLOUD_X86_KERNELS)
void convert_sse2(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                  const ConvertParams& params);
void align_sse2(float* points, std::uint64_t count, const AlignParams& params);
void convert_avx2(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                  const ConvertParams& params);
void align_avx2(float* points, std::uint64_t count, const AlignParams& params);
void convert_avx512(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                    const ConvertParams& params);
void align_avx512(float* points, std::uint64_t count, const AlignParams& params);
// The AVX-512 conversion with the two divisions throughout, in place of the
// guarded scaled products: never dispatched, kept so that the benchmark
// measures the choice and the tests hold it exact.
void convert_avx512_divide(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                           const ConvertParams& params);
#endif

// The aarch64 kernels (Advanced SIMD is part of every aarch64 CPU).
#if defined(DEPTHCLOUD_NEON_KERNELS)
void convert_neon(const std::uint16_t* samples, float* points, std::uint64_t width, std::uint64_t height,
                  const ConvertParams& params);
void align_neon(float* points, std::uint64_t count, const AlignParams& params);
#endif

// The kernels a CPU can run, best last. Chosen per call from the CPU's
// features; nothing is cached, so there is no state a host can observe.
// neon and the x86 paths never meet in one build.
enum class Path { scalar, sse2, avx2, avx512, neon };
constexpr Path kAllPaths[] = {Path::scalar, Path::sse2, Path::avx2, Path::avx512, Path::neon};

const char* path_name(Path path);
// Compiled into this build and runnable on this CPU.
bool path_supported(Path path);
Path best_path();

// XCR0 bits the system must set before AVX-512 code may run: SSE (1) and
// AVX (2) state, and the opmask (5), upper halves of ZMM0-15 (6) and
// ZMM16-31 (7). A CPU can have AVX-512 while the system saves none of it.
constexpr std::uint64_t kAvx512StateBits = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
constexpr bool system_saves_avx512_state(std::uint64_t xcr0) { return (xcr0 & kAvx512StateBits) == kAvx512StateBits; }
// The kernel of a path; an unsupported path gets the scalar kernel, never null.
ConvertFn convert_kernel(Path path);
AlignFn align_kernel(Path path);

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_KERNELS_H
