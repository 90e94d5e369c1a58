"""The pages and previews the command makes of real frames (convert --html)
and of the fused real sequence (fuse --html, fuse --preview), opened in
headless Chromium: offline with no error and no request, the frame's valid
pixels drawn where its intrinsics put them, a drag and the reset, the budget,
the views' cameras, and the same bytes for any --threads."""
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest
from conftest import ROOT, page_data

sys.path.insert(0, str(ROOT / "tests"))
from cloud_reader import read_cloud  # noqa: E402

REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real"))
SEQUENCE = REAL / "rgbd-sequence"
FRAME = REAL / "apc-f200-015.depth.png"  # the sequence's first view, frame-000015
# fx, cx, fy, cy: the F200's depth registered to its colour camera (the data folder's README).
F200 = ("615.1951904296875", "298.44268798828125", "615.19525146484375", "247.51919555664062")
CAMERA = ["--fx", F200[0], "--cx", F200[1], "--fy", F200[2], "--cy", F200[3]]
BACKGROUND = np.array([0x10, 0x14, 0x18])
WIDTH, HEIGHT = 800, 600
# The preview's plot (802 x 624 at 24, 72), where its camera view fits the 640 x 480 frame: 802 x 602 at 24, 83.
PREVIEW_BACKGROUND = np.array([40, 40, 40])
PREVIEW_FRAME = (24, 83, 802 / 640)  # left, top, plot pixels a frame pixel

if not (SEQUENCE / "README.md").is_file():
    pytest.skip("no real data at %s" % REAL, allow_module_level=True)


def tool_path():
    path = pathlib.Path(os.environ.get("DEPTHCLOUD_TOOL", ROOT / "build/tools/tools/depthcloud/depthcloud"))
    if not path.is_file():
        pytest.skip("depthcloud command not built: %s" % path)
    return str(path)


