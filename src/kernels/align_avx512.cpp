// AVX-512 alignment (F), 16 points per step, in place: each step loads its 48
// floats before it stores any. As in align_avx2, the arithmetic runs on the
// interleaved layout itself: float j of output vector v is component
// (16v + j) % 3 of its point, so it is ((t + r0*x) + r1*y) + r2*z with that
// component's coefficients and that point's x, y and z, which one two-source
// permute per coordinate brings into place (9 per block, against 12 to split
// into planes and join again). Same operations in the same order as
// align_scalar, so every float matches; a block whose results hold a NaN is
// redone by the scalar code, which pins which NaN comes out (see
// scalar_steps.h).
#include "kernels.h"

#if defined(DEPTHCLOUD_X86_KERNELS)

#  include <immintrin.h>

#  include "scalar_steps.h"
#  include "x86_steps.h"

namespace depthcloud {
namespace detail {
namespace {

constexpr int kBlockFloats = 48;  // 16 points

// Coordinate k (x, y, z) of the points of output vector v lies in input
// vectors kFirstInput[v][k] and the one after it.
constexpr int kFirstInput[3][3] = {{0, 0, 0}, {0, 1, 1}, {1, 1, 1}};

// One output vector's coefficients and the permutes that gather its x, y
// and z. Built once per call: loaded inside the loop they would be reloaded
// after every store, since the points could alias them.
struct OutputVector {
  __m512 t, rx, ry, rz;
  __m512i from[3];
};

OutputVector output_vector(const AlignParams& params, int v) {
  OutputVector out;
  float t[16], rx[16], ry[16], rz[16];
  int index[3][16];
  for (int j = 0; j < 16; ++j) {
    const int f = 16 * v + j, point = f / 3;
    const float* row = params.m + 4 * (f % 3);
    rx[j] = row[0];
    ry[j] = row[1];
    rz[j] = row[2];
    t[j] = row[3];
    for (int k = 0; k < 3; ++k) index[k][j] = 3 * point + k - 16 * kFirstInput[v][k];
  }
  out.t = _mm512_loadu_ps(t);
  out.rx = _mm512_loadu_ps(rx);
  out.ry = _mm512_loadu_ps(ry);
  out.rz = _mm512_loadu_ps(rz);
  for (int k = 0; k < 3; ++k) out.from[k] = _mm512_loadu_si512(index[k]);
  return out;
}

template <int kCoordinate, int kVector>
inline __m512 gather(const OutputVector& k, __m512 in0, __m512 in1, __m512 in2) {
  constexpr int first = kFirstInput[kVector][kCoordinate];
  return _mm512_permutex2var_ps(first == 0 ? in0 : in1, k.from[kCoordinate], first == 0 ? in1 : in2);
}

// When both operands of an addition or a product are NaNs, x86 returns the
// first source operand's NaN, quieted: with the left operand as the first
// source, that is the library's pinned rule (scalar_steps.h). Compilers
// commute + and * freely, so with GCC and clang the order is fixed in
// assembly and no block needs redoing; elsewhere blocks with a NaN result are
// redone by the scalar code.
#  if defined(__GNUC__) || defined(__clang__)
constexpr bool kLeftOperandFirst = true;
inline __m512 add_left_first(__m512 a, __m512 b) {
  __m512 sum;
  __asm__("vaddps %2, %1, %0" : "=v"(sum) : "v"(a), "v"(b));
  return sum;
}
inline __m512 mul_left_first(__m512 a, __m512 b) {
  __m512 product;
  __asm__("vmulps %2, %1, %0" : "=v"(product) : "v"(a), "v"(b));
  return product;
}
#  else
constexpr bool kLeftOperandFirst = false;
inline __m512 add_left_first(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
inline __m512 mul_left_first(__m512 a, __m512 b) { return _mm512_mul_ps(a, b); }
#  endif

// ((t + rx*x) + ry*y) + rz*z, rounded at each step, never fused.
template <int kVector>
inline __m512 transform(const OutputVector& k, __m512 in0, __m512 in1, __m512 in2) {
  __m512 acc = add_left_first(k.t, mul_left_first(k.rx, gather<0, kVector>(k, in0, in1, in2)));
  acc = add_left_first(acc, mul_left_first(k.ry, gather<1, kVector>(k, in0, in1, in2)));
  return add_left_first(acc, mul_left_first(k.rz, gather<2, kVector>(k, in0, in1, in2)));
}

}  // namespace

void align_avx512(float* points, std::uint64_t count, const AlignParams& params) {
  const OutputVector k0 = output_vector(params, 0);
  const OutputVector k1 = output_vector(params, 1);
  const OutputVector k2 = output_vector(params, 2);
  std::uint64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    float* p = points + 3 * i;
    prefetch_cloud<kBlockFloats>(p, 3 * (count - i));
    const __m512 in0 = _mm512_loadu_ps(p);
    const __m512 in1 = _mm512_loadu_ps(p + 16);
    const __m512 in2 = _mm512_loadu_ps(p + 32);
    const __m512 o0 = transform<0>(k0, in0, in1, in2);
    const __m512 o1 = transform<1>(k1, in0, in1, in2);
    const __m512 o2 = transform<2>(k2, in0, in1, in2);
    // A NaN result where the operand order is not fixed: the block is still
    // unwritten, so the scalar code redoes it with the pinned NaN rule.
    if (!kLeftOperandFirst &&
        (_mm512_cmp_ps_mask(o0, o1, _CMP_UNORD_Q) | _mm512_cmp_ps_mask(o2, o2, _CMP_UNORD_Q)) != 0) {
      align_span(p, 16, params);
      continue;
    }
    _mm512_storeu_ps(p, o0);
    _mm512_storeu_ps(p + 16, o1);
    _mm512_storeu_ps(p + 32, o2);
  }
  align_span(points + 3 * i, count - i, params);
}

}  // namespace detail
}  // namespace depthcloud

#endif  // DEPTHCLOUD_X86_KERNELS
