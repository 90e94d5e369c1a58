#!/usr/bin/env bash
# Writes docs/depthcloud.1, the command's reference, with Debian's help2man:
# SYNOPSIS and DESCRIPTION from 'depthcloud --help' (its Usage: and or: lines),
# then one section per command named there, from 'depthcloud COMMAND --help',
# then the sections of docs/depthcloud.h2m (rules, exit status, files,
# examples). The page is committed: a cross build cannot run its own binary,
# and CI (30-tools, scripts/check_manpage.sh) checks that it still matches.
#   bash scripts/make_manpage.sh [COMMAND] [OUT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=$(readlink -f "${1:-$root/build/release/tools/depthcloud/depthcloud}")
out=${2:-$root/docs/depthcloud.1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The commands, in the order the top-level synopsis names them: a new command
# is one more "or:" line there and gets its section here by itself.
commands=$("$tool" --help | sed -n -E 's/^(Usage|  or): +depthcloud ([a-z]+) .*/\2/p' | grep -v -x COMMAND | uniq)
[ -n "$commands" ] || { echo "make_manpage: no command in '$tool --help'" >&2; exit 1; }

# help2man reads one help text: the top level's, then each command's under a
# "*depthcloud NAME*" section mark, its multi-line Usage joined into one
# paragraph (help2man would take its indented lines for option tags).
# help2man takes a paragraph headed "Options:", "Examples:", "Files:" or
# "Environment:" out of its command's section into a standard one.
for c in $commands; do
  if heading=$("$tool" "$c" --help | grep -m1 -x -E '(Options|Examples|Files|Environment): *'); then
    echo "make_manpage: '$c --help' has a paragraph '$heading', which help2man would move out of its section:" \
      "name the group otherwise (as Inputs:, Output:)" >&2
    exit 1
  fi
done
{
  "$tool" --help
  for c in $commands; do
    printf '\n*depthcloud %s*\n\n' "$c"
    "$tool" "$c" --help | awk 'NR == 1, /^$/ { if (/^$/) { print line; print ""; next }
                                              sub(/^ +/, ""); line = line (line == "" ? "" : " ") $0; next }
                               { print }'
  done
} > "$scratch/help.txt"
cat > "$scratch/depthcloud" <<WRAPPER
#!/bin/sh
if [ "\$1" = "--help" ]; then cat "$scratch/help.txt"; else exec "$tool" "\$@"; fi
WRAPPER
chmod +x "$scratch/depthcloud"
# The command sections first, before those of the include file.
for c in $commands; do printf '[depthcloud %s]\n' "$c"; done > "$scratch/order.h2m"
help2man --no-info --section=1 --name="turn 16-bit depth frames into point clouds" \
  --include="$scratch/order.h2m" --include="$root/docs/depthcloud.h2m" \
  --help-option=--help --version-option=--version "$scratch/depthcloud" -o "$out"
