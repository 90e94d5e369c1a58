#!/usr/bin/env python3
"""The page's median frame time in headless Chromium's software renderer
(SwiftShader, 800 x 600) for several point budgets, measured in interleaved
rounds, and each page's size:

    bench/page_frame_times.py [DEPTHCLOUD] [BUDGET...]

The pages are convert's of one synthetic 1300 x 1000 frame (every pixel
valid, a wavy surface 600..1400 mm deep), subsampled to each budget by
--html-points, so every budget draws a whole frame's spread of points."""
import pathlib
import statistics
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "page"))
import chromium  # noqa: E402

ROUNDS, FRAMES = 3, 15


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build/tools/tools/depthcloud/depthcloud")
    budgets = [int(b) for b in sys.argv[2:]] or [250000, 500000, 1000000]
    folder = pathlib.Path(tempfile.mkdtemp(prefix="depthcloud-frame-times-"))
    h, w = 1000, 1300
    v, u = np.mgrid[0:h, 0:w]
    depth = (1000 + 300 * np.sin(u / 90.0) * np.cos(v / 70.0) + 100 * (u / w)).astype(np.uint16)
    Image.fromarray(depth).save(folder / "wave.png")
    pages = {}
    for budget in budgets:
        page = folder / ("wave-%d.html" % budget)
        subprocess.run([tool, "convert", str(folder / "wave.png"), "--fx", "1000", "--fy", "1000", "--cx", "649.5",
                        "--cy", "499.5", "-o", str(folder / "wave.ply"), "--html", str(page), "--html-points",
                        str(budget), "-q"], check=True)
        pages[budget] = page
    browser = chromium.Browser()
    medians = {b: [] for b in budgets}
    try:
        opened = {b: browser.open(p.as_uri()) for b, p in pages.items()}
        for _ in range(ROUNDS):
            for b in budgets:  # interleaved: each round times every budget once
                times = [opened[b].evaluate("depthcloudViewer.timeFrame()") for _ in range(FRAMES)]
                medians[b].append(statistics.median(times))
    finally:
        browser.close()
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), "?")
    print("CPU: %s; %d rounds of %d frames, 800 x 600 canvas" % (cpu, ROUNDS, FRAMES))
    base = statistics.median(medians[budgets[0]])
    for b in budgets:
        m = statistics.median(medians[b])
        print("%9d points: median frame %.1f ms (rounds %s), %.2fx the first, page %.1f MB" % (
            b, m, " ".join("%.1f" % x for x in medians[b]), m / base, pages[b].stat().st_size / 1e6))


if __name__ == "__main__":
    main()
