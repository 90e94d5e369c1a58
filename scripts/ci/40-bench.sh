#!/usr/bin/env bash
# The benchmark builds (the bench preset, in build/bench of its own) and still
# runs: a few iterations of every case, no timing judged (bench/run.sh measures);
# then the whole-job benchmark (bench/fuse_bench.py) on a few real frames, one
# round, when the real frames are there: it runs, nothing more is judged.
# shellcheck source=scripts/ci/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake --preset bench
cmake --build --preset bench -j "$jobs"
cmake --build --preset bench -j "$jobs" --target depthcloud_tool
out=build/bench/bench/smoke.json
build/bench/bench/depthcloud_bench --benchmark_min_time=0.001 --benchmark_out="$out" \
  --benchmark_out_format=json > build/bench/bench/smoke.txt
if grep -q '"error_occurred": true' "$out"; then echo "a benchmark reported an error" >&2; exit 1; fi
convert=$(grep -c '"name": "convert/' "$out" || true)
align=$(grep -c '"name": "align/' "$out" || true)
if [ "$convert" -eq 0 ] || [ "$align" -eq 0 ]; then echo "benchmark ran no convert or no align case" >&2; exit 1; fi
echo "benchmark: $convert conversion and $align alignment cases ran"

status=0
/usr/bin/python3 bench/fuse_bench.py --smoke --tool build/bench/tools/depthcloud/depthcloud \
  --scratch build/bench/fuse-bench > build/bench/bench/fuse_smoke.txt || status=$?
if [ "$status" -eq 77 ]; then
  echo "whole-job benchmark: $(tail -n 1 build/bench/bench/fuse_smoke.txt)"
elif [ "$status" -ne 0 ]; then
  cat build/bench/bench/fuse_smoke.txt >&2
  echo "the whole-job benchmark failed" >&2
  exit 1
else
  echo "whole-job benchmark: fuse and convert ran against $(grep -q 'Open3D, one core' build/bench/bench/fuse_smoke.txt && echo Open3D || echo no peer)"
fi
