#!/usr/bin/env python3
"""Whole-process timings of two depthcloud commands side by side: a one-frame
convert and --version, in interleaved rounds (the order swapped every round),
with the median and minimum of each and the median of the per-round ratios.

    python3 bench/startup_time.py OLD_COMMAND NEW_COMMAND FRAME.png [ROUNDS] [FOLDER]

The clouds go to FOLDER (default: a fresh temporary folder) and are removed
after each run. Pin it to one core (taskset -c N) for steadier figures.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    old, new, frame = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 50
    folder = sys.argv[5] if len(sys.argv) > 5 else tempfile.mkdtemp(prefix="depthcloud-startup-")
    convert = ["convert", frame, "--fx", "525", "--cx", "319.5", "--fy", "525", "--cy", "239.5", "-o"]
    timings = {"one-frame convert": {"old": [], "new": []}, "--version": {"old": [], "new": []}}
    for r in range(rounds):
        order = [("old", old), ("new", new)] if r % 2 == 0 else [("new", new), ("old", old)]
        for name, command in order:
            target = os.path.join(folder, f"{name}-{r}.ply")
            start = time.perf_counter()
            subprocess.run([command] + convert + [target], check=True, stdout=subprocess.DEVNULL)
            timings["one-frame convert"][name].append(time.perf_counter() - start)
            os.unlink(target)
            start = time.perf_counter()
            subprocess.run([command, "--version"], check=True, stdout=subprocess.DEVNULL)
            timings["--version"][name].append(time.perf_counter() - start)
    for label, runs in timings.items():
        o, n = runs["old"], runs["new"]
        ratio = statistics.median(a / b for a, b in zip(o, n))
        print(f"{label}: old median {statistics.median(o) * 1e3:.1f} ms (min {min(o) * 1e3:.1f}), "
              f"new median {statistics.median(n) * 1e3:.1f} ms (min {min(n) * 1e3:.1f}), old/new {ratio:.2f}")


if __name__ == "__main__":
    main()
