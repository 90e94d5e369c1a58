// The frames' workers: the calling thread and helpers beside it. A helper
// that cannot be started (a pids limit, a small address space) is done
// without, never fatal: the others share its frames.
#ifndef DEPTHCLOUD_TOOL_WORKER_THREADS_H
#define DEPTHCLOUD_TOOL_WORKER_THREADS_H

#include <cstddef>
#include <functional>

namespace depthcloud::tool {

// How many threads ran, of how many wanted, and why the others did not start
// (an errno value; 0 when all did).
struct ThreadCount {
  size_t wanted = 1;
  size_t ran = 1;
  int start_error = 0;
};

// The threads a run uses: `requested` (--threads) when given, else as many
// as the machine has, at most 4.
size_t thread_count(int requested);

// Runs `work` on the calling thread and on up to `threads` - 1 helpers, and
// returns once every one has returned. `work` must not throw.
ThreadCount run_on_threads(size_t threads, const std::function<void()>& work);

// "depthcloud: warning: ..." when fewer threads ran than were wanted.
void warn_of_missing_threads(const ThreadCount& count);

}  // namespace depthcloud::tool

#endif
