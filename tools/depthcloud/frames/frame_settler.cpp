#include "frames/frame_settler.h"

#include <new>
#include <system_error>
#include <utility>

namespace depthcloud::tool {

FrameSettler::FrameSettler(size_t threads, std::function<void(size_t, WrittenFrame&)> settle)
    : settle_(std::move(settle)), limit_(threads) {}

void FrameSettler::start_threads() {
  started_ = true;
  for (size_t t = 0; t < limit_; ++t) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

FrameSettler::~FrameSettler() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FrameSettler::hand_over(size_t i, std::unique_ptr<WrittenFrame> frame) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  // Started by the first frame, once the workers have theirs: under a limit
  // on threads the workers come first, and the frames settle where they are.
  if (!started_) start_threads();
  if (!threads_.empty()) {
    changed_.wait(lock, [&] { return in_flight_ < limit_; });
    Pending pending{i, std::move(frame)};
    try {
      queue_.push_back(std::move(pending));
      ++in_flight_;
      lock.unlock();
      changed_.notify_all();
      return;
    } catch (const std::bad_alloc&) {
      // Settled here instead: a failed push_back changes nothing, `pending`
      // still holds the frame.
    }
    lock.unlock();
    settle_(i, *pending.frame);
    return;
  }
  lock.unlock();
  settle_(i, *frame);
}

void FrameSettler::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing, and nothing left
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    settle_(next.index, *next.frame);
    next.frame.reset();  // an unsettled frame's temporary files go here
    lock.lock();
    --in_flight_;
    changed_.notify_all();
  }
}

}  // namespace depthcloud::tool
