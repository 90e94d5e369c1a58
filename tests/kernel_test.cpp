// Every kernel this CPU can run against the plain reference, and the dispatcher.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kernels/kernels.h"
#include "reference.h"

namespace {

namespace detail = depthcloud::detail;

// Cameras whose pixel (0, 0) at depth 1024 gives, in X or in Y, a quotient so
// close to a float rounding boundary that the product with the rounded
// reciprocal of the focal length rounds to the other float: only a guard that
// falls back to true division gets these right.
std::vector<CameraIntrinsics> near_boundary_cameras() {
  std::vector<CameraIntrinsics> found;
  for (const float f : {3.0f, 7.0f, 615.1951904296875f, 570.3422f}) {
    const double divisor = f;
    const double reciprocal = 1.0 / divisor;
    for (int e = 0; e < 12 && found.size() < 24; ++e) {
      for (int k = 0; k < 64; ++k) {
        // A midpoint between two floats, times the divisor, then a few ulps around it.
        const double midpoint = std::ldexp(1.0 + (2.0 * k + 1.0) * std::ldexp(1.0, -24), e);
        double p = midpoint * divisor;
        for (int step = 0; step < 3; ++step) p = std::nextafter(p, 0.0);
        for (int step = 0; step < 7; ++step, p = std::nextafter(p, INFINITY)) {
          if (static_cast<float>(p / divisor) == static_cast<float>(p * reciprocal)) continue;
          // (0 - cx) * 1024 == p exactly; row 0 likewise through cy.
          const double centre = -p / 1024.0;
          found.push_back({divisor, centre, 500.0, 239.5});
          found.push_back({500.0, 319.5, divisor, centre});
        }
      }
    }
  }
  return found;
}

// The kernels' scaled product ((0 - centre) * (1 / f)) * d can sit a few
// ulps further from the true quotient than a plain reciprocal product. These
// cameras give, at pixel (0, 0) and depth kOddDepth, a scaled product that
// rounds to the other float although it lies 2 or more ulps from the float
// rounding boundary: a guard with too narrow a margin gets them wrong.
constexpr uint16_t kOddDepth = 693;

std::vector<CameraIntrinsics> scaled_product_cameras() {
  std::vector<CameraIntrinsics> found;
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200000 && found.size() < 16; ++trial) {
    const double f = trial % 2 == 0 ? 3.0 : 7.0;
    const int e = static_cast<int>(rng() % 8);
    const double k = static_cast<double>(rng() % (1u << 22));
    const double midpoint = std::ldexp(1.0 + (2.0 * k + 1.0) * std::ldexp(1.0, -24), e);
    double offset = midpoint * f / kOddDepth;
    for (int step = 0; step < 6; ++step) offset = std::nextafter(offset, 0.0);
    for (int step = 0; step < 13; ++step, offset = std::nextafter(offset, INFINITY)) {
      const double centre = -offset;
      const double s = 0.0 - centre;
      const double quotient = s * kOddDepth / f;
      const double scaled = s * (1.0 / f) * kOddDepth;
      if (static_cast<float>(quotient) == static_cast<float>(scaled)) continue;
      uint64_t bits;
      std::memcpy(&bits, &scaled, sizeof bits);
      const int64_t low29 = static_cast<int64_t>(bits & ((uint64_t{1} << 29) - 1));
      if (std::llabs(low29 - (int64_t{1} << 28)) < 2) continue;
      found.push_back({f, centre, 500.0, 239.5});
      found.push_back({500.0, 319.5, f, centre});
    }
  }
  return found;
}

// Principal points and focal lengths that no real camera has, each of which
// breaks some shortcut a vector path could take.
std::vector<CameraIntrinsics> hostile_cameras() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      {3e38, 0.005, 3e38, 0.01},    // quotients among the float subnormals
      {1e-50, 0.5, -1e-50, 0.5},    // focal lengths that round to float zero: infinities and NaNs
      {inf, 0.5, 1.0, 0.5},         // infinite focal length: zeros
      {500.0, nan, 500.0, 239.5},   // NaN principal point
      {500.0, 1e300, 500.0, -inf},  // X beyond float range, Y infinite
      {1e-30, 3.0, 1e30, 1.0},      // X beyond float range, Y tiny
  };
}

