#!/usr/bin/env bash
# The depthcloud command: built as it ships (Release, the tools preset, in
# build/tools, with the tests' helpers), installed into a scratch prefix
# (RUNPATH $ORIGIN/../lib), and its tests run against the installed copy:
# bit-exact read-back (own parser and Open3D), batches, the bad-input corpus,
# failed allocations and thread starts, and, when present, the shared real
# frames. The same tests under ASan and UBSan run in 20-sanitizers (ctest
# label tools in build/asan).
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake --preset tools > /dev/null
# The LD_PRELOAD shims make system calls fail on purpose (tests/shims).
cmake --build --preset tools -j "$jobs" --target depthcloud_tool depthcloud_shims
# OpenCV contrib's registerDepth for the comparison test, when contrib is installed.
# The target list is read whole: grep -q stops at the first match, and make,
# killed by SIGPIPE, would fail the pipeline and so the condition.
if grep -qw opencv_register_depth <<< "$(cmake --build --preset tools --target help)"; then
  cmake --build --preset tools -j "$jobs" --target opencv_register_depth
fi

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
# The command and its library: the Python package's compiled part is 35's.
for component in runtime tool; do
  cmake --install build/tools --prefix "$prefix" --component "$component" > /dev/null
done
installed="$prefix/bin/depthcloud"
runpath=$(readelf -d "$installed" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
if [ "$runpath" != '$ORIGIN/../lib' ]; then
  echo "30-tools: RUNPATH of the installed command is '$runpath', not '\$ORIGIN/../lib'" >&2
  exit 1
fi
resolved=$(env -u LD_LIBRARY_PATH ldd "$installed" | awk '/libdepthcloud/ {print $3}')
if [ "$(readlink -f "$resolved")" != "$(readlink -f "$prefix/lib/libdepthcloud.so.1")" ]; then
  echo "30-tools: the installed command loads '$resolved', not the installed library" >&2
  exit 1
fi
(cd "$prefix" && env -u LD_LIBRARY_PATH "$installed" convert "$root/data/sample/sample.png" \
   --intrinsics "$root/data/sample/camera.yml" -o sample.ply --preview sample-preview.png)

# The manual page is installed, renders every section without a warning, and
# says what --help says.
bash scripts/check_manpage.sh "$prefix/share/man/man1/depthcloud.1" "$installed"

DEPTHCLOUD_TOOL="$installed" DEPTHCLOUD_SHIM_DIR="$root/build/tools/tests/shims" \
  DEPTHCLOUD_OPENCV_REGISTER="$root/build/tools/tools/depthcloud/opencv_register_depth" "${pytest[@]}" tests/tools
