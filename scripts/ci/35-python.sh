#!/usr/bin/env bash
# The Python module against the library as it ships (the release preset).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
jobs=$(nproc)
if [ ! -f build/release/CMakeCache.txt ]; then
  cmake --preset release -DBUILD_TESTING=ON -DDEPTHCLOUD_WERROR=ON
fi
cmake --build --preset release -j "$jobs" --target depthcloud
DEPTHCLOUD_LIBRARY="$root/build/release/src/libdepthcloud.so" PYTHONPATH="$root/python" \
  /usr/bin/python3 -m pytest -q -rs -p no:cacheprovider tests/python
