#!/usr/bin/python3
"""Turns depthcloud_bench's JSON output into docs/benchmarks.md and a PNG chart.

Every figure is the median time of an implementation divided by the median
time of the roofline of the same job, frame and size, measured in the same
run: absolute times on a shared machine drift by 10-25 %, ratios much less.

Usage: make_report.py results.json benchmarks.md benchmarks.png
"""
import json
import os
import sys
from collections import defaultdict

SIZES = ["640x480", "1280x720", "1920x1080"]
# Goals, as ratios to the roofline, for every frame kind on an AVX-512 CPU;
# real frames are 640x480. The aim beyond them: twice as fast as the fastest
# peer on each frame kind and size.
GOALS = {"convert": [2.0, 2.0, 1.5], "align": [1.5, 1.5, 1.3]}
PEER_AIM = 2.0
OURS = ["scalar", "sse2", "avx2", "avx512", "avx512-divide", "shipped"]
STREAMS = ["roofline-avx2", "roofline-avx2-prefetch", "roofline-avx512", "roofline-avx512-prefetch"]
BASELINES = ["roofline"] + STREAMS + ["literal"]
NOT_PEERS = set(OURS) | set(BASELINES)
LABELS = {
    "roofline": "roofline (memory traffic only: the fastest stream below)",
    "roofline-avx2": "roofline stream, AVX2, hardware prefetch only",
    "roofline-avx2-prefetch": "roofline stream, AVX2, software prefetch",
    "roofline-avx512": "roofline stream, AVX-512, hardware prefetch only",
    "roofline-avx512-prefetch": "roofline stream, AVX-512, software prefetch",
    "literal": "literal (cv::Mat::at loop / 4x4 cv::transform + copy)",
    "scalar": "depthcloud scalar",
    "sse2": "depthcloud SSE2",
    "avx2": "depthcloud AVX2",
    "avx512": "depthcloud AVX-512",
    "avx512-divide": "depthcloud AVX-512 with divisions throughout (not dispatched)",
    "shipped": "depthcloud shipped entry point",
    "cv-transform-in-place": "cv::transform 3x4, in place",
    "cv-transform-out-of-place": "cv::transform 3x4, out of place",
    "opencv-rgbd": "OpenCV contrib rgbd depthTo3d",
    "pcl": "PCL (organized loop / transformPointCloud)",
    "open3d": "Open3D (CreateFromDepthImage / Transform)",
}


def load(path):
    data = json.load(open(path))
    medians, allocs = {}, {}
    for run in data["benchmarks"]:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        name = run.get("run_name", run["name"]).replace("/real_time", "")
        job, frame, size, impl = name.split("/")[:4]
        medians[(job, frame, size, impl)] = run["real_time"]
        if "allocs_per_call" in run:
            allocs[(job, frame, size, impl)] = run["allocs_per_call"]
    # The roofline is the fastest of the streams: plain and prefetching, with
    # AVX2 and (where the CPU has it) AVX-512 loads and stores.
    for key in {k[:3] for k in medians if k[3] in STREAMS}:
        medians[key + ("roofline",)] = min(medians[key + (s,)] for s in STREAMS if key + (s,) in medians)
    return data.get("context", {}), medians, allocs


def cpu_name():
    """Vendor, family/model and the vector features that matter, from the
    measuring machine's /proc/cpuinfo (run.sh writes the report right there)."""
    try:
        text = open("/proc/cpuinfo").read()
    except OSError:
        return "an unnamed CPU"
    first = text.split("\n\n")[0]
    fields = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in first.splitlines() if ":" in line)}
    get = lambda k: fields.get(k, "?")
    wanted = ("sse2", "avx", "avx2", "fma")
    flags = [f for f in get("flags").split() if f in wanted or f.startswith("avx512")]
    return (f"{get('model name')} ({get('vendor_id')}, family {get('cpu family')} model {get('model')}; "
            f"{' '.join(flags) or 'no AVX'})")


