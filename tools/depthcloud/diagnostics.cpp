/*
 * Keeps the command's messages apart from what libraries print on stderr, and makes text fit for
 * one line. take_over_stderr fills the two globals; until it succeeds, both accessors fall back to
 * the plain stderr.
 */
#include "diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace depthcloud::tool {

namespace {
std::FILE* g_stream = nullptr;
bool g_terminal = false;
}  // namespace

// Were one of descriptors 0 to 2 left closed, the next file opened would take its number, and
// anything printed there would land in that file.
void ensure_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since those below it are open.
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Escaping the backslash itself keeps a real newline distinct from a backslash followed by an
    // n.
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

void take_over_stderr() {
  // Asked before descriptor 2 is redirected, since /dev/null is no terminal.
  g_terminal = ::isatty(STDERR_FILENO) == 1;
  std::fflush(stderr);
  // The minimum of 3 keeps the copy off the standard numbers.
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
