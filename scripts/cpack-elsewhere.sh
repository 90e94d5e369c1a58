#!/usr/bin/env bash
# Packs once more with `cpack --config BUILD/CPackConfig.cmake` run from
# another folder, which stages the packages there, and checks that the same
# packages come out as the ones already in BUILD: names, control fields and
# file lists. Extra arguments go to cpack (the -D settings of the first run).
#   bash scripts/cpack-elsewhere.sh BUILD [cpack arguments...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
elsewhere=$(mktemp -d)
trap 'rm -rf "$elsewhere"' EXIT
(cd "$elsewhere" && cpack --config "$build/CPackConfig.cmake" -G DEB "$@" > cpack.log 2>&1) ||
  { cat "$elsewhere/cpack.log"; echo "cpack-elsewhere: cpack --config from another folder failed" >&2; exit 1; }
count=0
for deb in "$build"/*.deb; do
  other="$elsewhere/$(basename "$deb")"
  [ -f "$other" ] || { echo "cpack-elsewhere: $(basename "$deb") not made from another folder" >&2; exit 1; }
  if ! diff <(dpkg-deb -f "$deb") <(dpkg-deb -f "$other") > /dev/null ||
     ! diff <(dpkg-deb -c "$deb" | awk '{print $1, $6}') <(dpkg-deb -c "$other" | awk '{print $1, $6}') > /dev/null; then
    echo "cpack-elsewhere: $(basename "$deb") differs when packed from another folder" >&2
    exit 1
  fi
  count=$((count + 1))
done
[ "$(ls "$elsewhere"/*.deb | wc -l)" -eq "$count" ] || { echo "cpack-elsewhere: a different set of packages" >&2; exit 1; }
echo "cpack --config from another folder: the same $count packages"
