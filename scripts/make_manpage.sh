#!/usr/bin/env bash
# Writes docs/depthcloud.1 from the built command's --help and --version with
# Debian's help2man. The page is committed: a cross build cannot run its own
# binary, and CI (30-tools) checks that the page still matches the command.
#   bash scripts/make_manpage.sh [COMMAND] [OUT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${1:-$root/build/release/tools/depthcloud/depthcloud}
out=${2:-$root/docs/depthcloud.1}
help2man --no-info --section=1 --name="turn 16-bit depth frames into point clouds" \
  --help-option="convert --help" --version-option=--version "$tool" -o "$out"
