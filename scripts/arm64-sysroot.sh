#!/usr/bin/env bash
# Makes an arm64 sysroot under build/arm64/sysroot from Debian's own arm64
# packages: OpenCV core, imgproc and imgcodecs, the command's camera-file
# parsers (yaml-cpp, pugixml, nlohmann's JSON) and libdeflate (its PNG
# reader's inflate) with everything they load, and
# their headers and CMake package files; CPython's headers and pybind11 (of
# architecture all) for the Python extension, and Debian's arm64 python3.11
# with numpy, which import it under qemu. apt runs with a private
# configuration (its own lists, cache and an empty status file, the machine's
# Debian sources): nothing under /etc/apt changes and no arm64 package is
# installed on this machine. The sysroot is made once and reused while the
# package list stays the same.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build/arm64"
sysroot="$out/sysroot"
apt_dir="$out/apt"

fail() { echo "arm64-sysroot: $*" >&2; exit 1; }

# Shared libraries with all they load; the development packages alone, for
# their headers and .so links (their own dependencies are development
# packages of OpenCV's dependencies, which nothing here compiles against).
# nlohmann's JSON and pybind11 are headers alone, of architecture all.
runtime=(libopencv-core406 libopencv-imgproc406 libopencv-imgcodecs406 libyaml-cpp0.7 libpugixml1v5 libdeflate0
         python3.11 python3-numpy)
headers=(libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libyaml-cpp-dev libpugixml-dev
         nlohmann-json3-dev libdeflate-dev zlib1g-dev libpython3.11-dev pybind11-dev)
stamp="$sysroot/.depthcloud-packages"
# (The stamp also names what the sysroot holds besides the packages.)
wanted="${runtime[*]} ${headers[*]} shlibs symbols"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  echo "arm64 sysroot: $sysroot (cached)"
  exit 0
fi

# --- a private apt for arm64 ------------------------------------------------
bash "$root/scripts/private-apt.sh" "$apt_dir" deb arm64
mkdir -p "$apt_dir/debs"
export APT_CONFIG="$apt_dir/apt.conf"
apt-get -q -y install --download-only "${runtime[@]}" > "$apt_dir/install.log" 2>&1 ||
  { cat "$apt_dir/install.log"; fail "apt-get install --download-only (arm64) failed"; }
(cd "$apt_dir/debs" && apt-get -q download "${headers[@]}" > "$apt_dir/download.log" 2>&1) ||
  { cat "$apt_dir/download.log"; fail "apt-get download (arm64) failed"; }
mv "$apt_dir"/cache/archives/*.deb "$apt_dir/debs/"
echo "arm64 packages: $(find "$apt_dir/debs" -name '*.deb' | wc -l), $(du -sm "$apt_dir/debs" | cut -f1) MB"

# --- unpacked, not installed ------------------------------------------------
rm -rf "$sysroot" && mkdir -p "$sysroot"
for deb in "$apt_dir"/debs/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
# Absolute links point into this machine's own /: made relative to the sysroot.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  case $target in
    /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link" ;;
  esac
done < <(find "$sysroot" -type l -print0)
# The BLAS and LAPACK links that update-alternatives would make on install.
triplet=aarch64-linux-gnu
libdir="$sysroot/usr/lib/$triplet"
for alt in blas/libblas.so.3 lapack/liblapack.so.3; do
  [ -f "$libdir/$alt" ] || fail "no $alt in the arm64 packages"
  ln -sfn "$alt" "$libdir/$(basename "$alt")"
done
[ -e "$sysroot/lib/ld-linux-aarch64.so.1" ] || fail "no aarch64 dynamic loader in the sysroot"
for link in libopencv_core.so libopencv_imgproc.so libopencv_imgcodecs.so libyaml-cpp.so libpugixml.so libdeflate.so; do
  [ -e "$libdir/$link" ] || fail "no $link in the sysroot"
done
[ -f "$sysroot/usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" ] || fail "no nlohmann_json in the sysroot"
for f in usr/include/python3.11/Python.h "usr/include/$triplet/python3.11/pyconfig.h" usr/bin/python3.11 \
         usr/lib/python3/dist-packages/numpy/__init__.py usr/lib/cmake/pybind11/pybind11Config.cmake; do
  [ -e "$sysroot/$f" ] || fail "no $f in the sysroot"
done
# Every library a library here needs is here too (a missing one would only
# show when a test program is loaded under emulation).
# (readelf fails on the linker scripts named *.so, hence the || true.)
missing=$({ find "$sysroot" -name '*.so*' -type f -print0 | xargs -0 aarch64-linux-gnu-readelf -d 2>/dev/null || true; } |
  sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u | while read -r need; do
    [ -n "$(find "$sysroot/lib" "$sysroot/usr/lib" -name "$need" -print -quit)" ] || echo "$need"
  done)
[ -z "$missing" ] || fail "libraries needed but not in the sysroot: $(echo $missing)"
# The packages' shlibs and symbols files, for the Depends of depthcloud's own
# arm64 packages (dpkg-shlibdeps knows only this machine's packages).
for deb in "$apt_dir"/debs/*.deb; do
  dpkg-deb -I "$deb" shlibs 2>/dev/null || true
done | grep -E -v '^(#|udeb:|$)' | sort -u > "$sysroot/.depthcloud-shlibs"
for deb in "$apt_dir"/debs/*.deb; do
  dpkg-deb -I "$deb" symbols 2>/dev/null || true
done > "$sysroot/.depthcloud-symbols"
rm -rf "$apt_dir/cache" "$apt_dir/lists" "$apt_dir/debs"
echo "$wanted" > "$stamp"
echo "arm64 sysroot: $sysroot ($(du -sm "$sysroot" | cut -f1) MB)"
