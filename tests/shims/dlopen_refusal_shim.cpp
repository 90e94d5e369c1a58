// Loaded with LD_PRELOAD into the command by its tests: the libraries the
// command opens on first use (OpenCV's codecs and drawing) made missing, as
// on a system without them, while the ones it links stay.
//
//   DEPTHCLOUD_REFUSE_DLOPEN=PREFIX
//
// A dlopen of a file whose name starts with PREFIX fails; the next dlerror
// in that thread says "NAME: refused by the test".
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

thread_local std::string g_refusal;
thread_local bool g_pending = false;

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void* dlopen(const char* file, int mode) noexcept {
  static const auto real = next<void* (*)(const char*, int)>("dlopen");
  const char* prefix = std::getenv("DEPTHCLOUD_REFUSE_DLOPEN");
  if (file != nullptr && prefix != nullptr && *prefix != '\0' && std::strncmp(file, prefix, std::strlen(prefix)) == 0) {
    g_refusal = std::string(file) + ": refused by the test";
    g_pending = true;
    return nullptr;
  }
  return real(file, mode);
}

extern "C" char* dlerror() noexcept {
  static const auto real = next<char* (*)()>("dlerror");
  if (g_pending) {
    g_pending = false;
    return g_refusal.data();
  }
  return real();
}
