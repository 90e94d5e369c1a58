#include "system/temp_cleanup.h"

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

// A convert thread has at most three files in flight (a cloud, its preview
// and a registered depth), at most 32 frames' wait for their syncs, fuse
// has one in all, and --threads allows at most 256.
constexpr int kSlots = 3 * (256 + 32);

// A signal handler may only read memory that is never freed and test flags
// that are lock-free: a fixed table of fixed-size paths. No member has an
// initializer: the table has static storage, so it starts as zeros (every
// slot free) in pages the loader maps, where initializers would have a
// start-up loop touch every page (about a millisecond a run).
struct Slot {
  std::atomic<int> state;  // 0 free, 1 being written, 2 holds a path
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' state");

constexpr int kSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT, SIGALRM,
                            SIGVTALRM, SIGPROF, SIGXCPU, SIGUSR1, SIGUSR2, SIGPOLL};

// Threads holding the signals back are counted, so that the handler can wait
// until each has registered the file it creates or has published its files;
// once it has started, none starts anything new.
std::atomic<int> g_holding{0};
std::atomic<bool> g_dying{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets the flag");

extern "C" void remove_and_die(int signal_number) {
  g_dying.store(true);
  // A thread never takes this handler while it holds the signals back, so
  // the others finish what they hold them for in a few microseconds.
  while (g_holding.load() != 0) {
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
    // One ignored at start stays ignored (nohup), one caught by a library
    // loaded before main (a profiler's SIGPROF) stays with it.
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_die;
    action.sa_mask = handled_signals();
    ::sigaction(signal_number, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

SignalsHeld::SignalsHeld() {
  const sigset_t blocked = handled_signals();
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  g_holding.fetch_add(1);
}

SignalsHeld::~SignalsHeld() {
  const int err = errno;
  g_holding.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  errno = err;
}

bool SignalsHeld::ending() const { return g_dying.load(); }

int make_registered_temporary(char* name, int& slot) {
  slot = -1;
  const SignalsHeld held;
  if (held.ending()) {
    errno = EINTR;
    return -1;
  }
  const int fd = ::mkstemp(name);
  if (fd >= 0) slot = register_path(name);
  return fd;
}

void unregister_temporary(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(0, std::memory_order_release);
}

}  // namespace depthcloud::tool
