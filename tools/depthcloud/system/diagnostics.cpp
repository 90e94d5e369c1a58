#include "system/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace depthcloud::tool {

namespace {
std::FILE* g_stream = nullptr;
bool g_terminal = false;
}  // namespace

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

namespace {

// The length (2 to 4) of the valid UTF-8 sequence of a code point from
// U+00A0 up that starts at text[at], else 0: a stray byte, a cut sequence,
// an overlong form, a surrogate, a code point past U+10FFFF, or a C1 control
// (U+0080..U+009F; U+009B is a terminal's one-byte CSI).
size_t printable_sequence(const std::string& text, size_t at) {
  const auto byte = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
  const unsigned lead = byte(0);
  size_t length = 0;
  unsigned low = 0x80;  // the range of the second byte, narrower after some leads
  unsigned high = 0xbf;
  if (lead == 0xc2) {
    length = 2;
    low = 0xa0;  // C2 80..C2 9F are the C1 controls
  } else if (lead >= 0xc3 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong below U+0800
    if (lead == 0xed) high = 0x9f;  // surrogates U+D800..U+DFFF
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong below U+10000
    if (lead == 0xf4) high = 0x8f;  // past U+10FFFF
  } else {
    return 0;  // a continuation byte on its own, C0, C1 (overlong), F5..FF
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
  }
  return length;
}

void append_hex(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      append_hex(out, byte);
    } else if (byte < 0x80) {
      out += ch;
    } else if (const size_t length = printable_sequence(text, i)) {
      out.append(text, i, length);
      i += length - 1;
    } else {
      append_hex(out, byte);  // each byte of a C1 control or of invalid UTF-8 on its own
    }
  }
  return out;
}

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
