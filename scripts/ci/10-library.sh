#!/usr/bin/env bash
# The library as it ships (Release, warnings as errors) and its whole suite,
# the large-frame test included: the ci preset, in build/ci.
# The command's suite (ctest label tools) runs in 30-tools, against the
# installed command, and the module's (label python) in 35-python: ctest
# leaves them out here rather than run the same tests on the same code twice.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs" -LE '^(tools|python)$'
