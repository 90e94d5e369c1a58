/*
 * Runs one callable on several threads at once, the caller among them, and joins the helpers
 * before returning. A failed start stops further launches but not the run. The returned counts
 * then let the warning report the shortfall.
 */
#include "system/worker_threads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "system/reporter.h"

namespace depthcloud::tool {

size_t thread_count(int requested) {
  if (requested > 0) return static_cast<size_t>(requested);
  // hardware_concurrency() may return 0 when the count is unknown, which becomes 1 here; 16 gives
  // 4.
  return std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 4);
}

ThreadCount run_on_threads(size_t threads, const std::function<void()>& work) {
  ThreadCount count;
  // Zero counts as 1, or `wanted` - 1 below would wrap to a huge size.
  count.wanted = threads == 0 ? 1 : threads;
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(count.wanted - 1);
    while (helpers.size() + 1 < count.wanted) helpers.emplace_back(work);
  } catch (const std::system_error& e) {
    count.start_error = e.code().value();
  } catch (...) {
    count.start_error = ENOMEM;  // std::bad_alloc: the thread's state
  }
  // The caller counts too: 2 helpers started of 3 gives 3 of 4.
  count.ran = helpers.size() + 1;
  // A helper still joinable when `helpers` goes would end the process.
  try {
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
  char text[160];
  std::snprintf(text, sizeof text, "warning: could start only %zu of %zu threads (%s); the frames ran on %zu",
                count.ran, count.wanted, std::strerror(count.start_error), count.ran);
  report_line(text);
}

}  // namespace depthcloud::tool
