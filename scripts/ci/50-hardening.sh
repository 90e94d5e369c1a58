#!/usr/bin/env bash
# Hardening of the library: each libFuzzer target for a bounded time (clang,
# ASan + UBSan) and then a replay of the committed corpus, the concurrency
# tests under ThreadSanitizer, and the Release test programs under valgrind.
# The allocation-counting tests run with the rest of the suite in 10-library.
# DEPTHCLOUD_FUZZ_SECONDS sets the time per fuzzer (default 60, 0 skips the
# fuzzing but keeps the replay).
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds=${DEPTHCLOUD_FUZZ_SECONDS:-60}
targets=(convert align kernels readers depth_png zlib_strictness)
# Under a minute each on one core of the machines seen so far; a slower one
# stops at the time cap.
declare -A max_runs=([convert]=120000 [align]=90000 [kernels]=25000 [readers]=600000 [depth_png]=40000 [zlib_strictness]=40000)

echo "--- libFuzzer"
# yaml-cpp and pugixml compiled in from Debian's sources, with the fuzz
# build's sanitizers and coverage, so that the readers' fuzzer sees inside them.
parser_sources=$(bash scripts/parser-sources.sh)
cmake --preset fuzz -DDEPTHCLOUD_PARSER_SOURCES="$parser_sources"
cmake --build --preset fuzz -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ -x /usr/bin/llvm-symbolizer-14 ]; then export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14; fi
work=build/fuzz/work
# One target: its fuzzing, then the replay of its corpus.
fuzz_one() {
  local t=$1
  local fuzzer=build/fuzz/fuzz/depthcloud_fuzz_$t
  # The readers hand a few bytes to OpenCV's decoders: one allocating far
  # more than the largest accepted frame needs is a finding, not a slow case.
  local limits=(-rss_limit_mb=2048)
  # Inputs as large as the readers take: a camera file of up to 1 MiB after
  # the selector byte (libFuzzer's default cap is the largest seed), and
  # brackets and tags come from the dictionary rather than from chance.
  if [ "$t" = readers ]; then limits+=(-malloc_limit_mb=512 -max_len=$((1024 * 1024 + 1)) -dict=fuzz/readers.dict); fi
  # The fast PNG reader's target also starts from the real depth frames
  # beside the project, when they are there (read only, as the corpus is).
  local seeds=()
  if [ "$t" = depth_png ]; then
    limits+=(-malloc_limit_mb=512 -max_len=400000)
    for d in ../shared/data/real ../shared/data/real/rgbd-sequence; do
      if [ -d "$d" ]; then seeds+=("$d"); fi
    done
  fi
  if [ "$seconds" -gt 0 ]; then
    # New inputs go to a scratch folder; the committed corpus is only read.
    # Merge finds back with: $fuzzer -merge=1 fuzz/corpus/$t $work/$t
    rm -rf "${work:?}/$t" && mkdir -p "$work/$t" "$work/crashes"
    # A fixed seed and a fixed number of runs, with the time as a cap: every
    # run tries nearly the same inputs (addresses that differ from run to run
    # still steer libFuzzer a little), so CI fuzzes what the developer's run
    # fuzzed. DEPTHCLOUD_FUZZ_SEED explores other sequences by hand.
    "$fuzzer" -seed="${DEPTHCLOUD_FUZZ_SEED:-1}" -runs="${max_runs[$t]}" -reload=0 -max_total_time="$seconds" -timeout=10 "${limits[@]}" -print_final_stats=1 \
      -artifact_prefix="$work/crashes/$t-" "$work/$t" "fuzz/corpus/$t" "${seeds[@]}" 2>"$work/$t.log" \
      || { tail -n 60 "$work/$t.log"; echo "50-hardening: fuzzer $t failed; input in $work/crashes/" >&2; return 1; }
    echo "fuzz $t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$') executions" \
         "(capped at $seconds s), $(find "$work/$t" -type f | wc -l) new inputs"
  fi
  "$fuzzer" -runs=0 "${limits[@]}" "fuzz/corpus/$t" 2>"$work-replay-$t.log" \
    || { cat "$work-replay-$t.log"; echo "50-hardening: corpus replay of $t failed" >&2; return 1; }
  echo "replay $t: $(find "fuzz/corpus/$t" -type f | wc -l) inputs passed"
}
# The targets side by side, at most $jobs at once: each fuzzer is
# single-threaded and its runs are fixed, so each does the same work on a
# core of its own as it would alone. Their lines come in target order.
mkdir -p "$work"
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (if fuzz_one "$t"; then status=0; else status=1; fi; echo "$status" > "$work/$t.status") > "$work/$t.out" 2>&1 &
  running=$((running + 1))
