// Counts every malloc family call of the process (the library's included) by
// interposing glibc's allocator, so the benchmark can show how many
// allocations one call of each entry point makes. Elsewhere it counts nothing.
#include "allocation_counter.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<long long> g_allocations{0};
}

long long bench::allocations() { return g_allocations.load(std::memory_order_relaxed); }

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}
bool bench::counting_allocations() { return true; }
#else
bool bench::counting_allocations() { return false; }
#endif
