#!/usr/bin/env bash
# Cross-builds the library, its tests, the depthcloud command and the Python
# extension for Linux on aarch64 (arm64), checks the machine code for fused
# multiply-adds, runs the tests under qemu's user-mode emulation (ctest, then
# those of the command's tests that reach aarch64-specific code, through a
# wrapper, and an import of the installed Python package by Debian's arm64
# python3) and makes the arm64 Debian packages from the same build. Debian's
# arm64 OpenCV (and CPython) is
# unpacked into build/arm64/sysroot by scripts/arm64-sysroot.sh; GoogleTest
# is cross-built once from Debian's sources. Emulated times say nothing of
# ARM's speed: none is measured here.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/ci/common.sh"
out="$root/build/arm64"
sysroot="$out/sysroot"
toolchain="$root/cmake/toolchain-aarch64-linux-gnu.cmake"
triplet=aarch64-linux-gnu
mkdir -p "$out"

step() { echo "--- arm64: $* ($(date -u +%T))"; }

bash scripts/install-deps.sh arm64 tools-test
step "sysroot"
bash scripts/arm64-sysroot.sh
export DEPTHCLOUD_ARM64_SYSROOT="$sysroot"

# --- GoogleTest, from Debian's googletest sources ---------------------------
gtest_install="$out/gtest-install"
JOBS=$jobs bash scripts/cross-gtest.sh "$toolchain" "$gtest_install"

