#!/usr/bin/env bash
# The whole test suite: installs what is missing, then runs every stage in
# scripts/ci/ in order. Each stage is a script of its own that builds what it
# needs under build/ and fails loudly. Every stage runs even after one fails,
# and the run ends with one line per stage: its result and its time.
# A stage that cannot run here exits with 77 after printing "skipped: REASON".
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/ci/common.sh"
groups=()
for f in scripts/deps/*.txt; do groups+=("$(basename "$f" .txt)"); done
bash scripts/install-deps.sh "${groups[@]}"

results=()
failed=0
passed=0
skipped=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for stage in scripts/ci/[0-9]*.sh; do
  name=${stage#scripts/ci/}
  echo "=== $name ==="
  start=$(date +%s)
  status=0
  bash "$stage" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
  seconds=$(( $(date +%s) - start ))
  case $status in
    0) results+=("passed   $name (${seconds} s)"); passed=$((passed + 1)) ;;
    77) results+=("skipped  $name: $(sed -n 's/^skipped: //p' "$log" | tail -n 1)"); skipped=$((skipped + 1)) ;;
    *) results+=("FAILED   $name (exit $status, ${seconds} s)"); failed=$((failed + 1)) ;;
  esac
  echo "=== $name: done in $seconds s ==="
done

echo
echo "=== summary ==="
printf '%s\n' "${results[@]}"
echo "stages: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
