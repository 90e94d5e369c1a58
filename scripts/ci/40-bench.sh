#!/usr/bin/env bash
# The benchmark builds against the release build and still runs: a few
# iterations of every case, no timing judged (bench/run.sh measures).
set -euo pipefail
jobs=$(nproc)
cmake --preset release -DBUILD_TESTING=ON -DDEPTHCLOUD_WERROR=ON -DDEPTHCLOUD_BUILD_BENCH=ON
cmake --build --preset release -j "$jobs" --target depthcloud_bench
build/release/bench/depthcloud_bench --benchmark_min_time=0.001 --benchmark_out=build/release/bench/smoke.json \
  --benchmark_out_format=json > build/release/bench/smoke.txt
out=build/release/bench/smoke.json
if grep -q '"error_occurred": true' "$out"; then echo "a benchmark reported an error" >&2; exit 1; fi
convert=$(grep -c '"name": "convert/' "$out" || true)
align=$(grep -c '"name": "align/' "$out" || true)
if [ "$convert" -eq 0 ] || [ "$align" -eq 0 ]; then echo "benchmark ran no convert or no align case" >&2; exit 1; fi
echo "benchmark: $convert conversion and $align alignment cases ran"
