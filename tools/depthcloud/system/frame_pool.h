// The frames of a run on several threads: each thread takes the next frame
// in input order and prepares it; with a publish step, the prepared frames
// are published one at a time in input order, each thread holding its frame
// until its turn, so that at most `threads` frames are held and the result
// is the same for every thread count.
#ifndef DEPTHCLOUD_TOOL_FRAME_POOL_H
#define DEPTHCLOUD_TOOL_FRAME_POOL_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "system/worker_threads.h"

namespace depthcloud::tool {

// prepare(i, frame) for every i in [0, count), on up to `threads` threads;
// then publish(i, frame) in input order. Neither may throw: every turn must
// end, or the next frame's thread would wait for ever. `Frame` is
// default-constructed per frame and must not throw doing so.
template <typename Frame, typename Prepare, typename Publish>
ThreadCount for_each_frame(size_t count, size_t threads, Prepare prepare, Publish publish) {
  std::mutex mutex;
  std::condition_variable turn;
  size_t next_publish = 0;
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      Frame frame;
      prepare(i, frame);
      std::unique_lock<std::mutex> lock(mutex);
      turn.wait(lock, [&] { return next_publish == i; });
      publish(i, frame);
      ++next_publish;
      turn.notify_all();
    }
  };
  return run_on_threads(std::min(threads, count), work);
}

// step(i, state) for every i in [0, count), on up to `threads` threads, each
// thread with a `State` of its own, made once and kept for every frame it
// takes (so that a frame's buffers are reused, not made again). No publish
// step: `step` orders what must be ordered. It must not throw; `State` is
// default-constructed and must not throw doing so.
template <typename State, typename Step>
ThreadCount for_each_frame_with(size_t count, size_t threads, Step step) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    State state;
    for (size_t i = next++; i < count; i = next++) step(i, state);
  };
  return run_on_threads(std::min(threads, count), work);
}

// The same without a publish step: frames finish in any order, nobody waits.
template <typename Prepare>
ThreadCount for_each_frame(size_t count, size_t threads, Prepare prepare) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < count; i = next++) prepare(i);
  };
  return run_on_threads(std::min(threads, count), work);
}

}  // namespace depthcloud::tool

#endif
