#!/usr/bin/env bash
# Cross-builds GoogleTest (no gmock) from Debian's googletest sources with a
# CMake toolchain file and installs it into PREFIX, once: an existing install
# is kept. Logs go beside PREFIX.
#   cross-gtest.sh TOOLCHAIN PREFIX [CMAKE_ARG...]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: cross-gtest.sh TOOLCHAIN PREFIX [CMAKE_ARG...]" >&2; exit 2; }
toolchain=$(realpath "$1") prefix=$(realpath -m "$2")
shift 2
jobs=${JOBS:-$(nproc)}
[ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] || exit 0

fail() { echo "cross-gtest: $*" >&2; exit 1; }
echo "--- GoogleTest cross-build ($(basename "$toolchain"), $(date -u +%T))"
build="$prefix-build" logs=$(dirname "$prefix")
rm -rf "$build"
cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON "$@" \
  > "$logs/gtest-configure.log" 2>&1 || { tail -50 "$logs/gtest-configure.log"; fail "GoogleTest configure failed"; }
cmake --build "$build" -j "$jobs" > "$logs/gtest-build.log" 2>&1 ||
  { tail -50 "$logs/gtest-build.log"; fail "GoogleTest build failed"; }
cmake --install "$build" > /dev/null
rm -rf "$build"
