#!/usr/bin/env bash
# The Python module against the library as it ships (Release: the tools
# preset, in build/tools, which 30-tools shares; each builds what it needs),
# then installed the three ways a user gets it, each imported from a clean
# environment in another folder: `cmake --install` into a prefix, `pip install .`
# into a virtual environment (offline), and (in 60-packaging) the Debian package.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake --preset tools > /dev/null
# The command too: the colour tests compare the module with it.
cmake --build --preset tools -j "$jobs" --target depthcloud depthcloud_tool depthcloud_python
# The library of the release preset as a user configures it (no option of
# ours): a checkout's module finds build/release by itself, which a test checks.
cmake --preset release > /dev/null
cmake --build --preset release -j "$jobs" --target depthcloud
DEPTHCLOUD_LIBRARY="$root/build/tools/src/libdepthcloud.so" PYTHONPATH="$root/python" \
  DEPTHCLOUD_EXTENSION="$(echo "$root"/build/tools/python/depthcloud/_core.*.so)" \
  DEPTHCLOUD_TOOL="$root/build/tools/tools/depthcloud/depthcloud" "${pytest[@]}" tests/python

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
check="$root/tests/python/check_installed.py"

echo "--- cmake --install: only PYTHONPATH names the prefix's package folder"
for component in runtime python; do
  cmake --install build/tools --prefix "$scratch/prefix" --component "$component" > /dev/null
done
(cd "$scratch" && env -i PYTHONPATH="$scratch/prefix/lib/python3/dist-packages" /usr/bin/python3 "$check" "$scratch/prefix/lib")

echo "--- pip install . into a virtual environment, offline"
/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
CMAKE_BUILD_PARALLEL_LEVEL=$jobs "$scratch/venv/bin/pip" install --quiet --no-build-isolation --no-index \
  --no-cache-dir "$root" > "$scratch/pip.log" 2>&1 ||
  { cat "$scratch/pip.log"; echo "35-python: pip install . failed" >&2; exit 1; }
# A platform wheel for this interpreter, holding the extension and the library.
dist_info=$(echo "$scratch"/venv/lib/python3*/site-packages/depthcloud-*.dist-info)
tag=$(sed -n 's/^Tag: //p' "$dist_info/WHEEL")
expected_tag=$(/usr/bin/python3 -c 'import sys, sysconfig
v = "cp%d%d" % sys.version_info[:2]
print("%s-%s-%s" % (v, v, sysconfig.get_platform().replace("-", "_").replace(".", "_")))')
[ "$tag" = "$expected_tag" ] || fail "the wheel's tag is '$tag', not $expected_tag"
for f in "depthcloud/_core$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')" \
         depthcloud/libdepthcloud.so.1; do
  grep -q "^$f," "$dist_info/RECORD" || fail "the wheel lacks $f"
done
echo "wheel $tag holds the extension and libdepthcloud.so.1"
(cd "$scratch" && env -i "$scratch/venv/bin/python" "$check" "$scratch/venv")
