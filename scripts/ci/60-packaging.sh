#!/usr/bin/env bash
# The installed products: the install tree (layout, soname, exports, no
# RPATH), consumers built against it with CMake and with pkg-config, then the
# Debian packages installed on this machine and the consumers built against
# the system paths.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build=build/packaging
stage="$root/$build/stage"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="lib/$multiarch"
consumers="$root/tests/packaging"
mkdir -p "$build"

# Configured for /usr so that the packages land where Debian's own libraries are.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDEPTHCLOUD_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr "-DCMAKE_INSTALL_LIBDIR:PATH=$libdir" > "$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; fail "configure failed"; }
cmake --build "$build" -j "$jobs"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" > /dev/null

# --- the install tree -------------------------------------------------------
version=$(sed -n 's/^Version: //p' "$build/package/depthcloud.pc")
major=${version%%.*}
for f in include/depthcloud.h "$libdir/libdepthcloud.so.$version" "$libdir/libdepthcloud.so.$major" \
         "$libdir/libdepthcloud.so" "$libdir/cmake/depthcloud/depthcloudConfig.cmake" \
         "$libdir/cmake/depthcloud/depthcloudConfigVersion.cmake" \
         "$libdir/cmake/depthcloud/depthcloudTargets.cmake" "$libdir/pkgconfig/depthcloud.pc"; do
  [ -e "$stage/$f" ] || fail "missing from the install tree: $f"
done
[ "$(readlink "$stage/$libdir/libdepthcloud.so")" = "libdepthcloud.so.$major" ] || fail "dev symlink target"
lib="$stage/$libdir/libdepthcloud.so.$version"
readelf -d "$lib" | grep -q "Library soname: \[libdepthcloud.so.$major\]" || fail "soname is not libdepthcloud.so.$major"
if readelf -d "$lib" | grep -E -q '\((RPATH|RUNPATH)\)'; then fail "installed library carries an RPATH"; fi
exports=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "CvtDepthImg2PCLData DualCameraDataAlign " ] || fail "exports are: $exports"
if [ -e "$stage/bin/depthcloud" ]; then
  readelf -d "$stage/bin/depthcloud" | grep -q 'Library runpath: \[\$ORIGIN/../lib' ||
    fail "installed command lacks RUNPATH \$ORIGIN/../lib"
fi
# OpenCV stays private: nothing a consumer reads names it.
if grep -E -q 'opencv' "$stage/include/depthcloud.h" "$stage/$libdir/pkgconfig/depthcloud.pc"; then
  fail "the header or the .pc file names OpenCV"
fi
pkgdir="$stage/$libdir/cmake/depthcloud"
if grep 'INTERFACE_LINK_LIBRARIES' "$pkgdir"/depthcloudTargets*.cmake | grep -q -i opencv; then
  fail "the exported target makes consumers link OpenCV"
fi
if grep -q -i 'find_dependency' "$pkgdir/depthcloudConfig.cmake"; then
  fail "the CMake package asks its users to find a dependency"
fi
echo "install tree: $libdir/libdepthcloud.so.$version, soname libdepthcloud.so.$major, exports $exports, no RPATH"

# --- consumers against the install tree ------------------------------------
run_consumers() {  # $1: label, $2: CMake prefix path ('' = system), $3: pkg-config path ('' = system)
  local label=$1 out="$root/$build/consumers-$1"
  rm -rf "$out" && mkdir -p "$out"
  cmake -S "$consumers" -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release ${2:+"-DCMAKE_PREFIX_PATH=$2"} \
    > "$out/configure.log" 2>&1 || { cat "$out/configure.log"; fail "$label: consumers do not configure"; }
  cmake --build "$out/cmake" -j "$jobs" -- VERBOSE=1 > "$out/build.log" 2>&1 ||
    { cat "$out/build.log"; fail "$label: consumers do not build"; }
  if grep -E '(-o|/c\+\+|/cc) .*consumer_c(pp)? ' "$out/build.log" | grep -q -i opencv; then
    fail "$label: a consumer's link line names OpenCV"
  fi
  "$out/cmake/consumer_c"
  "$out/cmake/consumer_cpp"
  local pc_env=()
  [ -z "$3" ] || pc_env=(env "PKG_CONFIG_PATH=$3")
  local cflags libs
  cflags=$("${pc_env[@]}" pkg-config --cflags depthcloud)
  libs=$("${pc_env[@]}" pkg-config --libs depthcloud)
  case "$cflags $libs" in *opencv*) fail "$label: pkg-config names OpenCV: $cflags $libs" ;; esac
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Werror -o "$out/pc_consumer_c" "$consumers/consumer.c" $cflags $libs
  # shellcheck disable=SC2086
  c++ -std=c++11 -Wall -Werror -o "$out/pc_consumer_cpp" "$consumers/consumer.cpp" $cflags $libs
  local ld_env=()
  [ -z "$3" ] || ld_env=(env "LD_LIBRARY_PATH=$stage/$libdir")
  "${ld_env[@]}" "$out/pc_consumer_c"
  "${ld_env[@]}" "$out/pc_consumer_cpp"
  echo "$label: C and C++ consumers built with find_package and with pkg-config ran correctly"
}
run_consumers tree "$stage" "$stage/$libdir/pkgconfig"
# Same major version compatible: 1.x, not 2 nor a later minor.
for wanted in 2.0 "$major.$(( $(cut -d. -f2 <<< "$version") + 1 ))"; do
  if cmake -S "$consumers" -B "$build/consumers-refused" -DCMAKE_PREFIX_PATH="$stage" \
       -DDEPTHCLOUD_WANTED_VERSION="$wanted" > /dev/null 2>&1; then
    fail "find_package(depthcloud $wanted) accepted version $version"
  fi
  rm -rf "$build/consumers-refused"
