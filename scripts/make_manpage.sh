#!/usr/bin/env bash
# Writes docs/depthcloud.1 from the built command's --help and --version with
# Debian's help2man: the help of convert, then that of fuse. The page is
# committed: a cross build cannot run its own binary, and CI (30-tools) checks
# that the page still matches the command.
#   bash scripts/make_manpage.sh [COMMAND] [OUT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=$(readlink -f "${1:-$root/build/release/tools/depthcloud/depthcloud}")
out=${2:-$root/docs/depthcloud.1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# help2man asks one program for one help text; this one gives both.
cat > "$scratch/depthcloud" <<WRAPPER
#!/bin/sh
if [ "\$1" = "--help" ]; then "$tool" convert --help && echo && "$tool" fuse --help; else exec "$tool" "\$@"; fi
WRAPPER
chmod +x "$scratch/depthcloud"
help2man --no-info --section=1 --name="turn 16-bit depth frames into point clouds" \
  --help-option=--help --version-option=--version "$scratch/depthcloud" -o "$out"
