#!/usr/bin/env bash
# The whole test suite: installs what is missing, then runs every stage in
# scripts/ci/ in order. Each stage is a script of its own that builds what it
# needs under build/ and fails loudly.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
groups=()
for f in scripts/deps/*.txt; do groups+=("$(basename "$f" .txt)"); done
bash scripts/install-deps.sh "${groups[@]}"
for stage in scripts/ci/[0-9]*.sh; do
  echo "=== ${stage#scripts/ci/} ==="
  start=$(date +%s)
  bash "$stage"
  echo "=== ${stage#scripts/ci/}: done in $(( $(date +%s) - start )) s ==="
done