done

# --- Debian packages --------------------------------------------------------
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB > cpack.log 2>&1) || { cat "$build/cpack.log"; fail "cpack failed"; }
runtime_deb=$(ls "$build"/libdepthcloud"$major"_*.deb)
dev_deb=$(ls "$build"/libdepthcloud-dev_*.deb)
tool_deb=$(ls "$build"/depthcloud-tools_*.deb 2>/dev/null || true)
python_deb=$(ls "$build"/python3-depthcloud_*.deb)
bash scripts/cpack-elsewhere.sh "$build"
for deb in "$runtime_deb" "$dev_deb" $tool_deb "$python_deb"; do
  echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
done
# Every camera-file parser (and libdeflate) the command loads must be in its Depends
# (dpkg-shlibdeps finds them through their packages' shlibs and symbols).
if [ -n "$tool_deb" ]; then
  tool_needed=$(readelf -d "$stage/bin/depthcloud" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  tool_depends=$(dpkg-deb -f "$tool_deb" Depends | sed 's/ *([^)]*)//g; s/, */\n/g')
  for parser in libyaml-cpp.so.0.7=libyaml-cpp0.7 libpugixml.so.1=libpugixml1v5 libdeflate.so.0=libdeflate0; do
    grep -q -x -F "${parser%%=*}" <<< "$tool_needed" || continue
    grep -q -x -F "${parser#*=}" <<< "$tool_depends" || fail "the command loads ${parser%%=*}: Depends lacks ${parser#*=}"
    echo "$(basename "$tool_deb"): loads ${parser%%=*}, depends on ${parser#*=}"
  done
  # OpenCV's image codecs and drawing (imgproc) are opened on first use
  # (dlopen): no NEEDED entry names them, yet the package must depend on them.
  for opened in IMGCODECS=libopencv_imgcodecs IMGPROC=libopencv_imgproc; do
    package=$(sed -n "s/^DEPTHCLOUD_${opened%%=*}_PACKAGE:INTERNAL=//p" "$build/CMakeCache.txt")
    [ -n "$package" ] || continue
    if grep -q "^${opened#*=}" <<< "$tool_needed"; then
      fail "the command links ${opened#*=}; it should open it on first use"
    fi
    grep -q -x -F "$package" <<< "$tool_depends" || fail "the command opens ${opened#*=}: Depends lacks $package"
    echo "$(basename "$tool_deb"): opens ${opened#*=} on first use, depends on $package"
  done
fi
dpkg-deb -f "$runtime_deb" Depends | grep -q 'libopencv-core' || fail "runtime package does not depend on OpenCV core"
dpkg-deb -f "$dev_deb" Depends | grep -q "libdepthcloud$major (= $version)" || fail "dev package does not depend on the runtime"
# The listings are read whole first: grep -q stops at the first match, and
# dpkg-deb, killed by SIGPIPE before its end, would fail the pipeline.
runtime_files=$(dpkg-deb -c "$runtime_deb")
dev_files=$(dpkg-deb -c "$dev_deb")
python_files=$(dpkg-deb -c "$python_deb")
grep -q "usr/$libdir/libdepthcloud.so.$major " <<< "$runtime_files" || fail "runtime package lacks the soname link"
if grep -E -q '\.so -> |\.h$|\.pc$' <<< "$runtime_files"; then fail "runtime package holds development files"; fi
grep -q "usr/$libdir/libdepthcloud.so -> " <<< "$dev_files" || fail "dev package lacks the dev symlink"
if grep -q "libdepthcloud.so.$version" <<< "$dev_files"; then fail "dev package holds the library itself"; fi
if [ -n "$tool_deb" ]; then
  grep -q "usr/share/man/man1/depthcloud.1" <<< "$(dpkg-deb -c "$tool_deb")" ||
    fail "the command's package lacks its manual page"
fi
dpkg-deb -f "$python_deb" Depends | grep -q "libdepthcloud$major (= $version)" || fail "python package does not depend on the runtime"
dpkg-deb -f "$python_deb" Depends | grep -q "python3-numpy" || fail "python package does not depend on python3-numpy"
grep -q "usr/lib/python3/dist-packages/depthcloud/__init__.py" <<< "$python_files" ||
  fail "python package lacks the module in /usr/lib/python3/dist-packages"
# The compiled extension makes the package this architecture's and this CPython's.
ext_suffix=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
grep -q -F "usr/lib/python3/dist-packages/depthcloud/_core$ext_suffix" <<< "$python_files" ||
  fail "python package lacks the extension _core$ext_suffix"
[ "$(dpkg-deb -f "$python_deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "python package's architecture is $(dpkg-deb -f "$python_deb" Architecture)"
python_depends=$(dpkg-deb -f "$python_deb" Depends)
py_minor=$(/usr/bin/python3 -c 'import sys; print(sys.version_info[1])')
for wanted in "python3 (>= 3.$py_minor~)" "python3 (<< 3.$((py_minor + 1)))" libstdc++6 ${codecs:-}; do
  grep -q -F "$wanted" <<< "$python_depends" || fail "python package's Depends lacks $wanted: $python_depends"
done

# Installed for real, then removed again: this machine may be someone's desktop.
# Where depthcloud packages are installed already, the purge would take the
# user's own copy with it: that step is left out, and the run says so.
already=()
for p in libdepthcloud-dev "libdepthcloud$major" depthcloud-tools python3-depthcloud; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" != "install ok installed" ] || already+=("$p")
done
if [ ${#already[@]} -gt 0 ]; then
  echo "packages: built and checked, not installed: ${already[*]} already installed on this machine"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt_get=(apt-get -o DPkg::Lock::Timeout=900 -y -q)
[ "$(id -u)" -eq 0 ] || apt_get=(sudo "${apt_get[@]}")
packages=(libdepthcloud-dev "libdepthcloud$major")
[ -z "$tool_deb" ] || packages=(depthcloud-tools "${packages[@]}")
packages=(python3-depthcloud "${packages[@]}")
purge() { "${apt_get[@]}" purge "${packages[@]}" > "$build/purge.log" 2>&1; }
trap 'purge || true' EXIT
# shellcheck disable=SC2086
"${apt_get[@]}" install --no-install-recommends "./$runtime_deb" "./$dev_deb" ${tool_deb:+"./$tool_deb"} \
  "./$python_deb" > "$build/apt.log" 2>&1 ||
  { cat "$build/apt.log"; fail "apt-get install of the packages failed"; }
[ -e "/usr/$libdir/libdepthcloud.so.$major" ] || fail "library not in /usr/$libdir"
if [ -n "$tool_deb" ]; then
  ldd "$(command -v depthcloud)" | grep -q "libdepthcloud.so.$major => /" ||
    fail "the installed command does not find the installed library"
fi
run_consumers system "" ""
# The Debian-packaged module under Debian's own python3, from a clean environment.
scratch=$(mktemp -d)
(cd "$scratch" && env -i /usr/bin/python3 "$root/tests/python/check_installed.py" "/usr/$libdir") ||
  fail "the python3-depthcloud package does not import as installed"
rmdir "$scratch"
echo "packages: $(basename "$runtime_deb") $(basename "$dev_deb") ${tool_deb:+$(basename "$tool_deb")}" \
  "$(basename "$python_deb") installed and used"

# Purged, nothing of them may stay: no package state, none of their files,
# no folder of their own (a __pycache__ Python wrote keeps the module's folder,
# and a later `import depthcloud` then finds a broken package).
trap - EXIT
purge || { cat "$build/purge.log"; fail "apt-get purge of the packages failed"; }
left=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in "" | *not-installed) ;; *) left+=("package $p: $status") ;; esac
done
# Every file and link of the packages; of their folders, those named for depthcloud.
# shellcheck disable=SC2086
while read -r mode path; do
  path=${path#.}
  if [ "${mode:0:1}" != d ] || [[ "$path" == *depthcloud* ]]; then
    [ ! -e "$path" ] && [ ! -L "$path" ] || left+=("$path")
  fi
done < <(for deb in "$runtime_deb" "$dev_deb" $tool_deb "$python_deb"; do dpkg-deb -c "$deb"; done |
         awk '{print $1, $6}')
if [ ${#left[@]} -gt 0 ]; then
  cat "$build/purge.log"
  fail "left on the machine after the purge: ${left[*]}"
fi
echo "packages: purged, nothing of them left on the machine"
