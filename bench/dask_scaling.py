#!/usr/bin/env python3
"""How depthcloud.dask scales from one worker to every core of this machine.

The job: fuse_sequences over many sequences (the eight real 640x480 views of
rgbd-sequence under many names, or synthetic ones of the same size without the
shared data), --voxel 5 with colour, one task a sequence, one thread a task, on
a distributed.LocalCluster of N worker processes of one thread each, N = 1, 2,
4, ... and the number of cores. Beside it, the same sequences fused by the
command itself in a plain loop (--threads 1, no Dask), the floor that one
worker's figure is measured against.

Each round starts every cluster afresh (start-up not counted: each cluster
first runs one small task on every worker, which imports depthcloud there),
times the whole fuse_sequences call, and closes it; the order of the cases
turns from round to round. Figures are per-round ratios (1 worker's time over
N workers' time, from the same round), reported as the median and the range
over the rounds, with the median time. The machine is usually shared: the load
average before and after is printed with the figures.

    /usr/bin/python3 bench/dask_scaling.py [--tool PATH] [--sequences N] [--rounds R] [--workers 1,2,4]
    /usr/bin/python3 bench/dask_scaling.py --smoke     # two sequences, one round: does it run?

Run with PYTHONPATH=python and DEPTHCLOUD_LIBRARY, DEPTHCLOUD_EXTENSION and
DEPTHCLOUD_TOOL naming a Release build's files, as the module's tests do (the
workers call depthcloud.fuse; only the plain loop runs the command).
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from fuse_bench import cpu_name  # noqa: E402  (the one way the benchmarks name the CPU)

REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real")) / "rgbd-sequence"
OPTIONS = dict(camera="intrinsics.K.txt", pose_scale=1000, voxel=5.0, color=".")


def make_sequences(folder, count):
    """COUNT sequence folders: links to the real sequence, else synthetic views of the same size."""
    source = REAL
    if not REAL.is_dir():
        source = folder / "synthetic"
        write_synthetic(source)
    names = []
    for n in range(count):
        link = folder / ("seq-%04d" % n)
        link.symlink_to(source, target_is_directory=True)
        names.append(str(link))
    return names, "the real rgbd-sequence (8 views)" if source == REAL else "synthetic 8-view sequences"


def write_synthetic(folder):
    import numpy as np
    sys.path.insert(0, str(ROOT / "scripts"))
    import depth_images
    folder.mkdir()
    (folder / "intrinsics.K.txt").write_text("615.2 0 298.4\n0 615.2 247.5\n0 0 1\n")
    r, c = np.mgrid[0:480, 0:640]
    for n in range(8):
        depth = (700 + 0.5 * c + 0.2 * r + 10 * n).astype(np.uint16)
        depth[np.random.default_rng(n).random(depth.shape) < 0.3] = 0
        stem = folder / ("frame-%06d" % n)
        pathlib.Path(str(stem) + ".depth.png").write_bytes(depth_images.png(640, 480, depth.astype(">u2").tobytes()))
        rgb = np.random.default_rng(100 + n).integers(0, 256, size=(480, 640, 3), dtype=np.uint8)
        pathlib.Path(str(stem) + ".color.png").write_bytes(depth_images.png(640, 480, rgb.tobytes(), 8, 2))
        pathlib.Path(str(stem) + ".pose.txt").write_text("1 0 0 %r\n0 1 0 0\n0 0 1 0\n0 0 0 1\n" % (0.01 * n))


def time_cluster(workers, sequences, output):
    import distributed
    import depthcloud.dask
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        client.wait_for_workers(workers)
        client.run(lambda: __import__("depthcloud.dask"))
        start = time.perf_counter()
        fused = depthcloud.dask.fuse_sequences(client, sequences, output, **OPTIONS)
        seconds = time.perf_counter() - start
    assert len(fused) == len(sequences)
    return seconds


def time_loop(tool, sequences, output):
    """The command alone, one sequence after another, one thread."""
    start = time.perf_counter()
    for sequence in sequences:
        subprocess.run([tool, "fuse", sequence, "-o", os.path.join(output, os.path.basename(sequence) + ".ply"),
                        "--intrinsics", os.path.join(sequence, "intrinsics.K.txt"), "--pose-scale", "1000",
                        "--voxel", "5", "--color", sequence, "--threads", "1", "-q"], check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default=os.environ.get("DEPTHCLOUD_TOOL",
                                                         str(ROOT / "build/release/tools/depthcloud/depthcloud")))
    parser.add_argument("--sequences", type=int, default=48)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workers", help="comma-separated worker counts (default 1, 2, 4, ... and every core)")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    cores = os.cpu_count()
    counts = [int(w) for w in args.workers.split(",")] if args.workers else sorted(
        {1 << k for k in range(cores.bit_length()) if 1 << k <= cores} | {cores})
    if args.smoke:
        args.sequences, args.rounds, counts = 2, 1, [1, 2]
    cases = ["loop"] + counts
    times = {case: [] for case in cases}
    ratios = {case: [] for case in cases}
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory(prefix="dask-scaling-") as scratch:
        sequences, source = make_sequences(pathlib.Path(scratch), args.sequences)
        for round_index in range(args.rounds):
            shift = round_index % len(cases)
            this_round = {}
            for case in cases[shift:] + cases[:shift]:
                output = os.path.join(scratch, "out-%s" % case)
                os.makedirs(output, exist_ok=True)
                this_round[case] = (time_loop(args.tool, sequences, output) if case == "loop"
                                    else time_cluster(case, sequences, output))
                shutil.rmtree(output)
            for case in cases:
                times[case].append(this_round[case])
                ratios[case].append(this_round[counts[0]] / this_round[case])
            print("round %d: %s" % (round_index + 1, ", ".join("%s %.2f s" % (c, this_round[c]) for c in cases)),
                  file=sys.stderr)
    print("CPU: %s" % cpu_name())
    print("load average before %s, after %s (the machine is shared)" % (
        " ".join("%.1f" % v for v in load_before), " ".join("%.1f" % v for v in os.getloadavg())))
    print("job: fuse_sequences of %d sequences (%s), --voxel 5 with colour, %d rounds\n"
          % (args.sequences, source, args.rounds))
    print("| workers (1 thread each) | median time | sequences/s | 1 worker's time over this one's, same round "
          "(median, range) | per worker |")
    print("| --- | --- | --- | --- | --- |")
    for case in cases:
        median = statistics.median(times[case])
        ratio = statistics.median(ratios[case])
        name = "the command in a loop, no Dask" if case == "loop" else str(case)
        share = "" if case == "loop" else "%.0f%%" % (100 * ratio / case)
        print("| %s | %.2f s | %.1f | %.2fx (%.2f..%.2f) | %s |" % (
            name, median, args.sequences / median, ratio, min(ratios[case]), max(ratios[case]), share))


if __name__ == "__main__":
    main()