# --- the library, its tests and the command ---------------------------------
# Configured for /usr and Debian's multiarch folder, as the packages install.
step "depthcloud cross-build"
build="$out/depthcloud-build"
# The Python extension is built for the sysroot's CPython, from its headers.
python_includes=("$sysroot"/usr/include/python3.*)
python_include=${python_includes[0]}
[ -f "$python_include/Python.h" ] || fail "no CPython headers in the sysroot: $python_include"
py_version=${python_include##*/python}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DPython_INCLUDE_DIR="$python_include" \
  -DDEPTHCLOUD_WERROR=ON -DDEPTHCLOUD_LARGE_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_INSTALL_LIBDIR:PATH=lib/$triplet" -DOpenCV_DIR="$root/cmake/sysroot-opencv" \
  -DGTest_DIR="$gtest_install/lib/cmake/GTest" > "$out/depthcloud-configure.log" 2>&1 ||
  { cat "$out/depthcloud-configure.log"; fail "configure failed"; }
# No product may be fused with a sum on any target, on any compiler flags.
unfused=$(python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    if "-ffp-contract=off" not in entry["command"].split():
        print(entry["file"])' "$build/compile_commands.json")
[ -z "$unfused" ] || fail "compiled without -ffp-contract=off: $unfused"
cmake --build "$build" -j "$jobs"
lib="$build/src/libdepthcloud.so"
tool="$build/tools/depthcloud/depthcloud"
# The Python extension, for the sysroot's CPython (Debian's suffix).
extension="$build/python/depthcloud/_core.cpython-${py_version/./}-$triplet.so"
[ -f "$extension" ] || fail "no extension $extension: $(ls "$build/python/depthcloud" 2>&1)"
for f in "$lib" "$tool" "$extension"; do
  file -L "$f" | grep -q 'ELF 64-bit LSB .*ARM aarch64' || fail "not an aarch64 object: $(file -L "$f")"
done

step "tests under qemu-aarch64"
echo "qemu: $(qemu-aarch64 --version | head -n 1)"
ctest --test-dir "$build" -j "$jobs" --output-on-failure > "$out/ctest.log" 2>&1 ||
  { cat "$out/ctest.log"; fail "ctest under emulation failed"; }
grep -E '^[0-9]+% tests passed' "$out/ctest.log"
grep -q 'fused_multiply_add .*Passed' "$out/ctest.log" || fail "the fused multiply-add check did not run"
# The kernel table once more, to show which paths ran here and which were
# skipped as not this CPU's.
qemu-aarch64 -L "$sysroot" "$build/tests/depthcloud_kernel_tests" > "$out/kernel_tests.log" 2>&1 ||
  { cat "$out/kernel_tests.log"; fail "kernel tests failed under emulation"; }
grep -E '^\[  (PASSED|SKIPPED) +\] [0-9]+ tests?' "$out/kernel_tests.log"
ran=$(grep -E '^\[ +OK \] AllPaths/' "$out/kernel_tests.log" | sed -E 's|.*/([a-z0-9]+) \(.*|\1|' | sort | uniq -c |
  awk '{ printf "%s%s %d", sep, $2, $1; sep = ", " }')
echo "kernel table cases run per path: $ran"
echo "$ran" | grep -q scalar || fail "the kernel table did not run on the scalar path"
# Only x86 paths may be skipped here: every path built for aarch64 runs.
skipped=$(sed -n 's/^\[  SKIPPED \] \(AllPaths\/[^ ]*\).*/\1/p' "$out/kernel_tests.log" | sort -u |
  grep -v -E '/(sse2|avx2|avx512[a-z0-9_]*)$' || true)
[ -z "$skipped" ] || fail "kernel tests skipped on aarch64: $skipped"

# --- the command's tests, on the host, with the aarch64 command under qemu --
step "the command's tests under qemu-aarch64"
prefix="$out/install"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
installed="$prefix/bin/depthcloud"
runpath=$(aarch64-linux-gnu-readelf -d "$installed" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "\$ORIGIN/../lib/$triplet" ] || fail "RUNPATH of the installed command is '$runpath'"
# exec: the tests' signals and closed descriptors reach qemu, which passes
# them on to the command, and the command's exit status comes back as it is.
wrapper="$out/depthcloud-under-qemu"
printf '#!/bin/sh\nexec qemu-aarch64 -L "%s" "%s" "$@"\n' "$sysroot" "$installed" > "$wrapper"
chmod +x "$wrapper"
"$wrapper" -V
# The installed Python package, imported by the sysroot's arm64 python3 from a
# clean environment in another folder: its own extension, which reaches the
# installed library through its RUNPATH.
step "the installed Python package under qemu-aarch64"
package="$prefix/lib/python3/dist-packages/depthcloud"
installed_extension="$package/$(basename "$extension")"
ext_runpath=$($triplet-readelf -d "$installed_extension" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
[ "$ext_runpath" = "\$ORIGIN/../../../$triplet" ] || fail "RUNPATH of the installed extension is '$ext_runpath'"
target_python=(qemu-aarch64 -L "$sysroot" "$sysroot/usr/bin/python$py_version")
py_scratch=$(mktemp -d)
# The linker keeps the NEEDED entry only while the extension calls into the library.
soname=$($triplet-readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
ext_symbols=$($triplet-readelf -s -W --dyn-syms "$installed_extension")
if grep -q -E ' UND (CvtDepthImg2PCLData|DualCameraDataAlign)$' <<< "$ext_symbols"; then
  grep -q -F "[$soname]" <<< "$($triplet-readelf -d "$installed_extension")" ||
    fail "the extension calls the library but does not name $soname as NEEDED"
  # The RUNPATH alone, with no library loaded before: opened by a bare interpreter.
  (cd "$py_scratch" && env -i "${target_python[@]}" -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1])' \
     "$installed_extension") || fail "the installed extension does not load by itself under qemu-aarch64"
fi
(cd "$py_scratch" && env -i PYTHONPATH="$prefix/lib/python3/dist-packages" "${target_python[@]}" \
   "$root/tests/python/check_emulated.py" "$prefix/lib/$triplet") ||
  fail "the installed Python package does not import under qemu-aarch64"
rm -rf "$py_scratch"
# Under emulation, only the command's tests whose outcome can differ on
# aarch64: every bit of a cloud the NEON kernels make and the writers put out
# (binary, and ASCII through this libc's float printing), the float bounds of
# finite clouds at their exact edges, the double arithmetic of colouring, depth
# registration, fused poses and voxel sums, decoding by arm64 OpenCV (JPEG,
# and the preview drawn with it), and one real frame. The rest of the suite
# (option handling, bad inputs, safe writes, signals, limits, terminals) is
# the same code on every target: 30-tools runs it natively, and the command's
# own unit tests, the camera files against arm64 OpenCV's FileStorage
# included, ran above under ctest. ARM64_ALL_TOOL_TESTS=1 runs the whole suite.
# Node ids, not patterns: a renamed test fails here instead of silently
# dropping out.
arm64_tool_tests=(
  tests/tools/test_convert.py::test_every_layout_matches_the_formula_bit_for_bit
  tests/tools/test_convert.py::test_extrinsics_align_every_point_and_invalid_points_follow_the_sample
  tests/tools/test_convert.py::test_intrinsics_are_refused_exactly_where_the_cloud_stops_being_finite
  tests/tools/test_convert.py::test_transforms_are_refused_exactly_where_the_cloud_stops_being_finite
  tests/tools/test_convert.py::test_preview_draws_the_finite_points_of_extreme_clouds
  tests/tools/test_colour.py::test_coloured_cloud_equals_the_definition_and_open3d_reads_it
  tests/tools/test_colour.py::test_nearest_pixel_rounds_half_up_at_pixel_centres
  tests/tools/test_colour.py::test_jpeg_colours_are_the_decoded_pixels
  tests/tools/test_colour.py::test_registered_depth_equals_the_definition
  tests/tools/test_colour.py::test_coloured_sample_is_reproducible_and_converts_as_defined
  tests/tools/test_fuse.py::test_fused_cloud_equals_the_formula_for_any_thread_count
  tests/tools/test_fuse.py::test_voxels_and_colours_equal_the_definition
  tests/tools/test_fuse.py::test_trajectory_poses_by_nearest_timestamp
)
real_frame=apc-f200-015.depth.png
if [ -f "${DEPTHCLOUD_REAL_DATA:-$root/../shared/data/real}/$real_frame" ]; then
  arm64_tool_tests+=("tests/tools/test_real_data.py::test_real_frame_converts_exactly_and_reprojects[$real_frame]")
else
  echo "the real frame under emulation: skipped, no $real_frame in the real data folder"
fi
[ "${ARM64_ALL_TOOL_TESTS:-0}" = 1 ] && arm64_tool_tests=(tests/tools)
# OpenCV contrib's registerDepth is a host program: the one 30-tools builds
# in build/tools, when it is there (the comparison skips, saying so, without).
DEPTHCLOUD_TOOL="$wrapper" DEPTHCLOUD_OPENCV_REGISTER="$root/build/tools/tools/depthcloud/opencv_register_depth" \
  "${pytest[@]}" "${arm64_tool_tests[@]}"

# --- arm64 Debian packages from the same build ------------------------------
step "Debian packages"
version=$(sed -n 's/^Version: //p' "$build/package/depthcloud.pc")
major=${version%%.*}
# The Depends come from scripts/shlibs-depends.sh: first, it must agree with
# dpkg-shlibdeps on a fixture of this machine.
bash tests/packaging/shlibs_depends_test.sh
depends() {
  READELF=$triplet-readelf bash scripts/shlibs-depends.sh "$sysroot/.depthcloud-shlibs" "$sysroot/.depthcloud-symbols" \
    --own "libdepthcloud.so.$major" "$@"
}
names() { sed 's/ *([^)]*)//g; s/, */\n/g' <<< "$1" | sort; }  # the packages of a Depends, no versions
runtime_depends=$(depends "$lib")
tool_depends=$(depends "$tool")
# python3-depthcloud: its own Depends (CPython's version, numpy, the codecs) and the extension's libraries.
python_depends=$(sed -n 's/^DEPTHCLOUD_PYTHON_PACKAGE_DEPENDS:INTERNAL=//p' "$build/CMakeCache.txt")
python_depends="$python_depends, $(depends "$extension")"
# OpenCV's image codecs and drawing, which the command opens on first use (no NEEDED entry).
for opened in IMGCODECS IMGPROC; do
  package=$(sed -n "s/^DEPTHCLOUD_${opened}_PACKAGE:INTERNAL=//p" "$build/CMakeCache.txt")
  [ -z "$package" ] || tool_depends="$tool_depends, $package"
done
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB -D "CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS=$runtime_depends" \
   -D "CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS=$tool_depends" -D "CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS=$python_depends" \
   > cpack.log 2>&1) ||
  { cat "$build/cpack.log"; fail "cpack failed"; }
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 4 ] || fail "expected 4 packages, got: ${debs[*]}"
bash scripts/cpack-elsewhere.sh "$build" -D "CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS=$runtime_depends" \
  -D "CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS=$tool_depends" -D "CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS=$python_depends"
# Each package: arm64, only aarch64 objects, and a Depends that names the
# package of every library its objects need (ours by exact version).
unpacked="$out/unpacked"
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$name: architecture $(dpkg-deb -f "$deb" Architecture)"
  declared=$(dpkg-deb -f "$deb" Depends)
  echo "$(basename "$deb"): Depends: $declared"
  # Where the packaging stage made this machine's packages, dpkg-shlibdeps
  # chose theirs: the same packages must come out here.
  amd64_deb=$(ls build/packaging/"$name"_"$version"_amd64.deb 2>/dev/null || true)
  if [ -n "$amd64_deb" ]; then
    [ "$(names "$declared")" = "$(names "$(dpkg-deb -f "$amd64_deb" Depends)")" ] ||
      fail "$name: Depends differ from the amd64 package's: $(dpkg-deb -f "$amd64_deb" Depends)"
    if [ "$declared" = "$(dpkg-deb -f "$amd64_deb" Depends)" ]; then echo "  the same as the amd64 package's"
    else echo "  (amd64: $(dpkg-deb -f "$amd64_deb" Depends))"; fi
  else
    echo "  not compared with the amd64 package: none in build/packaging (60-packaging makes it)"
  fi
  rm -rf "$unpacked" && mkdir -p "$unpacked"
  dpkg-deb -x "$deb" "$unpacked"
  objects=()
  while IFS= read -r -d '' f; do
    kind=$(file -b "$f")
    case $kind in
      ELF*) [[ $kind == *"ARM aarch64"* ]] || fail "$name: ${f#"$unpacked"} is $kind"; objects+=("$f") ;;
    esac
  done < <(find "$unpacked" -type f -print0)
  [ ${#objects[@]} -eq 0 ] && continue
  echo "  objects: $(for o in "${objects[@]}"; do printf '%s ' "${o#"$unpacked"}"; done)"
  needed=$(depends "${objects[@]}")
  IFS=, read -r -a wanted <<< "$needed"
  for dep in "${wanted[@]}"; do
    dep=${dep# }
    grep -q -F "$dep" <<< "$declared" || fail "$name: Depends lacks $dep"
  done
  if [ "$name" != "libdepthcloud$major" ] && grep -q "libdepthcloud.so.$major" <<< "$($triplet-readelf -d "${objects[@]}")"; then
    grep -q -F "libdepthcloud$major (= $version)" <<< "$declared" || fail "$name: Depends lacks libdepthcloud$major (= $version)"
  fi
done
rm -rf "$unpacked"
runtime_deb=$(ls "$build"/libdepthcloud"$major"_*_arm64.deb)
tool_deb=$(ls "$build"/depthcloud-tools_*_arm64.deb)
grep -q 'libopencv-core406' <<< "$(dpkg-deb -f "$runtime_deb" Depends)" || fail "runtime package does not depend on OpenCV core"
grep -q 'libopencv-imgcodecs406' <<< "$(dpkg-deb -f "$tool_deb" Depends)" || fail "the command's package does not depend on imgcodecs"
grep -q 'libopencv-imgproc406' <<< "$(dpkg-deb -f "$tool_deb" Depends)" || fail "the command's package does not depend on imgproc"
python_deb=$(ls "$build"/python3-depthcloud_*_arm64.deb)
python_files=$(dpkg-deb -c "$python_deb")  # read whole: grep -q would stop dpkg-deb with SIGPIPE
grep -q -F "usr/lib/python3/dist-packages/depthcloud/$(basename "$extension")" <<< "$python_files" ||
  fail "the python package lacks the extension $(basename "$extension")"
grep -q -F "python3 (>= $py_version~)" <<< "$(dpkg-deb -f "$python_deb" Depends)" ||
  fail "the python package does not depend on python3 (>= $py_version~)"
grep -q "usr/lib/$triplet/libdepthcloud.so.$major " <<< "$(dpkg-deb -c "$runtime_deb")" || fail "runtime package lacks the soname link"
mkdir -p "$out/deb" && rm -f "$out"/deb/*.deb && cp "${debs[@]}" "$out/deb/"
echo "arm64: $(cd "$out/deb" && ls *.deb | tr '\n' ' ')in build/arm64/deb"