def run(*args):
    result = subprocess.run([tool_path(), *map(str, args)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    return result


def valid_pixels(path):
    from PIL import Image

    depth = np.asarray(Image.open(path)).astype(np.int64)
    return (depth >= 200) & (depth <= 1500)


@pytest.fixture(scope="session")
def made():
    """Every page and preview under test, made once; kept in build/page/command/ to be looked at."""
    folder = pathlib.Path(os.environ.get("DEPTHCLOUD_PAGE_DIR", ROOT / "build" / "page")).resolve() / "command"
    (folder / "screenshots").mkdir(parents=True, exist_ok=True)
    run("convert", FRAME, *CAMERA, "-o", folder / "frame.ply", "--html", folder / "frame.html",
        "--preview", folder / "frame-camera.png", "--preview-view", "camera")
    run("convert", FRAME, *CAMERA, "-o", folder / "frame-colour.ply", "--html", folder / "frame-colour.html",
        "--color", SEQUENCE / "frame-000015.color.png")
    run("convert", FRAME, *CAMERA, "-o", folder / "frame-5000.ply", "--html", folder / "frame-5000.html",
        "--html-points", "5000")
    fuse = ["fuse", SEQUENCE, *CAMERA, "--pose-scale", "1000", "-q"]
    for threads in ("1", "4"):
        # Same names in two folders: the page names its cloud.
        (folder / threads).mkdir(exist_ok=True)
        run(*fuse, "--threads", threads, "-o", folder / threads / "fused.ply", "--html", folder / threads / "fused.html",
            "--color", SEQUENCE, "--preview", folder / threads / "fused-top.png")
        run(*fuse, "--threads", threads, "--voxel", "3", "-o", folder / threads / "voxel.ply",
            "--html", folder / threads / "voxel.html", "--html-points", "20000")
    summary = run(*fuse[:-1], "-o", folder / "fused-1000.ply", "--html", folder / "fused-1000.html",
                  "--html-points", "1000", "--preview", folder / "fused-camera.png", "--preview-view", "camera")
    folder.joinpath("fused-1000.summary").write_text(summary.stdout)
    # From the second view on: the first view's camera is then away from the world's origin.
    later = sorted(SEQUENCE.glob("frame-*.depth.png"))[1:]
    run("fuse", *later, *CAMERA, "--pose-scale", "1000", "-q", "-o", folder / "later.ply",
        "--preview", folder / "later-camera.png", "--preview-view", "camera")
    return folder


@pytest.fixture
def opened(browser, made):
    pages = []

    def open_page(name):
        page = browser.open((made / name).as_uri())
        pages.append(page)
        return page

    yield open_page
    for page in pages:
        browser.send("Target.closeTarget", {"targetId": page.send("Target.getTargetInfo")["targetInfo"]["targetId"]})


def non_background(image, background=BACKGROUND):
    return np.any(np.abs(image.astype(int) - background) > 2, axis=2)


@pytest.mark.parametrize("name", ["frame.html", "frame-colour.html", "frame-5000.html", "1/fused.html",
                                  "fused-1000.html", "1/voxel.html"])
def test_command_pages_load_offline_with_no_error_and_no_request(opened, made, name):
    page = opened(name)
    page.settle()
    assert [p["request"]["url"] for p in page.named("Network.requestWillBeSent")] == [(made / name).as_uri()]
    errors = [p for p in page.named("Runtime.consoleAPICalled") if p["type"] in ("error", "assert", "warning")]
    errors += page.named("Runtime.exceptionThrown")
    errors += [p for p in page.named("Log.entryAdded") if p["entry"]["level"] in ("error", "warning")]
    assert errors == []


def point_squares(valid, left, top, scale, size):
    """The canvas pixels a size-pixel point drawn at each valid pixel's centre covers, and the square's corner."""
    v, u = np.nonzero(valid)
    x0 = np.floor(left + scale * (u + 0.5) - size / 2).astype(int)
    y0 = np.floor(top + scale * (v + 0.5) - size / 2).astype(int)
    return x0, y0


def overlap(drawn, valid, left, top, scale, size):
    """Recall: the share of valid pixels with something drawn on their point's square; precision: the share
    of drawn pixels on or beside (one pixel) a valid pixel's square."""
    x0, y0 = point_squares(valid, left, top, scale, size)
    h, w = drawn.shape
    hit = np.zeros(len(x0), bool)
    predicted = np.zeros((h + 2, w + 2), bool)
    for dy in range(size):
        for dx in range(size):
            xs, ys = np.clip(x0 + dx, 0, w - 1), np.clip(y0 + dy, 0, h - 1)
            hit |= drawn[ys, xs]
            for ey in (-1, 0, 1):
                for ex in (-1, 0, 1):
                    predicted[ys + 1 + ey, xs + 1 + ex] = True
    lit = np.argwhere(drawn)
    return hit.mean(), predicted[lit[:, 0] + 1, lit[:, 1] + 1].mean()


def test_convert_start_view_draws_the_frames_valid_pixels_where_its_intrinsics_put_them(opened, made):
    page = opened("frame.html")
    image = page.screenshot(made / "screenshots" / "frame-start.png")
    page.screenshot(made / "screenshots" / "frame-controls.png", controls=True)
    valid = valid_pixels(FRAME)
    assert page.evaluate("depthcloudViewer.points") == valid.sum()
    # The 640 x 480 frame fills the 800 x 600 canvas: 1.25 canvas pixels a pixel, 2-pixel points.
    recall, precision = overlap(non_background(image), valid, 0.0, 0.0, 1.25, 2)
    assert recall > 0.995 and precision > 0.995, (recall, precision)
    # Against the frame mirrored, far less agrees: the measure sees a misplaced view.
    recall_mirrored, precision_mirrored = overlap(non_background(image), valid[:, ::-1], 0.0, 0.0, 1.25, 2)
    assert recall_mirrored < 0.8 and precision_mirrored < 0.8, (recall_mirrored, precision_mirrored)


def test_convert_start_view_draws_each_point_in_its_own_colour(opened, made):
    page = opened("frame-colour.html")
    image = page.screenshot(made / "screenshots" / "frame-colour-start.png").astype(int)
    page.screenshot(made / "screenshots" / "frame-colour-controls.png", controls=True)
    meta, xyz, rgb = page_data(made / "frame-colour.html")
    assert meta["coloured"] and len(rgb) == len(xyz)
    u = np.rint(float(F200[0]) * xyz[:, 0] / xyz[:, 2] + float(F200[1])).astype(int)
    v = np.rint(float(F200[2]) * xyz[:, 1] / xyz[:, 2] + float(F200[3])).astype(int)
    x0, y0 = np.floor(1.25 * (u + 0.5) - 1).astype(int), np.floor(1.25 * (v + 0.5) - 1).astype(int)
    found = np.zeros(len(xyz), bool)
    for dy in range(2):
        for dx in range(2):
            ys, xs = np.clip(y0 + dy, 0, HEIGHT - 1), np.clip(x0 + dx, 0, WIDTH - 1)
            found |= np.all(np.abs(image[ys, xs] - rgb) <= 2, axis=1)
    # A neighbour's square may cover all of a point's own pixels: nearly every point still shows.
    assert found.mean() > 0.95, found.mean()


def test_a_drag_changes_the_real_view_and_reset_restores_it(opened, made):
    page = opened("frame.html")
    start = page.screenshot()
    page.mouse_drag(400, 300, 540, 380)
    moved = page.screenshot(made / "screenshots" / "frame-drag.png")
    assert np.any(moved != start, axis=2).mean() > 0.2
    assert non_background(moved).sum() > 10000
    page.click("dc-reset")
    assert np.array_equal(page.screenshot(), start)


def test_the_budget_holds_and_the_page_says_what_it_shows(opened, made):
    page = opened("frame-5000.html")
    valid = int(valid_pixels(FRAME).sum())
    assert page.evaluate("depthcloudViewer.points") == 5000
    assert page.evaluate("document.getElementById('dc-count').textContent") == "showing 5,000 of %s points" % (
        format(valid, ","))
    fused = opened("fused-1000.html")
    total = int(re.search(r"(\d+) points out", (made / "fused-1000.summary").read_text()).group(1))
    assert fused.evaluate("depthcloudViewer.points") == 1000
    assert fused.evaluate("document.getElementById('dc-count').textContent") == "showing 1,000 of %s points" % (
        format(total, ","))
    fused.screenshot(made / "screenshots" / "fused-1000-controls.png", controls=True)
    # The page's points are points of the cloud fuse wrote, within the page's 16-bit step.
    meta, xyz, _ = page_data(made / "fused-1000.html")
    cloud = read_cloud(made / "fused-1000.ply").points.astype(np.float64)
    assert len(cloud) == total == meta["source"]
    half_step = (np.array(meta["high"]) - np.array(meta["low"])) / 65535 / 2 * 1.001
    order = np.argsort(cloud[:, 0])
    xs = cloud[order, 0]
    for point in xyz:
        near = cloud[order[np.searchsorted(xs, point[0] - half_step[0]):np.searchsorted(xs, point[0] + half_step[0],
                                                                                         side="right")]]
        assert np.any(np.all(np.abs(near - point) <= half_step, axis=1)), point


def test_fused_page_marks_each_views_camera_and_is_the_same_for_any_thread_count(opened, made):
    for name in ("fused.html", "voxel.html"):
        assert (made / "1" / name).read_bytes() == (made / "4" / name).read_bytes(), name
    meta, xyz, rgb = page_data(made / "1" / "fused.html")
    poses = sorted(SEQUENCE.glob("frame-*.pose.txt"))
    expected = [np.loadtxt(p)[:3, 3] * 1000 for p in poses]
    # With --voxel the frames merge on every thread: the markers still come in frame order.
    for threads in ("1", "4"):
        for name in ("fused.html", "voxel.html"):
            assert np.allclose(page_data(made / threads / name)[0]["cameras"], expected, atol=1e-3), (threads, name)
    assert meta["coloured"] and len(xyz) == 500000 and meta["source"] > 500000
    page = opened("1/fused.html")
    page.screenshot(made / "screenshots" / "fused-controls.png", controls=True)
    image = page.screenshot(made / "screenshots" / "fused-start.png")
    magenta = np.all(np.abs(image.astype(int) - (0xff, 0x40, 0xe0)) <= 3, axis=2)
    assert magenta.sum() >= 50
    voxel, _, _ = page_data(made / "1" / "voxel.html")
    assert voxel["points"] == 20000 and voxel["source"] == len(read_cloud(made / "1" / "voxel.ply").points)


def preview_plot(path):
    from PIL import Image

    image = np.asarray(Image.open(path).convert("RGB"))
    left, top, _ = PREVIEW_FRAME
    return non_background(image, PREVIEW_BACKGROUND)[top:top + 602, left:left + 802]


def test_camera_previews_show_the_first_views_valid_pixels(made):
    valid = valid_pixels(FRAME)
    # convert: each valid pixel fills its own cell, from floor(scale * column), splatted 2 wide.
    scale = PREVIEW_FRAME[2]
    recall, precision = overlap(preview_plot(made / "frame-camera.png"), valid, 1 - scale / 2, 1 - scale / 2, scale, 2)
    assert recall > 0.995 and precision > 0.99, (recall, precision)
    # fuse from its first view's camera: that view's valid pixels, among the other views' points. The
    # neighbouring view's pixels agree less: the picture is this camera's.
    later = sorted(SEQUENCE.glob("frame-*.depth.png"))[1]
    plot = preview_plot(made / "later-camera.png")
    recall, precision = overlap(plot, valid_pixels(later), 1 - scale / 2, 1 - scale / 2, scale, 2)
    assert recall > 0.97 and precision > 0.88, (recall, precision)
    recall_before, precision_before = overlap(plot, valid, 1 - scale / 2, 1 - scale / 2, scale, 2)
    assert recall - recall_before > 0.05 and precision - precision_before > 0.05
    # Of 1000 points, splatted.
    assert 0.002 < preview_plot(made / "fused-camera.png").mean() < 0.5
    top = preview_plot(made / "1" / "fused-top.png")
    assert top.mean() > 0.05
    assert (made / "1" / "fused-top.png").read_bytes() == (made / "4" / "fused-top.png").read_bytes()
