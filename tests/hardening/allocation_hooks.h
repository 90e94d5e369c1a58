// An allocator interposed over the whole test process (this executable, the
// shipped library and every library they load): while a scope is armed it
// counts each allocation and can make every N-th one fail.
#ifndef DEPTHCLOUD_TESTS_ALLOCATION_HOOKS_H
#define DEPTHCLOUD_TESTS_ALLOCATION_HOOKS_H

namespace allocation_hooks {

// Arms the counter for its lifetime. fail_every = N > 0 makes the N-th,
// 2N-th, ... allocation inside the scope fail (null from malloc, ENOMEM from
// posix_memalign, std::bad_alloc from operator new), or with `once` the N-th
// alone; 0 fails none. Scopes do not nest.
class Scope {
 public:
  explicit Scope(long fail_every = 0, bool once = false);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  long allocations() const;  // attempted so far in this scope, failed ones included
  long failures() const;     // made to fail so far in this scope
};

}  // namespace allocation_hooks

#endif
