#!/usr/bin/env bash
# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer (the
# asan preset, in build/asan), the command's tests included (label tools):
# bad files must be refused, not crash or leak (a sanitizer report exits
# 86/87, never the command's 1 or 2). The module's tests are skipped there:
# python3 cannot load an instrumented library.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
