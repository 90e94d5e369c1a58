// The interposer behind allocation_hooks.h. Definitions of malloc and friends
// in the executable take precedence over libc's for every shared object of
// the process; the real allocator is reached through glibc's __libc_* names.
#include "allocation_hooks.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// The hooks below call these names because a plain malloc here would resolve to this file's own
// definition and recurse.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* pointer);
}

namespace {

// These atomics are constant-initialized, so a malloc that runs before any constructor already
// finds the hooks disarmed.
std::atomic<bool> armed{false};
std::atomic<long> fail_every{0};
std::atomic<bool> fail_once{false};
std::atomic<long> attempts{0};
std::atomic<long> failed{0};

// Counts one allocation; true when this one must fail.
bool count_and_decide() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  // fetch_add returns the old value, so the first attempt is number 1, and threads allocating at
  // once get distinct numbers.
  const long n = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
  const long every = fail_every.load(std::memory_order_relaxed);
  // With every = 3, attempts 3, 6 and 9 fail, or only attempt 3 when fail_once is set. Testing
  // every <= 0 first also keeps the modulo from dividing by zero.
  if (every <= 0 || (fail_once.load(std::memory_order_relaxed) ? n != every : n % every != 0)) return false;
  failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void* aligned(size_t alignment, size_t size) {
  if (count_and_decide()) return nullptr;
  return __libc_memalign(alignment, size);
}

// Calls the libc allocator directly, not the malloc hook, so one new counts as one attempt. A size
// of 0 becomes 1 because operator new must return a non-null pointer.
void* new_or_throw(size_t size, size_t alignment) {
  void* p = alignment > alignof(std::max_align_t)
                ? aligned(alignment, size == 0 ? 1 : size)
                : (count_and_decide() ? nullptr : __libc_malloc(size == 0 ? 1 : size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace allocation_hooks {

// The state is shared by the whole process, so a second Scope would reset the first one's counts.
// Arming comes last, once the counters and the failure rule are in place.
Scope::Scope(long every, bool once) {
  attempts.store(0);
  failed.store(0);
  fail_every.store(every);
  fail_once.store(once);
  armed.store(true);
}

Scope::~Scope() {
  armed.store(false);
  fail_every.store(0);
}

long Scope::allocations() const { return attempts.load(); }
long Scope::failures() const { return failed.load(); }

}  // namespace allocation_hooks

extern "C" {

void* malloc(size_t size) {
  if (count_and_decide()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (count_and_decide()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  if (count_and_decide()) {
    errno = ENOMEM;
    return nullptr;  // the old block stays valid, as with a real failure
  }
  return __libc_realloc(pointer, size);
}

// Never counted or refused, so blocks obtained before a scope can be released inside it.
void free(void* pointer) { __libc_free(pointer); }

void* memalign(size_t alignment, size_t size) { return aligned(alignment, size); }

void* aligned_alloc(size_t alignment, size_t size) { return aligned(alignment, size); }

void* valloc(size_t size) { return count_and_decide() ? nullptr : __libc_valloc(size); }

void* pvalloc(size_t size) { return count_and_decide() ? nullptr : __libc_pvalloc(size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  // Rejected before counting, so a bad alignment is no attempt: 24 fails because 24 & 23 is 16,
  // not 0.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = aligned(alignment, size);
  // On failure the caller's pointer is left unwritten.
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

void* operator new(size_t size) { return new_or_throw(size, 0); }
void* operator new[](size_t size) { return new_or_throw(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return new_or_throw(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return new_or_throw(size, static_cast<size_t>(a)); }
// The exception must be caught here, since one leaving a noexcept function would terminate the
// process.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return new_or_throw(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return new_or_throw(size, 0);
  } catch (...) {
    return nullptr;
  }
}
// Each operator new above takes its memory from __libc_malloc or __libc_memalign, and __libc_free
// releases both, so the deletes can ignore size and alignment.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