def ratios(medians):
    out = {}
    for (job, frame, size, impl), t in medians.items():
        roof = medians.get((job, frame, size, "roofline"))
        if roof:
            out[(job, frame, size, impl)] = t / roof
    return out


def impls_of(ratio, job):
    found = {k[3] for k in ratio if k[0] == job}
    order = BASELINES + OURS
    return [i for i in order if i in found] + sorted(found - set(order))


def table(ratio, medians, job, columns):
    head = "| implementation | " + " | ".join(f"{f} {s}" for f, s in columns) + " |"
    rows = [head, "|" + "---|" * (len(columns) + 1)]
    rows.append("| roofline, ms | " + " | ".join(
        f"{medians[(job, f, s, 'roofline')]:.3f}" if (job, f, s, "roofline") in medians else "" for f, s in columns) + " |")
    for impl in impls_of(ratio, job):
        cells = []
        for f, s in columns:
            r = ratio.get((job, f, s, impl))
            cells.append("" if r is None else f"{r:.2f}x")
        rows.append(f"| {LABELS.get(impl, impl)} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def goal_lines(ratio, job, columns):
    """One line per frame kind and size: the shipped entry point against the
    roofline goal, and against the fastest peer on that same frame."""
    rows = ["| frame | shipped | goal | fastest peer on this frame | peer / shipped (aim 2x) |", "|---|---|---|---|---|"]
    for f, size in columns:
        ours = ratio.get((job, f, size, "shipped"))
        if ours is None:
            continue
        goal = GOALS[job][SIZES.index(size)]
        peers = {impl: r for (j, fr, s, impl), r in ratio.items()
                 if j == job and fr == f and s == size and impl not in NOT_PEERS}
        verdict = "met" if ours <= goal else "not met"
        if peers:
            name = min(peers, key=peers.get)
            speedup = peers[name] / ours
            peer = f"{LABELS.get(name, name)} {peers[name]:.2f}x"
            aim = f"{speedup:.2f}x: {'met' if speedup >= PEER_AIM else 'not met'}"
        else:
            peer, aim = "none measured", ""
        rows.append(f"| {f} {size} | {ours:.2f}x | {goal}x: {verdict} | {peer} | {aim} |")
    return "\n".join(rows)


def quotient_lines(medians, columns):
    """The AVX-512 path's quotient method, chosen by measurement: the guarded
    scaled products against the two true divisions, in the same run."""
    cells = []
    for f, size in columns:
        scaled = medians.get(("convert", f, size, "avx512"))
        divide = medians.get(("convert", f, size, "avx512-divide"))
        if divide and scaled:
            cells.append(f"{f} {size}: {scaled:.3f} against {divide:.3f} ms ({divide / scaled:.2f})")
    if not cells:
        return ""
    return ("\nAVX-512 quotient method: guarded scaled products (dispatched) against divisions throughout (not "
            "dispatched), and the time of the divisions over the products:\n\n"
            + "\n".join(f"- {c}" for c in cells) + "\n")


def chart(ratio, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(14, 5.5))
    for ax, job, title in zip(axes, ["convert", "align"], ["CvtDepthImg2PCLData", "DualCameraDataAlign (in place)"]):
        impls = [i for i in impls_of(ratio, job) if not i.startswith("roofline")]
        width = 0.8 / len(SIZES)
        for k, size in enumerate(SIZES):
            values = [ratio.get((job, "invalid25", size, impl), 0) for impl in impls]
            xs = [n + (k - 1) * width for n in range(len(impls))]
            ax.bar(xs, values, width, label=size)
        for k, goal in enumerate(GOALS[job]):
            ax.axhline(goal, color=f"C{k}", linestyle="--", linewidth=0.8)
        ax.axhline(1.0, color="black", linewidth=0.8)
        ax.set_yscale("log")
        ax.set_xticks(range(len(impls)))
        ax.set_xticklabels(impls, rotation=35, ha="right")
        ax.set_ylabel("time / roofline (lower is better)")
        ax.set_title(f"{title}, 25 % invalid pixels")
        ax.legend(title="frame (dashed: goal)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    source, md_path, png_path = sys.argv[1:4]
    context, medians, allocs = load(source)
    ratio = ratios(medians)
    synth = [(f, s) for f in ("valid", "invalid25") for s in SIZES]
    real = sorted({(f, s) for (j, f, s, _) in ratio if j == "convert" and f.startswith("real-")})
    caches = ", ".join(f"L{c['level']} {c['size'] // 1024} KiB" for c in context.get("caches", []))
    columns = synth + real
    text = f"""# Benchmarks

Measured by `bench/run.sh` (Google Benchmark, one core pinned with `taskset`, median of 9 repetitions) on
{cpu_name()}, {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz ({caches}),
{context.get('date', '')}.
Each figure is an implementation's median time divided by the median time of the roofline of the same job and
frame in the same run: the roofline reads 2 B and writes 12 B per pixel (conversion), or reads and writes 12 B
per point in place (alignment), with no arithmetic; it is the fastest of four streams (AVX2 and, where the CPU
has it, AVX-512 loads and stores, each plain and with software prefetching), so that no kernel beats its
roofline by its vector width or by prefetching alone. Lower is better; 1.00x is the memory limit. The same
buffers are reused call after call, so the smaller frames are served from the caches.

Frames: `valid` has every depth inside 200..1500; `invalid25` has a quarter of its pixels, scattered, outside;
`real-*` are the 640x480 frames of the test data folder. The alignment moves the cloud each frame converts to
(a real frame's cloud is mostly invalid points, which become t). Every depthcloud path gives the same bits.

![ratios to the roofline](benchmarks.png)

## Conversion (CvtDepthImg2PCLData)

{table(ratio, medians, 'convert', synth)}

## Alignment (DualCameraDataAlign, in place)

{table(ratio, medians, 'align', synth)}
"""
    if real:
        text += f"""
## Real frames

Conversion:

{table(ratio, medians, 'convert', real)}

Alignment:

{table(ratio, medians, 'align', real)}
"""
    text += f"""
## Goals

Conversion, goal {' / '.join(f'{g}x' for g in GOALS['convert'])} at {', '.join(SIZES)}:

{goal_lines(ratio, 'convert', columns)}

Alignment, goal {' / '.join(f'{g}x' for g in GOALS['align'])}:

{goal_lines(ratio, 'align', columns)}
{quotient_lines(medians, columns)}
"""
    if allocs:
        text += "\n## Allocations per call (640x480, invalid25)\n\n| implementation | conversion | alignment |\n|---|---|---|\n"
        for impl in impls_of(ratio, "convert") + [i for i in impls_of(ratio, "align") if i not in impls_of(ratio, "convert")]:
            cells = []
            for job in ("convert", "align"):
                a = allocs.get((job, "invalid25", "640x480", impl))
                cells.append("" if a is None else f"{a:g}")
            if cells != ["", ""]:
                text += f"| {LABELS.get(impl, impl)} | {cells[0]} | {cells[1]} |\n"
    text += """
Peers write their own cloud types with their own conventions (metres in OpenCV rgbd, NaN for invalid points in
the PCL loop, doubles in Open3D) and are compared for speed only. PCL has no public depth-to-cloud function: its
row is the organized loop its grabbers use, over `pcl::PointCloud<pcl::PointXYZ>`.
"""
    # Measurements kept by hand beside this script: the kernels' design choices,
    # the whole fuse and convert jobs against Open3D (bench/fuse_bench.py), and
    # depthcloud.dask from one worker to every core (bench/dask_scaling.py).
    for name in ("design_measurements.md", "fuse_measurements.md", "dask_measurements.md"):
        text += "\n" + open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name)).read()
    os.makedirs(os.path.dirname(md_path) or ".", exist_ok=True)
    open(md_path, "w").write(text)
    chart(ratio, png_path)


if __name__ == "__main__":
    main()
