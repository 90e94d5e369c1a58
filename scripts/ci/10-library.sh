#!/usr/bin/env bash
# The library as it ships (Release, warnings as errors) and its whole suite,
# the large-frame test included: the ci preset, in build/ci.
set -euo pipefail
jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"
