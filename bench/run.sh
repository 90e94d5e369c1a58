#!/usr/bin/env bash
# Measures on one pinned core and writes docs/benchmarks.md and its chart.
# Usage: bash bench/run.sh [core]   (default core 2). Builds the bench preset
# (build/bench); needs libbenchmark-dev, and python3-matplotlib for the chart.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
core=${1:-2}
cd "$root"
cmake --preset bench > /dev/null
cmake --build --preset bench -j 6
taskset -c "$core" build/bench/bench/depthcloud_bench --benchmark_repetitions=9 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
  --benchmark_out=build/bench/bench/results.json --benchmark_out_format=json
/usr/bin/python3 bench/make_report.py build/bench/bench/results.json docs/benchmarks.md docs/benchmarks.png
