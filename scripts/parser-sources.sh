#!/usr/bin/env bash
# The sources of the camera-file parsers the command links, yaml-cpp and
# pugixml, from Debian's own source packages at the versions this machine's
# libyaml-cpp-dev and libpugixml-dev were built from, unpacked with Debian's
# patches into build/parser-sources/{yaml-cpp,pugixml} for a build that
# compiles them itself (-DDEPTHCLOUD_PARSER_SOURCES=build/parser-sources: the
# fuzz build, so that libFuzzer and the sanitizers see inside them).
# Fetched once and reused while those versions stay the same; prints the
# folder. apt runs with a private configuration (scripts/private-apt.sh):
# nothing under /etc/apt changes.
#   bash scripts/parser-sources.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build/parser-sources"
apt_dir="$out/apt"
downloads="$out/downloads"

fail() { echo "parser-sources: $*" >&2; exit 1; }

# Source package, the binary package whose version it must match, and the
# folder it is unpacked into.
declare -A dev=([yaml-cpp]=libyaml-cpp-dev [pugixml]=libpugixml-dev)
wanted=()
for src in yaml-cpp pugixml; do
  version=$(dpkg-query -W -f='${source:Version}' "${dev[$src]}" 2>/dev/null) ||
    fail "${dev[$src]} is not installed (bash scripts/install-deps.sh tools)"
  wanted+=("$src=$version")
done
stamp="$out/.depthcloud-sources"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${wanted[*]}" ] && [ -d "$out/yaml-cpp" ] && [ -d "$out/pugixml" ]; then
  echo "$out"
  exit 0
fi

rm -rf "$downloads" "$out/yaml-cpp" "$out/pugixml" "$stamp"
mkdir -p "$downloads"
bash "$root/scripts/private-apt.sh" "$apt_dir" deb-src >&2
# apt checks every file it fetches (the .dsc and the tarballs) against the
# size and SHA-256 of the Sources index, whose signature it checks against
# Debian's archive key: a file that does not match is not kept.
(cd "$downloads" && APT_CONFIG="$apt_dir/apt.conf" apt-get -q source --download-only "${wanted[@]}" \
   > "$out/download.log" 2>&1) ||
  { cat "$out/download.log" >&2; fail "apt-get source ${wanted[*]} failed"; }
for spec in "${wanted[@]}"; do
  src=${spec%%=*} version=${spec#*=}
  dsc="$downloads/${src}_${version#*:}.dsc"
  [ -f "$dsc" ] || fail "no $(basename "$dsc") among the downloads"
  # dpkg-source checks the tarballs against the .dsc's checksums once more
  # (SHA-256 required) and applies Debian's patches, as Debian's build does.
  dpkg-source --require-strong-checksums --no-copy -x "$dsc" "$out/$src" > "$out/unpack-$src.log" 2>&1 ||
    { cat "$out/unpack-$src.log" >&2; fail "dpkg-source -x $(basename "$dsc") failed"; }
done
rm -rf "$apt_dir"
echo "${wanted[*]}" > "$stamp"
echo "$out"
