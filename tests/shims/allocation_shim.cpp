// Preloaded into a command (LD_PRELOAD) to make one of its allocations fail:
// DEPTHCLOUD_FAIL_ALLOCATION=N fails the N-th allocation counted from the
// moment this library is loaded (0 fails none and only counts), through the
// interposer of tests/hardening. DEPTHCLOUD_ALLOCATION_REPORT=FILE receives
// "ALLOCATIONS FAILURES" at exit, so a test can learn how many there are to
// sweep.
//
// OpenCV registers its image codecs on first use, GDAL's drivers among them:
// thousands of allocations, and GDAL aborts when one fails. That happens here,
// before counting starts, so that the counted allocations are the command's.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <optional>

#include "hardening/allocation_hooks.h"

namespace {

class ArmedFromEnvironment {
 public:
  ArmedFromEnvironment() {
    const char* nth = std::getenv("DEPTHCLOUD_FAIL_ALLOCATION");
    if (nth == nullptr) return;
    static_cast<void>(cv::haveImageReader("/dev/null"));
    report_ = std::getenv("DEPTHCLOUD_ALLOCATION_REPORT");
    scope_.emplace(std::strtol(nth, nullptr, 10), true);
  }

  ~ArmedFromEnvironment() {
    if (!scope_ || report_ == nullptr) return;
    // No allocation here: stdio and strings would count themselves.
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%ld %ld\n", scope_->allocations(), scope_->failures());
    const int fd = ::open(report_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (n > 0) static_cast<void>(::write(fd, line, static_cast<size_t>(n)));
    ::close(fd);
  }

 private:
  const char* report_ = nullptr;
  std::optional<allocation_hooks::Scope> scope_;
};

const ArmedFromEnvironment armed;

}  // namespace