detail::AlignParams align_params(const fixtures::Transform& tf) {
  detail::AlignParams params;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) params.m[4 * i + j] = tf.R[3 * i + j];
    params.m[4 * i + 3] = tf.t[i];
  }
  return params;
}

// What a path needs from the CPU and the system, for the skip message.
const char* requirement(detail::Path path) {
  switch (path) {
    case detail::Path::avx512:
      return "needs AVX-512 F, BW, DQ and VL, and a system that saves the opmask and ZMM registers (XCR0 bits 5-7)";
    case detail::Path::avx2:
      return "needs AVX2 and a system that saves the YMM registers";
    case detail::Path::neon:
      return "built for aarch64 only";
    default:
      return "not built for this architecture";
  }
}

class KernelTest : public ::testing::TestWithParam<detail::Path> {
 protected:
  void SetUp() override {
    if (!detail::path_supported(GetParam())) {
      GTEST_SKIP() << detail::path_name(GetParam()) << " not on this CPU: " << requirement(GetParam());
    }
  }
};

// The whole table through a kernel, as the entry point would call it.
void expect_convert_matches_reference(detail::ConvertFn convert) {
  fixtures::expect_convert_matches_reference(
      [convert](const std::vector<uint16_t>& samples, int width, int height, const CameraIntrinsics& k, float* out) {
        convert(samples.data(), out, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                detail::make_convert_params(k.fx, k.cx, k.fy, k.cy));
      },
      100);
}

TEST_P(KernelTest, ConvertMatchesTheReference) { expect_convert_matches_reference(detail::convert_kernel(GetParam())); }

TEST_P(KernelTest, AlignMatchesTheReference) {
  const detail::AlignFn align = detail::align_kernel(GetParam());
  fixtures::expect_align_matches_reference(
      [align](int width, int height, const fixtures::Transform& tf, float* points) {
        align(points, static_cast<uint64_t>(width) * static_cast<uint64_t>(height), align_params(tf));
      },
      200);
}

// Cameras that put quotients next to float rounding boundaries, and cameras
// no real device has.
void expect_convert_matches_reference_on_adversarial_cameras(detail::ConvertFn convert) {
  const std::vector<CameraIntrinsics> boundary = near_boundary_cameras();
  ASSERT_GE(boundary.size(), 8u) << "the search for near-boundary quotients found too few cases";
  const std::vector<CameraIntrinsics> scaled = scaled_product_cameras();
  ASSERT_GE(scaled.size(), 8u) << "the search for scaled products off the boundary found too few cases";
  std::vector<CameraIntrinsics> cameras = boundary;
  cameras.insert(cameras.end(), scaled.begin(), scaled.end());
  for (const CameraIntrinsics& k : hostile_cameras()) cameras.push_back(k);
  uint32_t seed = 300;
  for (const fixtures::Shape shape : {fixtures::Shape{16, 2}, fixtures::Shape{17, 3}, fixtures::Shape{40, 9}}) {
    const size_t count = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
    const std::vector<uint16_t> flat(count, 1024);
    const std::vector<uint16_t> odd(count, kOddDepth);
    const std::vector<uint16_t> mixed = fixtures::depth_frame(shape.width, shape.height, seed++);
    for (const std::vector<uint16_t>* samples : {&flat, &odd, &mixed}) {
      for (const CameraIntrinsics& k : cameras) {
        SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height << " fx=" << k.fx << " cx=" << k.cx
                                          << " fy=" << k.fy << " cy=" << k.cy);
        std::vector<float> buffer(count * 3);
        convert(samples->data(), buffer.data(), static_cast<uint64_t>(shape.width), static_cast<uint64_t>(shape.height),
                detail::make_convert_params(k.fx, k.cx, k.fy, k.cy));
        EXPECT_TRUE(fixtures::same_bits(reference::convert(*samples, shape.width, shape.height, k), buffer.data()));
      }
    }
  }
}

