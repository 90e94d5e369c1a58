#!/usr/bin/env bash
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
jobs=$(nproc)
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
