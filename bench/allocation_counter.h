#ifndef DEPTHCLOUD_BENCH_ALLOCATION_COUNTER_H
#define DEPTHCLOUD_BENCH_ALLOCATION_COUNTER_H

namespace bench {
// Allocations made by the whole process so far (0 where not counted).
long long allocations();
bool counting_allocations();
}  // namespace bench

#endif
