#!/usr/bin/env bash
# The library's main job on a synthetic frame: installs what is missing,
# builds, converts and prints what came out.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh build
cmake --preset release -DBUILD_TESTING=OFF > /dev/null
cmake --build --preset release -j "$(nproc)" --target convert_synthetic > /dev/null
./build/release/examples/convert_synthetic
