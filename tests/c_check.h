/* A minimal check for the plain C test programs: reports and counts, never stops. */
#ifndef DEPTHCLOUD_TESTS_C_CHECK_H
#define DEPTHCLOUD_TESTS_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

#endif
