#!/usr/bin/env python3
"""The whole of `depthcloud fuse` on a long sequence (PNG decode, conversion,
alignment, merge, write) in frames per second, one thread and all cores,
against Open3D doing the same job in one Python process; the share of PNG
decoding; and peak memory from 100 to 5,000 frames at a 5 mm voxel.

The sequence repeats the eight real views with their own poses (links, no
copies), so that the occupied voxels stay the same however long it is. Run by
hand; the figures go into bench/fuse_measurements.md, which the report takes up.

    /usr/bin/python3 bench/fuse_bench.py [--tool build/release/tools/depthcloud/depthcloud]
"""
import argparse
import os
import pathlib
import re
import subprocess
import tempfile
import sys
import time

import numpy as np
import open3d as o3d

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests/tools"))
from open3d_pipeline import open3d_merged  # noqa: E402
REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real")) / "rgbd-sequence"
F200 = (615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062)
VOXEL = 5.0


def make_sequence(folder, frames):
    views = sorted(REAL.glob("frame-*.depth.png"))
    folder.mkdir()
    for i in range(frames):
        view = views[i % len(views)]
        os.symlink(view, folder / ("frame-%06d.depth.png" % i))
        os.symlink(str(view).replace(".depth.png", ".pose.txt"), folder / ("frame-%06d.pose.txt" % i))
    return folder


def run_fuse(tool, folder, out, threads, voxel=True):
    args = ["/usr/bin/time", "-f", "%e %M", tool, "fuse", folder, "--fx", F200[0], "--cx", F200[1], "--fy", F200[2],
            "--cy", F200[3], "--pose-scale", 1000, "--threads", threads, "-q", "-o", out]
    if voxel:
        args += ["--voxel", VOXEL]
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, check=True)
    seconds, kib = result.stderr.split()[-2:]
    return float(seconds), int(kib)


def open3d_pipeline(folder, out):
    start = time.perf_counter()
    merged = open3d_merged(o3d, sorted(folder.glob("*.depth.png")), *F200)
    o3d.io.write_point_cloud(str(out), merged.voxel_down_sample(VOXEL))
    return time.perf_counter() - start


def decode_seconds(folder):
    start = time.perf_counter()
    for f in sorted(folder.glob("*.depth.png")):
        o3d.io.read_image(str(f))
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=str(ROOT / "build/release/tools/depthcloud/depthcloud"))
    tool = parser.parse_args().tool
    cores = os.cpu_count()
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        seq = make_sequence(scratch / "seq200", 200)
        run_fuse(tool, seq, scratch / "warm.ply", 1)  # the page cache, once
        decode = decode_seconds(seq)
        print("200 frames, %g mm voxel; PNG decoding alone (Open3D's reader): %.3f s, %.2f ms a frame"
              % (VOXEL, decode, 1000 * decode / 200))
        for threads in (1, cores):
            best = min(run_fuse(tool, seq, scratch / "out.ply", threads)[0] for _ in range(3))
            print("depthcloud fuse --threads %d: %.3f s, %.0f frames/s, PNG decoding %.0f %% of the thread time"
                  % (threads, best, 200 / best, 100 * decode / (best * threads)))
            raw = min(run_fuse(tool, seq, scratch / "raw.ply", threads, voxel=False)[0] for _ in range(2))
            print("  without --voxel (21.6 M points written): %.3f s, %.0f frames/s" % (raw, 200 / raw))
        peer = min(open3d_pipeline(seq, scratch / "open3d.ply") for _ in range(2))
        print("Open3D read, create_from_depth_image, transform, concatenate, voxel_down_sample, write: "
              "%.3f s, %.0f frames/s" % (peer, 200 / peer))
        for frames in (100, 1000, 5000):
            long_seq = make_sequence(scratch / ("seq%d" % frames), frames)
            seconds, kib = run_fuse(tool, long_seq, scratch / "long.ply", 4)
            print("%5d frames, --threads 4: %.2f s, peak RSS %.1f MiB" % (frames, seconds, kib / 1024))


if __name__ == "__main__":
    main()
