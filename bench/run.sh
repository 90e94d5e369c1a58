#!/usr/bin/env bash
# Measures on one pinned core and writes docs/benchmarks.md and its chart.
# Usage: bash bench/run.sh [core]   (default core 2). Needs the release build
# configured with -DDEPTHCLOUD_BUILD_BENCH=ON, and python3-matplotlib.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
core=${1:-2}
cd "$root"
cmake --build --preset release -j 6 --target depthcloud_bench
taskset -c "$core" build/release/bench/depthcloud_bench --benchmark_repetitions=9 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
  --benchmark_out=build/release/bench/results.json --benchmark_out_format=json
/usr/bin/python3 bench/make_report.py build/release/bench/results.json docs/benchmarks.md docs/benchmarks.png
