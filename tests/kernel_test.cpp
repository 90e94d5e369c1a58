// Every kernel this CPU can run against the plain reference, and the dispatcher.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "kernels/kernels.h"
#include "reference.h"

namespace {

namespace detail = depthcloud::detail;

class KernelTest : public ::testing::TestWithParam<detail::Path> {
 protected:
  void SetUp() override {
    if (!detail::path_supported(GetParam())) GTEST_SKIP() << detail::path_name(GetParam()) << " not on this CPU";
  }
};

TEST_P(KernelTest, ConvertMatchesTheReference) {
  const detail::ConvertFn convert = detail::convert_kernel(GetParam());
  uint32_t seed = 100;
  for (const fixtures::Shape& shape : fixtures::shapes()) {
    const std::vector<uint16_t> samples = fixtures::depth_frame(shape.width, shape.height, seed++);
    for (const CameraIntrinsics& k : fixtures::cameras()) {
      SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height << " fx=" << k.fx);
      std::vector<float> buffer(samples.size() * 3 + 2, 42.0f);
      convert(samples.data(), buffer.data() + 1, static_cast<uint64_t>(shape.width),
              static_cast<uint64_t>(shape.height), detail::make_convert_params(k.fx, k.cx, k.fy, k.cy));
      EXPECT_TRUE(fixtures::same_bits(reference::convert(samples, shape.width, shape.height, k), buffer.data() + 1));
      EXPECT_EQ(buffer.front(), 42.0f);
      EXPECT_EQ(buffer.back(), 42.0f);
    }
  }
}

TEST_P(KernelTest, AlignMatchesTheReference) {
  const detail::AlignFn align = detail::align_kernel(GetParam());
  uint32_t seed = 200;
  for (const fixtures::Shape& shape : fixtures::shapes()) {
    const size_t count = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
    const std::vector<float> cloud = fixtures::point_cloud(count, seed++);
    for (const fixtures::Transform& tf : fixtures::transforms()) {
      SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height << " t0=" << tf.t[0]);
      detail::AlignParams params;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) params.m[4 * i + j] = tf.R[3 * i + j];
        params.m[4 * i + 3] = tf.t[i];
      }
      std::vector<float> expected = cloud;
      reference::align(expected, tf.R, tf.t);
      std::vector<float> buffer(cloud.size() + 2, 42.0f);
      std::copy(cloud.begin(), cloud.end(), buffer.begin() + 1);
      align(buffer.data() + 1, count, params);
      EXPECT_TRUE(fixtures::same_bits(expected, buffer.data() + 1));
      EXPECT_EQ(buffer.front(), 42.0f);
      EXPECT_EQ(buffer.back(), 42.0f);
    }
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
}

}  // namespace
