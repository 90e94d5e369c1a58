#!/usr/bin/env python3
"""Whole jobs, files in and files out, against Open3D doing the same job.

Two jobs on 200 real 640x480 frames (the eight views of rgbd-sequence copied
over and over, each with its pose, so that the occupied voxels stay those of
the eight views however many frames there are):

  fuse     `depthcloud fuse --voxel 5` into one binary PLY, against Open3D in
           one Python process: read_image, mask to 200..1500,
           create_from_depth_image, transform by the pose, accumulate,
           voxel_down_sample, write_point_cloud;
  convert  `depthcloud convert` to one binary PLY a frame in a real folder
           (each file synced before it is renamed into place, the folder
           after), against Open3D's loop: read_image, mask,
           create_from_depth_image, write_point_cloud (which syncs nothing).

Every run is a whole process, timed from outside; each case's peak memory
comes from GNU time in a first round whose times are not counted. The runs are interleaved in rounds (each round runs every case once,
in the same order), and each ratio is Open3D's time over depthcloud's in the
same round: the min and the median over the rounds are reported. The
one-thread figures run both sides pinned to one core (sched_setaffinity in
the child); the others give both the whole machine. Start-up is the
whole-process time of a one-frame convert, repeated. The machine is usually
shared: the load average is printed with the figures.

    /usr/bin/python3 bench/fuse_bench.py [--tool PATH] [--rounds N | --quick] [--core C]
    /usr/bin/python3 bench/fuse_bench.py --smoke     # a few frames, one round: does it run?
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
REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real")) / "rgbd-sequence"
F200 = (615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062)
VOXEL = 5.0
INTRINSICS = ["--fx", F200[0], "--cx", F200[1], "--fy", F200[2], "--cy", F200[3]]


# --- Open3D's side, run as a child process of this script (--peer) ----------

def peer_main(job, folder, out):
    """Imports Open3D, then does the job; prints the seconds the job took (the import not counted)."""
    import numpy as np
    import open3d as o3d
    sys.path.insert(0, str(ROOT / "tests/tools"))
    from open3d_pipeline import open3d_merged
    frames = sorted(pathlib.Path(folder).glob("*.depth.png"))
    start = time.perf_counter()
    if job == "fuse":
        merged = open3d_merged(o3d, frames, *F200)
        o3d.io.write_point_cloud(out, merged.voxel_down_sample(VOXEL))
    else:
        intrinsic = o3d.camera.PinholeCameraIntrinsic(640, 480, F200[0], F200[2], F200[1], F200[3])
        for f in frames:
            depth = np.asarray(o3d.io.read_image(str(f))).copy()
            depth[(depth < 200) | (depth > 1500)] = 0
            cloud = o3d.geometry.PointCloud.create_from_depth_image(o3d.geometry.Image(depth), intrinsic,
                                                                    depth_scale=1.0, depth_trunc=1e9)
            o3d.io.write_point_cloud(str(pathlib.Path(out) / (f.name[:-len(".depth.png")] + ".ply")), cloud)
    print(time.perf_counter() - start)


# --- Measuring ---------------------------------------------------------------

def run_measured(args, core=None, memory=False):
    """(seconds, peak RSS MiB or None, stdout). The peak comes from GNU time (%M), only when `memory`:
    wait4's own figure for a child counts the resident set of this process it was forked from, and
    time's exec would count in the seconds."""
    args = [str(a) for a in args]
    peak_file = None
    if memory:
        peak_file = tempfile.NamedTemporaryFile(prefix="depthcloud-peak-", delete=False)
        peak_file.close()
        args = ["/usr/bin/time", "-f", "%M", "-o", peak_file.name] + args
    # Pinned in the child before it runs the command, not by a taskset
    # process, whose own start (about a millisecond) would count as the
    # command's.
    pin = (lambda: os.sched_setaffinity(0, {core})) if core is not None else None
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(args, stdout=out, stderr=err, preexec_fn=pin)
        _, status, _ = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if child.returncode != 0:
            raise SystemExit("failed (%d): %s\n%s" % (child.returncode, " ".join(args), err.read().decode()))
        mib = None
        if peak_file is not None:
            with open(peak_file.name) as f:
                mib = int(f.read().split()[-1]) / 1024.0
            os.unlink(peak_file.name)
        return seconds, mib, out.read().decode()


def make_sequence(folder, frames):
    """`frames` copies of the eight real views with their poses, named in order."""
    views = sorted(REAL.glob("frame-*.depth.png"))
    folder.mkdir(parents=True)
    for i in range(frames):
        view = views[i % len(views)]
        shutil.copyfile(view, folder / ("frame-%06d.depth.png" % i))
        shutil.copyfile(str(view).replace(".depth.png", ".pose.txt"), folder / ("frame-%06d.pose.txt" % i))
    return folder