TEST_P(KernelTest, ConvertMatchesTheReferenceNearRoundingBoundariesAndOnHostileCameras) {
  expect_convert_matches_reference_on_adversarial_cameras(detail::convert_kernel(GetParam()));
}

// A NaN, infinity, subnormal or huge coordinate goes through every path alike.
// Each point holds at most one NaN payload here, so the plain reference
// pins every bit; the next test covers NaNs that meet.
TEST_P(KernelTest, AlignMatchesTheReferenceOnNonFiniteAndExtremeCoordinates) {
  const detail::AlignFn align = detail::align_kernel(GetParam());
  float payload_nan;
  const uint32_t payload_bits = 0x7fc01234u;
  std::memcpy(&payload_nan, &payload_bits, sizeof payload_nan);
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::vector<float> specials = {payload_nan, 1.0f, 2.0f,  inf,    -inf,        3.0f,        big,    big,
                                       -big,        tiny, -tiny, 1e-38f, 1.0f,        payload_nan, 5.0f,   -0.0f,
                                       0.0f,        inf,  4.0f,  6.0f,   payload_nan, 1e30f,       -1e30f, 1e-30f};
  std::vector<float> cloud;
  for (int repeat = 0; repeat < 5; ++repeat) cloud.insert(cloud.end(), specials.begin(), specials.end());
  cloud.resize(cloud.size() - 3 * 3);  // 37 points: 4 full blocks of 8 and a tail
  for (const fixtures::Transform& tf : fixtures::transforms()) {
    SCOPED_TRACE(::testing::Message() << "t0=" << tf.t[0]);
    const detail::AlignParams params = align_params(tf);
    std::vector<float> expected = cloud;
    reference::align(expected, tf.R, tf.t);
    std::vector<float> buffer = cloud;
    align(buffer.data(), buffer.size() / 3, params);
    EXPECT_TRUE(fixtures::same_bits(expected, buffer.data()));
  }
}

float from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// When two NaNs meet, the left operand's comes out, quieted, on every path:
// the CPU alone would return whichever operand the compiler put first.
TEST_P(KernelTest, AlignPinsWhichNanComesOutWhenNansMeet) {
  const detail::AlignFn align = detail::align_kernel(GetParam());
  // Hand-computed: R = I, t = (1, signalling NaN, 3), point (signalling NaN,
  // quiet NaN, 5). Row 0: 1 + 1*x gives x's NaN; row 1: t's NaN stays ahead
  // of 0*x; row 2: 3 + 0*x gives x's NaN. All quieted.
  const fixtures::Transform tf = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {1.0f, from_bits(0x7fa00001u), 3.0f}};
  const float point[3] = {from_bits(0x7f800002u), from_bits(0x7fc00003u), 5.0f};
  std::vector<float> buffer;
  for (int i = 0; i < 19; ++i) buffer.insert(buffer.end(), point, point + 3);  // blocks of 4 and 8, and a tail
  std::vector<float> expected;
  for (int i = 0; i < 19; ++i)
    for (const uint32_t bits : {0x7fc00002u, 0x7fe00001u, 0x7fc00002u}) expected.push_back(from_bits(bits));
  align(buffer.data(), 19, align_params(tf));
  EXPECT_TRUE(fixtures::same_bits(expected, buffer.data()));

  // Clouds thick with NaNs of many payloads (signalling ones too), infinities
  // and zeros, under transforms that hold NaNs too: the same bits as the
  // plain reference everywhere.
  std::mt19937 rng(7);
  std::vector<float> cloud(3 * 1000);
  for (float& v : cloud) {
    const uint32_t pick = rng() % 4u;
    v = pick == 0   ? from_bits(0x7f800000u | (1u + rng() % 0x007fffffu) | (rng() & 0x80000000u))
        : pick == 1 ? (rng() % 2u ? std::numeric_limits<float>::infinity() : 0.0f)
                    : static_cast<float>(static_cast<int>(rng() % 200u) - 100);
  }
  std::vector<fixtures::Transform> transforms = fixtures::transforms();
  fixtures::Transform with_nans = transforms[3];
  with_nans.R[1] = from_bits(0x7f900005u);
  with_nans.t[2] = from_bits(0xffc00006u);
  transforms.push_back(with_nans);
  for (const fixtures::Transform& t : transforms) {
    SCOPED_TRACE(::testing::Message() << "t0=" << t.t[0]);
    std::vector<float> want = cloud;
    reference::align(want, t.R, t.t);
    std::vector<float> got = cloud;
    align(got.data(), 1000, align_params(t));
    EXPECT_TRUE(fixtures::same_bits(want, got.data()));
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, KernelTest, ::testing::ValuesIn(detail::kAllPaths),
                         [](const ::testing::TestParamInfo<detail::Path>& path) {
                           return std::string(detail::path_name(path.param));
                         });

