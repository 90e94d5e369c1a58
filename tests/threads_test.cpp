// Concurrent calls on different buffers give exactly the single-threaded result.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "depthcloud.h"
#include "fixtures.h"

namespace {

// Fixes what concurrent calls must produce by first converting and aligning eight clouds one after
// another, then repeats the same work on eight threads and compares the floats. The threads share
// the frame, cameras, transforms and expected clouds for reading, while thread i writes only
// got[i] and failures[i], so no lock is needed. The counters are read after the joins.
TEST(Threads, ConcurrentConvertAndAlignMatchSequentialResults) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  const int w = 161, h = 121;
  const std::vector<uint16_t> samples = fixtures::depth_frame(w, h, 7);  // shared, read by all
  const std::vector<CameraIntrinsics> cameras = fixtures::cameras();
  const std::vector<fixtures::Transform> transforms = fixtures::transforms();
  const DepthImage image = {w, h, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, samples.data()};

  std::vector<std::vector<float>> expected(kThreads, std::vector<float>(3 * w * h));
  for (int i = 0; i < kThreads; ++i) {
    const fixtures::Transform& tf = transforms[static_cast<size_t>(i) % transforms.size()];
    ASSERT_EQ(CvtDepthImg2PCLData(&image, &cameras[static_cast<size_t>(i) % cameras.size()], expected[i].data()), 0);
    DualCameraDataAlign(w, h, tf.R, tf.t, expected[i].data());
  }

  std::vector<std::vector<float>> got(kThreads, std::vector<float>(3 * w * h));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const fixtures::Transform& tf = transforms[static_cast<size_t>(i) % transforms.size()];
      for (int round = 0; round < kRounds; ++round) {
        // Alignment works in place, so a round must convert again first; otherwise the transform
        // would be applied to points already aligned.
        if (CvtDepthImg2PCLData(&image, &cameras[static_cast<size_t>(i) % cameras.size()], got[i].data()) != 0)
          ++failures[i];
        DualCameraDataAlign(w, h, tf.R, tf.t, got[i].data());
        // A result of zero or more counts as a mismatch, a negative one as equality.
        if (fixtures::first_difference(expected[i].data(), got[i].data(), got[i].size()) >= 0) ++failures[i];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], 0) << "thread " << i;
}

}  // namespace
