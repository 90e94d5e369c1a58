// Picks the kernel for this CPU, asked on every call; depthcloud itself caches
// nothing. With GCC and Clang the CPU's features come from libgcc's CPU model,
// which libgcc fills in once, read-only afterwards, when the library is
// loaded: a direct CPUID per call costs microseconds inside a virtual machine.
// XGETBV, which tells what state the system saves, does not leave a virtual
// machine and is read on every call.
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS) && defined(_MSC_VER) && !defined(__clang__)
#  include <immintrin.h>
#  include <intrin.h>
#endif

namespace depthcloud {
namespace detail {
namespace {

#if defined(DEPTHCLOUD_X86_KERNELS)
struct X86Features {
  bool avx2;
  bool avx512;  // F, BW, DQ and VL, every subset the AVX-512 kernels use
};

#  if defined(__GNUC__) || defined(__clang__)
// Only called once the CPU model has said OSXSAVE (it reports AVX-512 only
// then), so the instruction exists.
std::uint64_t read_xcr0() {
  std::uint32_t eax, edx;
  __asm__ __volatile__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

X86Features cpu_features() {
  X86Features f;
  f.avx2 = __builtin_cpu_supports("avx2") != 0;
  f.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
             system_saves_avx512_state(read_xcr0());
  return f;
}
#  elif defined(_MSC_VER)
X86Features cpu_features() {
  X86Features f = {false, false};
  int info[4];
  __cpuid(info, 0);
  if (info[0] < 7) return f;
  __cpuid(info, 1);
  const bool osxsave = (info[2] & (1 << 27)) != 0;
  const bool avx = (info[2] & (1 << 28)) != 0;
  if (!osxsave || !avx) return f;
  const std::uint64_t xcr0 = _xgetbv(0);
  __cpuidex(info, 7, 0);
  const unsigned ebx = static_cast<unsigned>(info[1]);
  // The system must save the YMM registers (XCR0 bits 1 and 2).
  f.avx2 = (xcr0 & 0x6) == 0x6 && (ebx & (1u << 5)) != 0;
  // F (16), DQ (17), BW (30), VL (31).
  const unsigned avx512 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
  f.avx512 = f.avx2 && (ebx & avx512) == avx512 && system_saves_avx512_state(xcr0);
  return f;
}
#  else
X86Features cpu_features() { return {false, false}; }
#  endif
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
    case Path::avx512:
      return "avx512";
    case Path::neon:
      return "neon";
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
      return cpu_features().avx2;
    case Path::avx512:
      return cpu_features().avx512;
#else
    case Path::sse2:
    case Path::avx2:
    case Path::avx512:
      return false;
#endif
    case Path::neon:
#if defined(DEPTHCLOUD_NEON_KERNELS)
      return true;
#else
      return false;
#endif
  }
  return false;
}

Path best_path() {
#if defined(DEPTHCLOUD_X86_KERNELS)
  const X86Features f = cpu_features();
  return f.avx512 ? Path::avx512 : f.avx2 ? Path::avx2 : Path::sse2;
#elif defined(DEPTHCLOUD_NEON_KERNELS)
  return Path::neon;
#else
  return Path::scalar;
#endif
}

ConvertFn convert_kernel(Path path) {
#if defined(DEPTHCLOUD_X86_KERNELS)
  if (path_supported(path)) {
    if (path == Path::avx512) return &convert_avx512;
    if (path == Path::avx2) return &convert_avx2;
    if (path == Path::sse2) return &convert_sse2;
  }
#elif defined(DEPTHCLOUD_NEON_KERNELS)
  if (path == Path::neon) return &convert_neon;
#else
  (void)path;
#endif
  return &convert_scalar;
}

AlignFn align_kernel(Path path) {
#if defined(DEPTHCLOUD_X86_KERNELS)
  if (path_supported(path)) {
    if (path == Path::avx512) return &align_avx512;
    if (path == Path::avx2) return &align_avx2;
    if (path == Path::sse2) return &align_sse2;
  }
#elif defined(DEPTHCLOUD_NEON_KERNELS)
  if (path == Path::neon) return &align_neon;
#else
  (void)path;
#endif
  return &align_scalar;
}

}  // namespace detail
}  // namespace depthcloud
