// Comparing floats by their bits (NaN payloads and signed zeros included),
// shared by the test suites and the fuzz targets; no test framework needed.
#ifndef DEPTHCLOUD_TESTS_FLOAT_BITS_H
#define DEPTHCLOUD_TESTS_FLOAT_BITS_H

#include <cstddef>
#include <cstring>

// Index of the first float whose bits differ, or -1.
inline long long first_difference(const float* a, const float* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long long>(i);
  return -1;
}

#endif
