// Loaded with LD_PRELOAD into the command by its tests: acts on chosen calls
// of rename, renameat and renameat2, so that a publication that fails or is
// interrupted half-way can be tested on any machine, without root or a bind
// mount.
//
//   DEPTHCLOUD_RENAME_SHIM="NAME:ERRNO[:SIGNAL],..."
//
// The first call whose destination is named NAME (its last component) first
// raises SIGNAL (when given and not 0), then fails with ERRNO (when not 0) or
// goes ahead. Rules name the file rather than count calls, so that a test
// does not depend on how many renames the publication of a file takes.
//
//   DEPTHCLOUD_FOLDER_SYNC_SHIM=ERRNO
//
// Every fsync of a folder fails with ERRNO: the folder sync that follows the
// renames, failing on a disk that reports errors.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRules = 16;
std::atomic<bool> g_used[kRules];

// True when this call is to go ahead; false with errno set when it fails.
bool go_ahead(const char* to) {
  const char* slash = std::strrchr(to, '/');
  const char* name = slash == nullptr ? to : slash + 1;
  const char* rule = std::getenv("DEPTHCLOUD_RENAME_SHIM");
  for (int k = 0; rule != nullptr && *rule != '\0' && k < kRules; ++k) {
    const char* colon = std::strchr(rule, ':');
    if (colon == nullptr) return true;
    char* end = nullptr;
    const long error = std::strtol(colon + 1, &end, 10);
    const long signal_number = *end == ':' ? std::strtol(end + 1, &end, 10) : 0;
    const size_t length = static_cast<size_t>(colon - rule);
    if (std::strlen(name) == length && std::strncmp(name, rule, length) == 0 && !g_used[k].exchange(true)) {
      if (signal_number != 0) ::raise(static_cast<int>(signal_number));
      if (error == 0) return true;
      errno = static_cast<int>(error);
      return false;
    }
    rule = *end == ',' ? end + 1 : nullptr;
  }
  return true;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  return go_ahead(to) ? real(from, to) : -1;
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return go_ahead(to) ? real(from_dir, from, to_dir, to) : -1;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (!go_ahead(to)) return -1;
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  const char* error = std::getenv("DEPTHCLOUD_FOLDER_SYNC_SHIM");
  struct stat st {};
  if (error != nullptr && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = std::atoi(error);
    return -1;
  }
  return real(fd);
}
