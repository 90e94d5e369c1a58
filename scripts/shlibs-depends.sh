#!/usr/bin/env bash
# Prints the Debian Depends of the given ELF files, one line, from a shlibs
# file (lines "NAME VERSION DEPENDENCY", as Debian's library packages carry):
# what dpkg-shlibdeps would write from shlibs alone, for objects of another
# architecture, whose libraries dpkg does not know. Every library an object
# needs must be in the shlibs file or be one of the sonames given with
# --own (libraries the objects' own packages provide): else it fails.
#   shlibs-depends.sh SHLIBS [--own SONAME]... FILE...
set -euo pipefail
shlibs=$1
shift
own=()
while [ "${1:-}" = --own ]; do own+=("$2"); shift 2; done
[ $# -gt 0 ] || { echo "shlibs-depends: no file given" >&2; exit 2; }
readelf=${READELF:-readelf}

needed=$(for f in "$@"; do
  "$readelf" -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u)
depends=()
for soname in $needed; do
  for o in "${own[@]}"; do [ "$soname" = "$o" ] && continue 2; done
  # libfoo.so.6 is "libfoo 6", libfoo-1.2.so is "libfoo 1.2".
  if [[ $soname =~ ^(.*)\.so\.(.*)$ ]] || [[ $soname =~ ^(.*)-([0-9][^-]*)\.so$ ]]; then
    name=${BASH_REMATCH[1]} version=${BASH_REMATCH[2]}
  else
    echo "shlibs-depends: cannot read the soname $soname" >&2; exit 1
  fi
  dep=$(awk -v n="$name" -v v="$version" '$1 == n && $2 == v { $1 = ""; $2 = ""; sub(/^  /, ""); print; exit }' "$shlibs")
  [ -n "$dep" ] || { echo "shlibs-depends: no package gives $soname (needed by $*)" >&2; exit 1; }
  depends+=("$dep")
done
printf '%s\n' "${depends[@]}" | sort -u | paste -s -d, - | sed 's/,/, /g'
