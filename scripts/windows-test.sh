#!/usr/bin/env bash
# Cross-builds depthcloud.dll for Windows x86-64 with mingw-w64, checks its
# export and import tables, runs its tests under wine (headless) and packs
# the zip a Windows developer uses. OpenCV core is cross-built once from
# Debian's own source as a static library and cached under build/windows/.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/ci/common.sh"
out="$root/build/windows"
toolchain="$root/cmake/toolchain-mingw64.cmake"
mkdir -p "$out"

step() { echo "--- windows: $* ($(date -u +%T))"; }

bash scripts/install-deps.sh windows

# --- OpenCV core, static, from Debian's source ------------------------------
opencv_install="$out/opencv-install"
if [ ! -f "$opencv_install/lib/cmake/opencv4/OpenCVConfig.cmake" ]; then
  step "OpenCV source"
  # Debian's source entries in a private apt setup: nothing under /etc/apt changes.
  bash scripts/private-apt.sh "$out/apt-src" deb-src
  rm -rf "$out/opencv-source" && mkdir -p "$out/opencv-source"
  (cd "$out/opencv-source" && APT_CONFIG="$out/apt-src/apt.conf" apt-get -q source --download-only opencv \
     > download.log 2>&1) ||
    { cat "$out/opencv-source/download.log"; fail "apt-get source opencv failed"; }
  tar -C "$out/opencv-source" -xf "$out"/opencv-source/opencv_*.orig.tar.xz
  src=$(find "$out/opencv-source" -mindepth 1 -maxdepth 1 -type d -name 'opencv-*' | head -n 1)
  [ -n "$src" ] || fail "no OpenCV source tree in the Debian package"

  step "OpenCV core cross-build"
  rm -rf "$out/opencv-build"
  # Only core; no codec, no 3rdparty (Debian's source has none), no download.
  off=(BUILD_SHARED_LIBS BUILD_TESTS BUILD_PERF_TESTS BUILD_EXAMPLES BUILD_DOCS BUILD_opencv_apps BUILD_JAVA
       BUILD_opencv_python2 BUILD_opencv_python3 BUILD_ZLIB BUILD_ITT BUILD_IPP_IW
       WITH_JPEG WITH_PNG WITH_TIFF WITH_WEBP WITH_OPENJPEG WITH_JASPER WITH_OPENEXR WITH_IMGCODEC_HDR
       WITH_IMGCODEC_SUNRASTER WITH_IMGCODEC_PXM WITH_IMGCODEC_PFM WITH_IPP WITH_ITT WITH_OPENCL WITH_LAPACK
       WITH_EIGEN WITH_TBB WITH_OPENMP WITH_CAROTENE WITH_PROTOBUF WITH_ADE WITH_QUIRC WITH_FFMPEG
       WITH_GSTREAMER WITH_DSHOW WITH_MSMF WITH_DIRECTX WITH_WIN32UI WITH_VTK WITH_CUDA WITH_VA WITH_1394
       WITH_OPENVX CV_TRACE ENABLE_PRECOMPILED_HEADERS OPENCV_GENERATE_PKGCONFIG INSTALL_CREATE_DISTRIB)
  defs=()
  for option in "${off[@]}"; do defs+=("-D$option=OFF"); done
  cmake -S "$src" -B "$out/opencv-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$opencv_install" -DBUILD_LIST=core "${defs[@]}" \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DCPU_DISPATCH= -DOPENCV_DOWNLOAD_TRIES_LIST= \
    > "$out/opencv-configure.log" 2>&1 || { tail -50 "$out/opencv-configure.log"; fail "OpenCV configure failed"; }
  cmake --build "$out/opencv-build" -j "$jobs" > "$out/opencv-build.log" 2>&1 ||
    { tail -50 "$out/opencv-build.log"; fail "OpenCV build failed"; }
  cmake --install "$out/opencv-build" > /dev/null
  rm -rf "$out/opencv-build" "$out/opencv-source"
fi

# --- GoogleTest, from Debian's googletest sources ---------------------------
gtest_install="$out/gtest-install"
JOBS=$jobs bash scripts/cross-gtest.sh "$toolchain" "$gtest_install" -Dgtest_disable_pthreads=ON

# --- depthcloud.dll and its tests -------------------------------------------
step "depthcloud cross-build"
build="$out/depthcloud-build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DDEPTHCLOUD_WERROR=ON -DDEPTHCLOUD_LARGE_TESTS=OFF -DOpenCV_DIR="$opencv_install/lib/cmake/opencv4" \
  -DGTest_DIR="$gtest_install/lib/cmake/GTest" > "$out/depthcloud-configure.log" 2>&1 ||
  { cat "$out/depthcloud-configure.log"; fail "configure failed"; }
