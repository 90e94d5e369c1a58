#!/usr/bin/env bash
# The library as it ships (Release, warnings as errors) and its whole suite,
# the large-frame test included.
set -euo pipefail
jobs=$(nproc)
cmake --preset release -DBUILD_TESTING=ON -DDEPTHCLOUD_WERROR=ON
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
