// Preloaded into a command (LD_PRELOAD) to make thread starts fail as they do
// under a pids limit or a small address space, which root itself meets in a
// container: with DEPTHCLOUD_THREADS_ALLOWED=N, pthread_create starts the
// first N threads and then fails with EAGAIN.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> started{0};

long allowed() {
  static const long n = [] {
    const char* text = std::getenv("DEPTHCLOUD_THREADS_ALLOWED");
    return text == nullptr ? -1 : std::strtol(text, nullptr, 10);
  }();
  return n;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const auto real = reinterpret_cast<CreateFunction>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (real == nullptr) return EAGAIN;
  const long limit = allowed();
  if (limit >= 0 && started.fetch_add(1) >= limit) return EAGAIN;
  return real(thread, attr, start, arg);
}