TEST(Dispatch, BestPathIsSupportedAndNoPathIsBetter) {
  const detail::Path best = detail::best_path();
  EXPECT_TRUE(detail::path_supported(best));
  EXPECT_TRUE(detail::path_supported(detail::Path::scalar));
  for (detail::Path p : detail::kAllPaths) {
    if (detail::path_supported(p)) {
      EXPECT_LE(static_cast<int>(p), static_cast<int>(best)) << detail::path_name(p);
    }
  }
  EXPECT_NE(detail::convert_kernel(best), nullptr);
  EXPECT_NE(detail::align_kernel(best), nullptr);
#if defined(DEPTHCLOUD_PORTABLE)
  EXPECT_EQ(best, detail::Path::scalar) << "a portable build has the plain C++ kernels only";
#elif defined(__x86_64__) || defined(_M_X64)
  EXPECT_TRUE(detail::path_supported(detail::Path::sse2)) << "SSE2 is part of x86-64: this build lacks the x86 kernels";
#elif defined(__aarch64__) || defined(_M_ARM64)
  EXPECT_EQ(best, detail::Path::neon) << "every aarch64 CPU has NEON: this build lacks the NEON kernels";
#endif
}

// The AVX-512 conversion with divisions throughout is never dispatched (the
// guarded scaled products measured faster), but ships and is benchmarked, so
// it is held to the same table and cameras.
TEST(Avx512Divisions, MatchTheReferenceOnTheWholeTableAndAdversarialCameras) {
  if (!detail::path_supported(detail::Path::avx512)) {
    GTEST_SKIP() << "avx512 not on this CPU: " << requirement(detail::Path::avx512);
  }
#if defined(DEPTHCLOUD_X86_KERNELS)
  expect_convert_matches_reference(&detail::convert_avx512_divide);
  expect_convert_matches_reference_on_adversarial_cameras(&detail::convert_avx512_divide);
#else
  ADD_FAILURE() << "the AVX-512 kernels run here, but this test was built without their declarations";
#endif
}

// The AVX-512 kernels may run only when XCR0 shows that the system saves
// the SSE and AVX state (bits 1, 2) and the opmask and both halves of the
// ZMM state (bits 5, 6, 7): a CPU with AVX-512 under a system that saves
// only YMM registers would lose the upper halves at every task switch.
TEST(Dispatch, Avx512NeedsXcr0Bits1256And7) {
  const struct {
    std::uint64_t xcr0;
    bool usable;
  } cases[] = {
      {0xE7, true},   // x87, SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM
      {0x2E7, true},  // the same and PKRU
      {0xFE, true},   // bit 0 is not needed
      {0x07, false},  // AVX only: no AVX-512 state saved
      {0x67, false},  // no Hi16_ZMM (bit 7)
      {0xA7, false},  // no ZMM_Hi256 (bit 6)
      {0xC7, false},  // no opmask (bit 5)
      {0xE3, false},  // no AVX (bit 2)
      {0xE5, false},  // no SSE (bit 1)
      {0xFFFFFFFF00000000ull, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::system_saves_avx512_state(c.xcr0), c.usable) << std::hex << "XCR0 0x" << c.xcr0;
  }
}

