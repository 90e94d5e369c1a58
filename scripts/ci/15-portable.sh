#!/usr/bin/env bash
# The plain C++ kernels alone, on this x86-64 machine (the portable preset, in
# build/portable): what a CPU of an architecture with no fast path runs. The
# whole ctest suite, the command's tests included (label tools), so the
# portable code is held to the same outputs as the rest; the Python module's
# compiled part is left out of this build (its suite, on the same two
# functions, runs in 35).
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake --preset portable
cmake --build --preset portable -j "$jobs"
ctest --preset portable -j "$jobs"