done
wait
failed=0
for t in "${targets[@]}"; do
  cat "$work/$t.out"
  if [ "$(cat "$work/$t.status" 2>/dev/null)" != 0 ]; then failed=1; fi
done
[ "$failed" -eq 0 ] || fail "a fuzzer or a corpus replay failed (above)"
unset ASAN_OPTIONS UBSAN_OPTIONS ASAN_SYMBOLIZER_PATH

echo "--- ThreadSanitizer"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs" --target depthcloud_api_tests depthcloud_tool_unit_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/depthcloud_api_tests --gtest_filter='Threads.*'
# The command's own threads: the voxel grid's shards and convert's settler.
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/depthcloud_tool_unit_tests --gtest_filter='MergedCubes.*:FrameSettler.*'

echo "--- valgrind memcheck"
# The Release programs as shipped; not the allocation tests, whose interposed
# allocator would stand in valgrind's way, nor the 11 GiB large-frame test.
cmake --preset ci
cmake --build --preset ci -j "$jobs"
rel=build/ci
runs=(
  "$rel/tests/depthcloud_api_tests"
  "$rel/tests/depthcloud_kernel_tests"
  "$rel/tests/depthcloud_c_api_test"
)
for t in "${targets[@]}"; do runs+=("$rel/fuzz/depthcloud_fuzz_$t fuzz/corpus/$t"); done
logs=build/ci/valgrind
rm -rf "$logs" && mkdir -p "$logs"
# The command's point buffers are not zeroed before the conversion fills
# them: memcheck reports any byte of them written to a file unset. Every
# writer path: runs dropped, NaN-filled, kept whole, colour interleaved, fuse.
tool="$rel/tools/depthcloud/depthcloud"
# 16x5, runs of valid and invalid samples (0, 199, 1501 among them).
frame=$logs/holes.png
/usr/bin/python3 -c "import sys; sys.path.insert(0, 'scripts'); import depth_images
samples = [(0, 199, 800, 900, 1501, 1200)[(i // 3) % 6] for i in range(80)]
open('$frame', 'wb').write(depth_images.png16(16, 5, samples))"
cp tests/bad-inputs/pose-good/good.pose.txt "$logs/holes.pose.txt"
intrinsics="--fx 5 --cx 8 --fy 5 --cy 2.5 -q"
runs+=(
  "$tool convert $frame -o $logs/drop.ply $intrinsics"
  "$tool convert $frame -o $logs/nan.pcd $intrinsics --invalid nan"
  "$tool convert $frame -o $logs/keep.ply $intrinsics --invalid keep"
  "$tool convert $frame -o $logs/colour.pcd $intrinsics --color tests/bad-inputs/colour-8bit.png --color-intrinsics tests/bad-inputs/camera.yml"
  "$tool fuse $frame -o $logs/fused.ply $intrinsics --threads 1"
  "$tool fuse $frame -o $logs/voxels.ply $intrinsics --threads 1 --voxel 1"
)
# All at once: each program is single-threaded under valgrind.
pids=()
for i in "${!runs[@]}"; do
  # shellcheck disable=SC2086 # each entry is a program and its arguments
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    ${runs[$i]} >"$logs/$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!runs[@]}"; do
  if ! wait "${pids[$i]}"; then
    tail -n 80 "$logs/$i.log"
    echo "50-hardening: valgrind found a problem in: ${runs[$i]}" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ]
echo "valgrind: ${#runs[@]} programs, no error, nothing definitely or indirectly lost"
