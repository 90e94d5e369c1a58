// The settler behind convert's workers: every frame handed over is settled
// once, before the settler is gone, never more than its limit at once, and
// one it cannot queue (or every one, without threads) is settled where it
// stands.
#include "frames/frame_settler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace dt = depthcloud::tool;

namespace {

TEST(FrameSettler, SettlesEveryFrameOnceWithinItsLimitBeforeItIsGone) {
  for (const size_t threads : {size_t{0}, size_t{1}, size_t{3}, size_t{8}}) {
    constexpr size_t kFrames = 200;
    std::vector<std::atomic<int>> settled(kFrames);
    std::atomic<size_t> busy{0};
    std::atomic<size_t> most{0};
    {
      dt::FrameSettler settler(threads, [&](size_t i, dt::WrittenFrame&) {
        const size_t now = ++busy;
        for (size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        ++settled[i];
        --busy;
      });
      // Handed over from several workers at once, as convert does.
      std::vector<std::thread> workers;
      std::atomic<size_t> next{0};
      for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
          for (size_t i = next++; i < kFrames; i = next++) settler.hand_over(i, std::make_unique<dt::WrittenFrame>());
        });
      }
      for (std::thread& t : workers) t.join();
    }
    for (size_t i = 0; i < kFrames; ++i) ASSERT_EQ(settled[i].load(), 1) << i << " of " << threads;
    // Without threads of its own each worker settles its frames itself.
    EXPECT_LE(most.load(), threads == 0 ? size_t{4} : threads);
  }
}

}  // namespace
