// The facts behind the run's warnings: a frame's samples against the depth
// window, the frames' median depth and when a translation looks too short.
#include "inputs/unit_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "frames/depth_shares.h"

namespace dt = depthcloud::tool;

namespace {

TEST(DepthShares, CountsEachSideOfTheWindowWithBothEndsInside) {
  // 2 zero, 2 below (1, 199), 4 inside (200, 700, 701, 1500), 3 above.
  const std::vector<uint16_t> samples = {0, 1, 199, 200, 700, 0, 701, 1500, 1501, 2415, 65535};
  const dt::DepthShares s = dt::count_depth_shares(samples.data(), samples.size());
  EXPECT_TRUE(s.counted);
  EXPECT_EQ(s.zero, 2u);
  EXPECT_EQ(s.below, 2u);
  EXPECT_EQ(s.inside, 4u);
  EXPECT_EQ(s.above, 3u);
  EXPECT_EQ(s.median_valid, 700);  // the lower of 700 and 701
  // 5 of the 9 non-zero samples lie outside: the non-zero median is kept.
  EXPECT_TRUE(dt::mostly_outside_window(s));
  EXPECT_EQ(s.median_nonzero, 701);  // 1 199 200 700 [701] 1500 1501 2415 65535
}

TEST(DepthShares, HalfOutsideIsNotMostAndNoSampleIsNoMedian) {
  const std::vector<uint16_t> half = {0, 0, 0, 150, 1600, 300, 400};
  const dt::DepthShares s = dt::count_depth_shares(half.data(), half.size());
  EXPECT_FALSE(dt::mostly_outside_window(s));
  EXPECT_EQ(s.median_valid, 300);
  EXPECT_EQ(s.median_nonzero, 0);  // not wanted, not computed
  const std::vector<uint16_t> zeros(5, 0);
  const dt::DepthShares z = dt::count_depth_shares(zeros.data(), zeros.size());
  EXPECT_FALSE(dt::mostly_outside_window(z));
  EXPECT_EQ(z.median_valid, 0);
}

// The plain definition: sort and take the lower middle.
uint16_t sorted_lower_median(std::vector<uint16_t> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[(v.size() - 1) / 2];
}

TEST(DepthShares, MediansEqualSortingOnManyShapes) {
  std::mt19937 rng(23);
  for (int round = 0; round < 400; ++round) {
    const size_t n = 1 + rng() % 700;
    // Mostly far frames, mostly near ones, and ones across every byte.
    const uint32_t span = round % 3 == 0 ? 4000u : round % 3 == 1 ? 1600u : 65536u;
    std::vector<uint16_t> samples(n);
    for (uint16_t& d : samples) d = rng() % 5 == 0 ? 0 : static_cast<uint16_t>(rng() % span);
    std::vector<uint16_t> nonzero;
    std::vector<uint16_t> valid;
    for (uint16_t d : samples) {
      if (d != 0) nonzero.push_back(d);
      if (d >= 200 && d <= 1500) valid.push_back(d);
    }
    const dt::DepthShares s = dt::count_depth_shares(samples.data(), samples.size());
    ASSERT_EQ(s.inside, valid.size());
    ASSERT_EQ(s.median_valid, sorted_lower_median(valid)) << round;
    ASSERT_EQ(dt::mostly_outside_window(s), 2 * valid.size() < nonzero.size()) << round;
    if (dt::mostly_outside_window(s)) {
      ASSERT_EQ(s.median_nonzero, sorted_lower_median(nonzero)) << round;
    }
    // Without the valid median: the same counts, and no median.
    const dt::DepthShares t = dt::count_depth_shares(samples.data(), samples.size(), false);
    ASSERT_EQ(t.zero, s.zero);
    ASSERT_EQ(t.below, s.below);
    ASSERT_EQ(t.inside, s.inside);
    ASSERT_EQ(t.above, s.above);
    ASSERT_EQ(t.median_valid, 0);
    ASSERT_EQ(t.median_nonzero, s.median_nonzero);
  }
}

TEST(UnitChecks, MedianDepthIsOverTheConvertedFramesWithValidSamples) {
  std::vector<dt::DepthShares> frames(5);
  const uint16_t medians[] = {900, 0, 400, 0, 600};
  for (size_t i = 0; i < 5; ++i) {
    frames[i].counted = i != 3;  // frame 3 was not read
    frames[i].inside = medians[i] == 0 ? 0 : 10;
    frames[i].median_valid = medians[i];
  }
  EXPECT_EQ(dt::median_depth(frames), 600.0);
  frames[0].counted = false;
  EXPECT_EQ(dt::median_depth(frames), 400.0);  // the lower of 400 and 600
  EXPECT_EQ(dt::median_depth({}), 0.0);
  // Counted without the valid median (count_depth_shares(..., false)): left out.
  frames[2].median_valid = 0;
  EXPECT_EQ(dt::median_depth(frames), 600.0);
}

TEST(UnitChecks, OnlyANonZeroTranslationUnderAHundredthOfTheDepthLooksTiny) {
  struct Case {
    double largest, depth;
    bool tiny;
  };
  const Case cases[] = {
      {0.0, 700.0, false},                          // identity or rotation-only poses: no evidence
      {0.0588, 404.0, true},                        // the real sequence's poses in metres, samples in mm
      {58.8, 404.0, false},                         // the same after --pose-scale 1000
      {4.0399, 404.0, true}, {4.04, 404.0, false},  // the bound itself is plausible
      {0.5, 0.0, false},                            // no valid sample, no depth to compare with
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dt::translation_looks_tiny(c.largest, c.depth), c.tiny) << c.largest << " at " << c.depth;
  }
  dt::RigidTransform t;
  t.translation[0] = 3.0;
  t.translation[2] = -4.0;
  EXPECT_EQ(dt::translation_length(t), 5.0);
}

}  // namespace
