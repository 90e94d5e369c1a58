#!/usr/bin/env bash
# The benchmark builds (the bench preset, in build/bench of its own) and still
# runs: a few iterations of every case, no timing judged (bench/run.sh measures).
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake --preset bench
cmake --build --preset bench -j "$jobs"
out=build/bench/bench/smoke.json
build/bench/bench/depthcloud_bench --benchmark_min_time=0.001 --benchmark_out="$out" \
  --benchmark_out_format=json > build/bench/bench/smoke.txt
if grep -q '"error_occurred": true' "$out"; then echo "a benchmark reported an error" >&2; exit 1; fi
convert=$(grep -c '"name": "convert/' "$out" || true)
align=$(grep -c '"name": "align/' "$out" || true)
if [ "$convert" -eq 0 ] || [ "$align" -eq 0 ]; then echo "benchmark ran no convert or no align case" >&2; exit 1; fi
echo "benchmark: $convert conversion and $align alignment cases ran"
