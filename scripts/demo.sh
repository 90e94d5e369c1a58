#!/usr/bin/env bash
# The README's main job: installs what is missing, builds the library and the
# depthcloud command (no tests), converts the sample frame into sample.ply and
# sample-preview.png in the current folder, then coloured by the sample's
# colour camera into sample-colour.ply and sample-colour-preview.png, and
# prints a summary line for each.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
here=$(pwd)
bash "$root/scripts/install-deps.sh" build tools
cd "$root"
echo "demo: configuring build/release"
cmake --preset release -DBUILD_TESTING=OFF -DDEPTHCLOUD_BUILD_TOOLS=ON > /dev/null
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
# The build's own progress lines: a first build takes a while.
echo "demo: building the library and the depthcloud command ($jobs jobs)"
cmake --build --preset release -j "$jobs" --target depthcloud_tool
echo "demo: converting the sample"
cd "$here"
"$root/build/release/tools/depthcloud/depthcloud" convert "$root/data/sample/sample.png" \
  --intrinsics "$root/data/sample/camera.yml" -o sample.ply --preview sample-preview.png
"$root/build/release/tools/depthcloud/depthcloud" convert "$root/data/sample/sample.png" \
  --intrinsics "$root/data/sample/camera.yml" --extrinsics "$root/data/sample/extrinsics.yml" \
  --color "$root/data/sample/sample.color.png" --color-intrinsics "$root/data/sample/colour-camera.yml" \
  -o sample-colour.ply --preview sample-colour-preview.png