class Bench:
    def __init__(self, tool, scratch, seq, core, peer):
        self.tool, self.scratch, self.seq, self.core, self.peer = tool, scratch, seq, core, peer
        self.times = {}   # case -> [seconds per round]
        self.memory = {}  # case -> [peak MiB per round]

    def note(self, case, seconds, mib):
        self.times.setdefault(case, []).append(seconds)
        if mib is not None:
            self.memory.setdefault(case, []).append(mib)

    def fresh(self, name):
        path = self.scratch / name
        if path.is_dir():
            shutil.rmtree(path)
        elif path.exists():
            path.unlink()
        return path

    def depthcloud(self, job, threads, pinned, memory):
        if job == "fuse":
            args = [self.tool, "fuse", self.seq, "--pose-scale", 1000, "--voxel", VOXEL, "-o", self.fresh("fused.ply")]
        else:
            args = [self.tool, "convert", self.seq, "-o", self.fresh("clouds")]
        args += INTRINSICS + ["--threads", threads, "-q"]
        seconds, mib, _ = run_measured(args, self.core if pinned else None, memory)
        self.note((job, "depthcloud", threads, pinned), seconds, mib)

    def open3d(self, job, pinned, memory):
        out = self.fresh("open3d.ply" if job == "fuse" else "open3d-clouds")
        if job == "convert":
            out.mkdir()
        args = [sys.executable, __file__, "--peer", job, self.seq, out]
        _, mib, printed = run_measured(args, self.core if pinned else None, memory)
        self.note((job, "open3d", 0, pinned), float(printed.split()[-1]), mib)

    def round(self, thread_counts, memory=False):
        for job in ("fuse", "convert"):
            if self.peer:
                self.open3d(job, True, memory)
            self.depthcloud(job, 1, True, memory)
            for threads in thread_counts:
                self.depthcloud(job, threads, False, memory)
            if self.peer:
                self.open3d(job, False, memory)


def summary(values):
    return "min %.3f s, median %.3f s" % (min(values), statistics.median(values))


def ratios(peer, ours):
    r = [p / o for p, o in zip(peer, ours)]
    return "%.2f× (median %.2f×)" % (max(r), statistics.median(r)), r


def startup(tool, scratch, reps, core):
    """Whole-process seconds of a one-frame convert to binary PLY, pinned, repeated."""
    frame = sorted(REAL.glob("frame-*.depth.png"))[0]
    times = []
    for _ in range(reps):
        out = scratch / "one.ply"
        times.append(run_measured([tool, "convert", frame, "-o", out, "-q"] + INTRINSICS, core)[0])
    return times


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_name():
    fields = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    return "%s (family %s, model %s), %d cores" % (fields.get("model name"), fields.get("cpu family"),
                                                   fields.get("model"), os.cpu_count())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", default=str(ROOT / "build/release/tools/depthcloud/depthcloud"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="two rounds")
    parser.add_argument("--smoke", action="store_true", help="8 frames, one round, 1 and 2 threads: does it run?")
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--core", type=int, default=2, help="the core of the one-thread runs")
    parser.add_argument("--scratch", default=str(ROOT / "build/fuse-bench"),
                        help="a folder on a real disk for the frames and the outputs (emptied first)")
    parser.add_argument("--peer", nargs=3, metavar=("JOB", "FOLDER", "OUT"), help=argparse.SUPPRESS)
    o = parser.parse_args()
    if o.peer:
        return peer_main(*o.peer)
    if not REAL.is_dir():
        print("skipped: no real frames at %s" % REAL)
        return 77 if o.smoke else 1
    if not pathlib.Path(o.tool).is_file():
        raise SystemExit("no command at %s (build it, or give --tool)" % o.tool)
    rounds = 1 if o.smoke else 2 if o.quick else o.rounds
    frames = 8 if o.smoke else o.frames
    cores = os.cpu_count()
    thread_counts = [2] if o.smoke else sorted({t for t in (2, 4, 8, cores) if t <= cores})
    try:
        import open3d  # noqa: F401
        peer = True
    except ImportError:
        if not o.smoke:
            raise SystemExit("Open3D is not installed for %s" % sys.executable)
        peer = False
    scratch = pathlib.Path(o.scratch)
    if scratch.exists():
        shutil.rmtree(scratch)
    seq = make_sequence(scratch / "frames", frames)
    bench = Bench(o.tool, scratch, seq, o.core, peer)
    print("%s; load average before: %s" % (cpu_name(), load_average()))
    print("%d frames (640x480, the 8 real views repeated), %d round(s), one-thread runs on core %d, scratch %s"
          % (frames, rounds, o.core, scratch))
    # Once for the page cache and the disk, its times not counted: the peak
    # memory of each case comes from this round.
    bench.round(thread_counts, memory=True)
    bench.times.clear()
    for _ in range(rounds):
        bench.round(thread_counts)
    start = startup(o.tool, scratch, 5 if o.smoke else 30, o.core)
    print("load average after: %s" % load_average())

    for job in ("fuse", "convert"):
        name = "fuse --voxel %g" % VOXEL if job == "fuse" else "convert to binary PLY"
        print("\n%s, %d frames" % (name, frames))
        print("| run | time | peak memory | Open3D / depthcloud, best (median) |")
        print("|---|---|---|---|")
        for pinned in (True, False):
            if peer:
                t = bench.times[(job, "open3d", 0, pinned)]
                print("| Open3D, %s | %s | %.0f MiB | |" % ("one core" if pinned else "whole machine", summary(t),
                                                          max(bench.memory[(job, "open3d", 0, pinned)])))
        for threads in [1] + thread_counts:
            pinned = threads == 1
            t = bench.times[(job, "depthcloud", threads, pinned)]
            ratio = ""
            if peer:
                ratio = ratios(bench.times[(job, "open3d", 0, pinned)], t)[0]
            print("| depthcloud --threads %d%s | %s | %.0f MiB | %s |"
                  % (threads, ", one core" if pinned else "", summary(t),
                     max(bench.memory[(job, "depthcloud", threads, pinned)]), ratio))
        one = statistics.median(bench.times[(job, "depthcloud", 1, True)])
        scaling = ", ".join("%d: %.2f×" % (t, one / statistics.median(bench.times[(job, "depthcloud", t, False)]))
                            for t in thread_counts)
        print("scaling over one pinned thread (medians): %s" % scaling)
    print("\nstart-up: a one-frame convert, whole process, %d runs on core %d: min %.1f ms, median %.1f ms"
          % (len(start), o.core, 1000 * min(start), 1000 * statistics.median(start)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
