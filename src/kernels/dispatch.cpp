// Picks the kernel for this CPU, asked on every call; depthcloud itself caches
// nothing. With GCC and Clang the answer comes from libgcc's CPU model, which
// libgcc fills in once, read-only afterwards, when the library is loaded: a
// direct CPUID per call costs microseconds inside a virtual machine.
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS) && defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace depthcloud {
namespace detail {
namespace {

#if defined(DEPTHCLOUD_X86_KERNELS)
bool cpu_has_avx2() {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_cpu_supports("avx2") != 0;
#elif defined(_MSC_VER)
  int info[4];
  __cpuid(info, 0);
  if (info[0] < 7) return false;
  __cpuid(info, 1);
  const bool osxsave = (info[2] & (1 << 27)) != 0;
  const bool avx = (info[2] & (1 << 28)) != 0;
  // The system must save the YMM registers (XCR0 bits 1 and 2).
  if (!osxsave || !avx || (_xgetbv(0) & 0x6) != 0x6) return false;
  __cpuidex(info, 7, 0);
  return (info[1] & (1 << 5)) != 0;
#else
  return false;
#endif
}
#endif

}  // namespace

const char* path_name(Path path) {
  switch (path) {
    case Path::scalar:
      return "scalar";
    case Path::sse2:
      return "sse2";
    case Path::avx2:
      return "avx2";
  }
  return "unknown";
}

bool path_supported(Path path) {
  switch (path) {
    case Path::scalar:
      return true;
#if defined(DEPTHCLOUD_X86_KERNELS)
    case Path::sse2:
      return true;  // part of x86-64 itself
    case Path::avx2:
      return cpu_has_avx2();
#else
    case Path::sse2:
    case Path::avx2:
      return false;
#endif
  }
  return false;
}

Path best_path() {
#if defined(DEPTHCLOUD_X86_KERNELS)
  return cpu_has_avx2() ? Path::avx2 : Path::sse2;
#else
  return Path::scalar;
#endif
}

ConvertFn convert_kernel(Path path) {
#if defined(DEPTHCLOUD_X86_KERNELS)
  if (path_supported(path)) {
    if (path == Path::avx2) return &convert_avx2;
    if (path == Path::sse2) return &convert_sse2;
  }
#else
  (void)path;
#endif
  return &convert_scalar;
}

AlignFn align_kernel(Path path) {
#if defined(DEPTHCLOUD_X86_KERNELS)
  if (path_supported(path)) {
    if (path == Path::avx2) return &align_avx2;
    if (path == Path::sse2) return &align_sse2;
  }
#else
  (void)path;
#endif
  return &align_scalar;
}

}  // namespace detail
}  // namespace depthcloud
