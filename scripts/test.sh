#!/usr/bin/env bash
# The whole test suite: installs what is missing, then runs every stage in
# scripts/ci/ in order. Each stage is a script of its own that builds what it
# needs under build/ and fails loudly. Every stage runs even after one fails,
# and the run ends with one line per stage: its result and its time.
# A stage that cannot run here exits with 77 after printing "skipped: REASON".
#   bash scripts/test.sh [--quick] [--verbose]
# --quick   leaves out the stages that need a cross toolchain or an emulator
#           (the Windows DLL under wine, the arm64 build under qemu), and their
#           packages: the contributor's run. .ci/run runs everything.
# --verbose prints every stage's output as it comes. By default each stage's
#           output goes to build/test-logs/STAGE.log and is printed whole when
#           the stage fails, so a failure is never hidden.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/ci/common.sh"
quick=0
verbose=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --verbose) verbose=1 ;;
    *) echo "usage: bash scripts/test.sh [--quick] [--verbose]" >&2; exit 2 ;;
  esac
done
# The stages that need a cross toolchain or an emulator, and their groups.
cross_stages=(70-windows.sh 75-arm64.sh)
cross_groups=(windows arm64)
is_one_of() {
  local x=$1
  shift
  for y in "$@"; do [ "$x" = "$y" ] && return 0; done
  return 1
}

groups=()
for f in scripts/deps/*.txt; do
  g=$(basename "$f" .txt)
  [ "$quick" -eq 1 ] && is_one_of "$g" "${cross_groups[@]}" && continue
  groups+=("$g")
done
bash scripts/install-deps.sh "${groups[@]}"

logs="$root/build/test-logs"
mkdir -p "$logs"
results=()
failed=0
passed=0
skipped=0
for stage in scripts/ci/[0-9]*.sh; do
  name=${stage#scripts/ci/}
  if [ "$quick" -eq 1 ] && is_one_of "$name" "${cross_stages[@]}"; then
    results+=("left out $name: --quick"); skipped=$((skipped + 1))
    continue
  fi
  log="$logs/${name%.sh}.log"
  echo "=== $name ($(date -u +%T)) ==="
  start=$(date +%s)
  status=0
  if [ "$verbose" -eq 1 ]; then
    bash "$stage" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
  else
    bash "$stage" > "$log" 2>&1 || status=$?
  fi
  seconds=$(( $(date +%s) - start ))
  case $status in
    0) results+=("passed   $name (${seconds} s)"); passed=$((passed + 1)) ;;
    77) results+=("skipped  $name: $(sed -n 's/^skipped: //p' "$log" | tail -n 1)"); skipped=$((skipped + 1)) ;;
    *) results+=("FAILED   $name (exit $status, ${seconds} s)"); failed=$((failed + 1))
       if [ "$verbose" -eq 0 ]; then
         echo "--- $name failed; its whole output ($log):"
         cat "$log"
         echo "--- end of $name's output"
       fi ;;
  esac
  echo "=== $name: done in $seconds s ==="
done

echo
echo "=== summary (each stage's output in build/test-logs/) ==="
printf '%s\n' "${results[@]}"
echo "stages: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