#if defined(__linux__) && (defined(__x86_64__) || defined(_M_X64)) && !defined(DEPTHCLOUD_PORTABLE)
// Linux lists a CPU feature in /proc/cpuinfo only when it also enables the
// state the feature needs, so the dispatcher's answer must agree with it: a
// check that never passes would otherwise only show as a skipped path.
TEST(Dispatch, Avx512AndAvx2PathsAgreeWithTheSystemsCpuFlags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  ASSERT_FALSE(line.empty()) << "no flags line in /proc/cpuinfo";
  std::istringstream words(line);
  std::set<std::string> flags{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  const bool avx512 =
      flags.count("avx512f") && flags.count("avx512bw") && flags.count("avx512dq") && flags.count("avx512vl");
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
    GTEST_SKIP() << "under valgrind, whose virtual CPU has fewer features than /proc/cpuinfo lists";
  }
  EXPECT_EQ(detail::path_supported(detail::Path::avx512), avx512);
  EXPECT_EQ(detail::path_supported(detail::Path::avx2), flags.count("avx2") == 1);
}
#endif

// Each supported path reaches kernels of its own, so the per-path tests above
// really run different code; an unsupported one falls back to the scalar code.
TEST(Dispatch, EachSupportedPathHasItsOwnKernels) {
  for (detail::Path p : detail::kAllPaths) {
    SCOPED_TRACE(detail::path_name(p));
    for (detail::Path q : detail::kAllPaths) {
      if (p == q || !detail::path_supported(p) || !detail::path_supported(q)) continue;
      EXPECT_NE(detail::convert_kernel(p), detail::convert_kernel(q)) << detail::path_name(q);
      EXPECT_NE(detail::align_kernel(p), detail::align_kernel(q)) << detail::path_name(q);
    }
    if (!detail::path_supported(p)) {
      EXPECT_EQ(detail::convert_kernel(p), &detail::convert_scalar);
      EXPECT_EQ(detail::align_kernel(p), &detail::align_scalar);
    }
  }
}

// The guarded reciprocal is taken for real cameras (else the vector paths
// would silently divide everywhere) and refused where its proof does not hold:
// each row says which.
TEST(QuotientGuard, EligibleForRealCamerasOnlyWhereExact) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    CameraIntrinsics camera;
    bool safe;
    const char* why;
  } cases[] = {
      {{570.3422, 319.5, 570.3422, 239.5}, true, "Kinect-class"},
      {{615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062}, true, "real F200"},
      {{1.0, 0.0, 1.0, 0.0}, true, "principal point at the corner"},
      {{365.123456789012, -12.75, 0.3333333333333333, 1e4}, true, "odd values, cy beyond the frame"},
      {{-600.5, 100.1, 480.25, -3.3}, true, "a mirrored camera"},
      {{1e-3, 0.5, 7e6, 0.5}, true, "extreme focal lengths"},
      {{3e38, 0.005, 3e38, 0.01}, false, "quotients among the float subnormals"},
      {{1e-50, 0.5, -1e-50, 0.5}, false, "focal lengths that round to float zero"},
      {{inf, 0.5, 1.0, 0.5}, false, "infinite focal length"},
      {{500.0, nan, 500.0, 239.5}, false, "NaN principal point"},
      {{500.0, 1e300, 500.0, -inf}, false, "X beyond float range, Y infinite"},
      {{1e-30, 3.0, 1e30, 1.0}, true, "X beyond float range, Y tiny"},
  };
  for (const auto& c : cases) {
    const CameraIntrinsics& k = c.camera;
    EXPECT_EQ(detail::scaled_quotients_are_safe(detail::make_convert_params(k.fx, k.cx, k.fy, k.cy), 640, 480), c.safe)
        << c.why;
  }
  for (const CameraIntrinsics& k : near_boundary_cameras()) {
    EXPECT_TRUE(detail::scaled_quotients_are_safe(detail::make_convert_params(k.fx, k.cx, k.fy, k.cy), 16, 2));
  }
}

}  // namespace
