#include "temp_cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace depthcloud::tool {

namespace {

// Each thread has at most two files in flight (a cloud and its preview), and
// there are at most 256 threads.
constexpr int kSlots = 512;

// A signal handler may only read memory that is never freed and test flags
// that are lock-free: a fixed table of fixed-size paths.
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being written, 2 holds a path
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' state");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Files being created are counted, so that the handler can wait until each
// is registered; once it has started, no new file is created.
std::atomic<int> g_creating{0};
std::atomic<bool> g_dying{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets the flag");

extern "C" void remove_and_die(int signal_number) {
  g_dying.store(true);
  // A thread never takes this handler while it creates a file (it blocks the
  // signals meanwhile), so the others finish theirs in a few microseconds.
  while (g_creating.load() != 0) {
  }
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
  }
  // Die as the signal would have made us die, so that the caller sees it.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

int register_path(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!g_slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    std::memcpy(g_slots[i].path, path, length + 1);
    g_slots[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

sigset_t handled_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int other : kSignals) ::sigaddset(&set, other);
  return set;
}

}  // namespace

void remove_temporaries_on_signals() {
  for (const int signal_number : kSignals) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_die;
    action.sa_mask = handled_signals();
    ::sigaction(signal_number, &action, nullptr);
  }
}

int make_registered_temporary(char* name, int& slot) {
  slot = -1;
  const sigset_t blocked = handled_signals();
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  g_creating.fetch_add(1);
  int fd = -1;
  if (g_dying.load()) {
    errno = EINTR;
  } else {
    fd = ::mkstemp(name);
    if (fd >= 0) slot = register_path(name);
  }
  const int err = errno;
  g_creating.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = err;
  return fd;
}

void unregister_temporary(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(0, std::memory_order_release);
}

}  // namespace depthcloud::tool
