// Convert's frames synced and put in place behind the workers. Syncing a
// cloud waits milliseconds on the disk, with nothing for the CPU to do; with
// the syncs on threads of their own, the workers read, convert and write the
// next frames meanwhile (one worker converting 200 real frames into an ext4
// folder: 15-20 % faster; four: 25 %).
#ifndef DEPTHCLOUD_TOOL_FRAME_SETTLER_H
#define DEPTHCLOUD_TOOL_FRAME_SETTLER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frames/convert_frame.h"

namespace depthcloud::tool {

class FrameSettler {
 public:
  // settle(i, frame) for each frame handed over, on up to `threads` threads
  // of the settler's own, started by the first; at most `threads` frames
  // wait or settle at once, so that the files in flight stay bounded.
  // `settle` must not throw. A thread that cannot be started is done
  // without: with none (or `threads` 0), hand_over settles on the caller's
  // thread.
  FrameSettler(size_t threads, std::function<void(size_t, WrittenFrame&)> settle);
  // Waits until every frame handed over is settled.
  ~FrameSettler();
  FrameSettler(const FrameSettler&) = delete;
  FrameSettler& operator=(const FrameSettler&) = delete;

  // Frame i's files, settled later on another thread (or now, when the
  // settler has no thread or no memory to queue it). Never throws.
  void hand_over(size_t i, std::unique_ptr<WrittenFrame> frame) noexcept;

 private:
  struct Pending {
    size_t index;
    std::unique_ptr<WrittenFrame> frame;
  };
  void start_threads();  // with mutex_ held
  void work();

  std::function<void(size_t, WrittenFrame&)> settle_;
  size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  size_t in_flight_ = 0;  // queued or being settled
  bool started_ = false;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace depthcloud::tool

#endif
