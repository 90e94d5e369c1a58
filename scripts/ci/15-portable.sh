#!/usr/bin/env bash
# The plain C++ kernels alone, on this x86-64 machine (the portable preset, in
# build/portable): what a CPU of an architecture with no fast path runs. The
# whole ctest suite, the command's and the Python module's tests included
# (labels tools and python), so the portable code is held to the same outputs
# as the rest.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake --preset portable
cmake --build --preset portable -j "$jobs"
ctest --preset portable -j "$jobs"
