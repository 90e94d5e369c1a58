#include "diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

namespace depthcloud::tool {

namespace {
std::FILE* g_stream = nullptr;
bool g_terminal = false;
}  // namespace

void take_over_stderr() {
  g_terminal = ::isatty(STDERR_FILENO) == 1;
  std::fflush(stderr);
  const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::FILE* stream = copy >= 0 ? ::fdopen(copy, "w") : nullptr;
  if (stream == nullptr || null_fd < 0 || ::dup2(null_fd, STDERR_FILENO) < 0) {
    // Keep the plain stderr rather than lose messages.
    if (stream != nullptr) std::fclose(stream);
    if (null_fd >= 0) ::close(null_fd);
    return;
  }
  ::close(null_fd);
  std::setvbuf(stream, nullptr, _IOLBF, 0);
  g_stream = stream;
}

std::FILE* diagnostics() { return g_stream != nullptr ? g_stream : stderr; }

bool diagnostics_is_terminal() { return g_stream != nullptr ? g_terminal : ::isatty(STDERR_FILENO) == 1; }

}  // namespace depthcloud::tool