cmake --build "$build" -j "$jobs"
dll="$build/src/depthcloud.dll"
x86_64-w64-mingw32-gcc-posix -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror -static -Iinclude -Itests/golden \
  -o "$build/dll_test.exe" tests/windows/dll_test.c

step "export and import tables"
table=$(x86_64-w64-mingw32-objdump -p "$dll")
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^\t\[/ { print $NF; next } on { exit }' \
  <<< "$table" | sort | tr '\n' ' ')
[ "$exports" = "CvtDepthImg2PCLData DualCameraDataAlign " ] || fail "DLL exports: '$exports'"
imports=$(sed -n 's/^\tDLL Name: //p' <<< "$table" | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "DLL imports: $imports"
echo "depthcloud.dll exports: $exports; imports: $imports"

step "tests under wine"
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] || fail "no wine64"
stop_wine() { WINEPREFIX="$out/wineprefix" /usr/lib/wine/wineserver -k > /dev/null 2>&1 || true; }
trap stop_wine EXIT
"$wine" wineboot --init > "$out/wineboot.log" 2>&1 || true
# wineboot returns while the new prefix is still being set up in the
# background; a test started then can lose its wineserver ("wine client
# error: recvmsg: Connection reset by peer", seen on a 2-core machine).
WINEPREFIX="$out/wineprefix" /usr/lib/wine/wineserver -w > /dev/null 2>&1 || true
echo "CPU: $(grep -o -w -E 'sse2|avx2|fma|avx512(f|bw|dq|vl)' /proc/cpuinfo | sort -u | tr '\n' ' ')(the kernel tests run every path it supports)"
# Each program beside its own copy of the DLL, the way Windows finds it.
for dir in "$build" "$build/tests" "$build/tests/golden"; do cp "$dll" "$dir/"; done
# A program whose wineserver went away (wine's own failure, not the test's)
# runs once more on a fresh one; a test that fails is never retried.
run() {
  echo "wine $(basename "$1")"
  local log
  log="$out/run-$(basename "$1").log"
  "$wine" "$@" > "$log" 2>&1 && { cat "$log"; return; }
  cat "$log"
  grep -q '^wine client error' "$log" || fail "$(basename "$1") failed under wine"
  echo "wine lost its server: $(basename "$1") once more"
  stop_wine
  "$wine" "$@" || fail "$(basename "$1") failed under wine"
}
run "$build/dll_test.exe" depthcloud.dll tests/golden/vectors.bin
run "$build/tests/depthcloud_c_api_test.exe"
for suite in depthcloud_kernel_tests depthcloud_api_tests; do
  echo "wine $suite.exe"
  "$wine" "$build/tests/$suite.exe" > "$out/$suite.log" 2>&1 || { cat "$out/$suite.log"; fail "$suite failed under wine"; }
  grep -E '^\[  (PASSED|SKIPPED) +\]' "$out/$suite.log"
done
run "$build/tests/golden/depthcloud_golden_check.exe" tests/golden/vectors.bin

step "zip"
(cd "$build" && rm -f depthcloud-*-win64.zip && cpack -G ZIP > cpack.log 2>&1) ||
  { cat "$build/cpack.log"; fail "cpack failed"; }
zip=$(ls "$build"/depthcloud-*-win64.zip)
cp "$zip" "$out/"
listing=$(unzip -Z1 "$zip")
top=$(basename "$zip" .zip)
for f in bin/depthcloud.dll include/depthcloud.h depthcloud.def lib/libdepthcloud.dll.a README.txt; do
  grep -qx "$top/$f" <<< "$listing" || fail "zip lacks $f"
done
# Used as it is: a C consumer built against the unpacked zip with the GNU
# import library, and with one made from the .def as MSVC's lib /def would.
use="$out/zip-use" && rm -rf "$use" && mkdir -p "$use"
unzip -q "$zip" -d "$use"
pkg="$use/$top"
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Werror -I"$pkg/include" -o "$pkg/bin/consumer_gnu.exe" \
  tests/packaging/consumer.c -L"$pkg/lib" -ldepthcloud
x86_64-w64-mingw32-dlltool -d "$pkg/depthcloud.def" -l "$use/depthcloud.lib"
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Werror -I"$pkg/include" -o "$pkg/bin/consumer_def.exe" \
  tests/packaging/consumer.c "$use/depthcloud.lib"
run "$pkg/bin/consumer_gnu.exe"
run "$pkg/bin/consumer_def.exe"
echo "windows: $(basename "$zip") ($(du -k "$zip" | cut -f1) KiB) built and used"
