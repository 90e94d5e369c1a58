#!/usr/bin/env bash
# Makes an arm64 sysroot under build/arm64/sysroot from Debian's own arm64
# packages: OpenCV core, imgproc and imgcodecs with everything they load, and
# their headers. apt runs with a private configuration (its own lists, cache
# and an empty status file, the machine's Debian sources): nothing under
# /etc/apt changes and no arm64 package is installed on this machine. The
# sysroot is made once and reused while the package list stays the same.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build/arm64"
sysroot="$out/sysroot"
apt_dir="$out/apt"

fail() { echo "arm64-sysroot: $*" >&2; exit 1; }

# Shared libraries with all they load; the development packages alone, for
# their headers and .so links (their own dependencies are development
# packages of OpenCV's dependencies, which nothing here compiles against).
runtime=(libopencv-core406 libopencv-imgproc406 libopencv-imgcodecs406)
headers=(libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev)
stamp="$sysroot/.depthcloud-packages"
# (The stamp also names what the sysroot holds besides the packages.)
wanted="${runtime[*]} ${headers[*]} shlibs symbols"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  echo "arm64 sysroot: $sysroot (cached)"
  exit 0
fi

# --- a private apt for arm64 ------------------------------------------------
rm -rf "$apt_dir"
mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,etc/apt.conf.d,etc/preferences.d,etc/sources.list.d,log,debs}
: > "$apt_dir/status"
# The machine's Debian package sources (binary ones only), whichever format
# it writes them in.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/ && /(^|\n)URIs:[^\n]*debian/ {
         sub(/Types:[^\n]*/, "Types: deb"); sub(/\nArchitectures:[^\n]*/, ""); print }' "$f"
done > "$apt_dir/etc/sources.list.d/debian.sources"
if [ -f /etc/apt/sources.list ]; then
  # An arch= option would keep arm64 out; signed-by= and the rest stay.
  sed -n '/^deb .*debian/ { s/arch=[^] ]* *//; s/ \[ *\]//; p }' /etc/apt/sources.list > "$apt_dir/etc/sources.list"
else
  : > "$apt_dir/etc/sources.list"
fi
[ -s "$apt_dir/etc/sources.list.d/debian.sources" ] || [ -s "$apt_dir/etc/sources.list" ] ||
  fail "no Debian package source in /etc/apt"
cat > "$apt_dir/apt.conf" <<CONF
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
APT::Install-Recommends "false";
APT::Sandbox::User "root";
Acquire::Languages "none";
Dir::State "$apt_dir";
Dir::State::Lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc "$apt_dir/etc";
Dir::Etc::Parts "$apt_dir/etc/apt.conf.d";
Dir::Etc::Trusted "/etc/apt/trusted.gpg";
Dir::Etc::TrustedParts "/etc/apt/trusted.gpg.d";
Dir::Log "$apt_dir/log";
CONF
export APT_CONFIG="$apt_dir/apt.conf"
apt-get -q update > "$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log"; fail "apt-get update (arm64) failed"; }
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
for m in core imgproc imgcodecs; do
  [ -e "$libdir/libopencv_$m.so" ] || fail "no libopencv_$m.so in the sysroot"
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
