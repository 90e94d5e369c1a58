#!/usr/bin/env bash
# The plain C++ kernels alone, on this x86-64 machine (the portable preset, in
# build/portable): what a CPU of an architecture with no fast path runs. The
# whole ctest suite, then the command's and the Python module's tests against
# that build, so the portable code is held to the same outputs as the rest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
jobs=$(nproc)
cmake --preset portable
cmake --build --preset portable -j "$jobs"
ctest --preset portable -j "$jobs"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/portable --prefix "$prefix" > /dev/null
DEPTHCLOUD_TOOL="$prefix/bin/depthcloud" /usr/bin/python3 -m pytest -q -rs -p no:cacheprovider tests/tools
DEPTHCLOUD_LIBRARY="$root/build/portable/src/libdepthcloud.so" DEPTHCLOUD_TOOL="$prefix/bin/depthcloud" \
  PYTHONPATH="$root/python" /usr/bin/python3 -m pytest -q -rs -p no:cacheprovider tests/python
