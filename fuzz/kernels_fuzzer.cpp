// Every conversion and alignment kernel this CPU supports against the scalar
// one, bit for bit, on frames and clouds decoded from the input. Each kernel
// writes into a buffer of exactly the frame's size, so a vector tail that
// reads or writes past the end trips AddressSanitizer.
//
// Input: width and height (uint16 each, taken as 1..1024 and 1..16), fx, cx,
// fy, cy (double each), R (9 floats), t (3 floats), then the samples, whose
// bytes are also read as the cloud to align.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "kernels/kernels.h"

namespace detail = depthcloud::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // Frames of up to 1024 x 16 pixels: every vector width and tail, and fast
  // enough for many cameras and transforms per second.
  const int32_t width = 1 + in.take<uint16_t>() % 1024;
  const int32_t height = 1 + in.take<uint16_t>() % 16;
  const double fx = in.take<double>();
  const double cx = in.take<double>();
  const double fy = in.take<double>();
  const double cy = in.take<double>();
  detail::AlignParams align_params;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) align_params.m[4 * i + j] = in.take<float>();
  for (int i = 0; i < 3; ++i) align_params.m[4 * i + 3] = in.take<float>();

  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  const size_t pixels = fuzz::visited_pixels(width, height);
  const std::unique_ptr<uint16_t[]> samples(new uint16_t[pixels]);
  in.fill(samples.get(), pixels);
  const std::unique_ptr<float[]> cloud(new float[pixels * 3]);
  in.fill(cloud.get(), pixels * 3);

  const detail::ConvertParams convert_params = detail::make_convert_params(fx, cx, fy, cy);
  std::vector<float> want_points(pixels * 3);
  detail::convert_scalar(samples.get(), want_points.data(), w, h, convert_params);
  std::vector<float> want_cloud(cloud.get(), cloud.get() + pixels * 3);
  detail::align_scalar(want_cloud.data(), pixels, align_params);

  const std::unique_ptr<float[]> got(new float[pixels * 3]);
#if defined(DEPTHCLOUD_X86_KERNELS)
  // The AVX-512 conversion with divisions throughout, which no path takes.
  if (detail::path_supported(detail::Path::avx512)) {
    detail::convert_avx512_divide(samples.get(), got.get(), w, h, convert_params);
    const long long i = fuzz::first_difference(want_points.data(), got.get(), pixels * 3);
    if (i >= 0) {
      std::fprintf(stderr, "avx512 dividing conversion kernel, %dx%d:\n", width, height);
      fuzz::fail("points differ from the scalar kernel at float", i);
    }
  }
#endif
  for (const detail::Path path : detail::kAllPaths) {
    if (!detail::path_supported(path)) continue;
    detail::convert_kernel(path)(samples.get(), got.get(), w, h, convert_params);
    long long i = fuzz::first_difference(want_points.data(), got.get(), pixels * 3);
    if (i >= 0) {
      std::fprintf(stderr, "%s conversion kernel, %dx%d:\n", detail::path_name(path), width, height);
      fuzz::fail("points differ from the scalar kernel at float", i);
    }

    std::copy(cloud.get(), cloud.get() + pixels * 3, got.get());
    detail::align_kernel(path)(got.get(), pixels, align_params);
    i = fuzz::first_difference(want_cloud.data(), got.get(), pixels * 3);
    if (i >= 0) {
      std::fprintf(stderr, "%s alignment kernel, %zu points:\n", detail::path_name(path), pixels);
      fuzz::fail("cloud differs from the scalar kernel at float", i);
    }
  }
  return 0;
}
