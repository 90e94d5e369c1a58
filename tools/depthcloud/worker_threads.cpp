/*
 * Shares a run between the calling thread and helpers, each calling the same function, and carries
 * on with those that started. The result records any shortfall, which is printed separately to the
 * diagnostics stream.
 */
#include "worker_threads.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "diagnostics.h"

namespace depthcloud::tool {

ThreadCount run_on_threads(size_t threads, const std::function<void()>& work) {
  ThreadCount count;
  count.wanted = threads == 0 ? 1 : threads;
  std::vector<std::thread> helpers;
  try {
    // Each helper gets its own copy of `work`, so state the threads share must be held by
    // reference.
    helpers.reserve(count.wanted - 1);
    while (helpers.size() + 1 < count.wanted) helpers.emplace_back(work);
  } catch (const std::system_error& e) {
    count.start_error = e.code().value();
  } catch (...) {
    count.start_error = ENOMEM;  // std::bad_alloc: the thread's state
  }
  count.ran = helpers.size() + 1;
  // A helper still joinable when `helpers` goes would end the process.
  try {
    // This catch covers the caller's call only; an exception leaving `work` on a helper ends the
    // process through std::terminate.
    work();
  } catch (...) {
    for (std::thread& t : helpers) t.join();
    throw;
  }
  for (std::thread& t : helpers) t.join();
  return count;
}

void warn_of_missing_threads(const ThreadCount& count) {
  if (count.ran >= count.wanted) return;
  std::fprintf(diagnostics(), "depthcloud: warning: could start only %zu of %zu threads (%s); the frames ran on %zu\n",
               count.ran, count.wanted, std::strerror(count.start_error), count.ran);
}

}  // namespace depthcloud::tool
