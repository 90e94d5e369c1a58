#!/usr/bin/env bash
# Prints the Debian Depends of the given ELF files, one line, for objects of
# another architecture, whose libraries dpkg does not know, the way
# dpkg-shlibdeps would: a library with a symbols file gives its package at the
# highest version any symbol the objects use needs; one without, its shlibs
# line ("NAME VERSION DEPENDENCY"). Every library the objects need must be in
# one of the two, or be a soname given with --own (libraries of the objects'
# own packages, which cpack adds): else it fails.
#   shlibs-depends.sh SHLIBS SYMBOLS [--own SONAME]... FILE...
set -euo pipefail
shlibs=$1 symbols=$2
shift 2
own=()
while [ "${1:-}" = --own ]; do own+=("$2"); shift 2; done
[ $# -gt 0 ] || { echo "shlibs-depends: no file given" >&2; exit 2; }
readelf=${READELF:-readelf}

needed=$(for f in "$@"; do "$readelf" -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; done | sort -u)
# Undefined dynamic symbols as the symbols files name them: name@VERSION,
# and name@Base for a library without symbol versions (yaml-cpp, pugixml).
used=$(for f in "$@"; do
  "$readelf" --dyn-syms -W "$f" | awk '$7 == "UND" && $8 != "" { print $8 ($8 ~ /@/ ? "" : "@Base") }'
done | sort -u)

highest() {  # the highest of the Debian versions on stdin
  local best="" v
  while read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  echo "$best"
}

depends=()
for soname in $needed; do
  for o in "${own[@]}"; do [ "$soname" = "$o" ] && continue 2; done
  # A symbols file section: "SONAME TEMPLATE" then " symbol minver [id]" lines
  # (and "|" or "*" lines, which do not matter here).
  template=$(awk -v s="$soname" '$1 == s && /^[^ |*]/ { $1 = ""; sub(/^ /, ""); print; exit }' "$symbols")
  if [ -n "$template" ]; then
    minver=$(awk -v s="$soname" 'NR == FNR { used[$1] = 1; next }
        /^[^ |*#]/ { on = ($1 == s); next }
        on && /^ / { sym = $1; sub(/^(\([^)]*\))+/, "", sym); if (sym in used) print $2 }' \
      <(echo "$used") "$symbols" | highest)
    dep=${template/ \#MINVER\#/${minver:+ (>= $minver)}}
  else
    # libfoo.so.6 is "libfoo 6", libfoo-1.2.so is "libfoo 1.2".
    if [[ $soname =~ ^(.*)\.so\.(.*)$ ]] || [[ $soname =~ ^(.*)-([0-9][^-]*)\.so$ ]]; then
      name=${BASH_REMATCH[1]} version=${BASH_REMATCH[2]}
    else
      echo "shlibs-depends: cannot read the soname $soname" >&2; exit 1
    fi
    dep=$(awk -v n="$name" -v v="$version" '$1 == n && $2 == v { $1 = ""; $2 = ""; sub(/^  /, ""); print; exit }' "$shlibs")
  fi
  [ -n "$dep" ] || { echo "shlibs-depends: no package gives $soname (needed by $*)" >&2; exit 1; }
  depends+=("$dep")
done
# One entry a package, at the highest version any of its libraries needs.
declare -A floor=()
for dep in "${depends[@]}"; do
  if [[ $dep =~ ^([^ ]+)\ \(\>=\ ([^\)]+)\)$ ]]; then
    pkg=${BASH_REMATCH[1]} v=${BASH_REMATCH[2]}
    if [ -z "${floor[$pkg]:-}" ] || dpkg --compare-versions "$v" gt "${floor[$pkg]}"; then floor[$pkg]=$v; fi
  else
    floor[$dep]=${floor[$dep]:-}
  fi
done
for pkg in "${!floor[@]}"; do echo "$pkg${floor[$pkg]:+ (>= ${floor[$pkg]})}"; done | sort | paste -s -d, - | sed 's/,/, /g'
