"""`depthcloud view` in headless Chromium (software WebGL, network offline):
pages of a synthetic coloured PLY, of a PCD written by Open3D, of several
clouds at once and of a cloud with a hostile name load with no error and no
request, draw their points in their own colours, and show every name as
text. Pages and screenshots go to build/page/view/."""
import math
import os
import pathlib
import struct
import subprocess

import numpy as np
import pytest
from conftest import ROOT, page_data

BACKGROUND = np.array([0x10, 0x14, 0x18])
HOSTILE = "</script><img src=x onerror=alert(1)>.ply"
# Four quadrants of a 40 x 30 grid on the plane z = 1000, one colour each.
QUADRANTS = [(230, 40, 40), (40, 200, 60), (50, 90, 240), (240, 220, 30)]


def non_background(image):
    return np.any(np.abs(image.astype(int) - BACKGROUND) > 2, axis=2)


def grid_cloud():
    xyz, rgb = [], []
    for row in range(30):
        for col in range(40):
            xyz.append((col * 20.0 - 390.0, row * 20.0 - 290.0, 1000.0 + 3.0 * col))
            rgb.append(QUADRANTS[(row >= 15) * 2 + (col >= 20)])
    return np.array(xyz, dtype="<f4"), np.array(rgb, dtype=np.uint8)


def write_ply(path, xyz, rgb):
    head = ("ply\nformat binary_little_endian 1.0\ncomment a synthetic grid\nelement vertex %d\n"
            "property float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
            "property uchar blue\nend_header\n" % len(xyz)).encode()
    path.write_bytes(head + b"".join(struct.pack("<3f3B", *p, *c) for p, c in zip(xyz.tolist(), rgb.tolist())))


def write_organized_pcd(path):
    """A 4 x 3 organized cloud as PCL writes an RGB-D frame, half its points NaN."""
    lines = []
    for i in range(12):
        if i % 2:
            lines.append("nan nan nan 0")
        else:
            lines.append("%d %d 900 %d" % (i * 10, i * 5, 0xFF000000 | (i * 20) << 16 | 100 << 8 | 200))
    path.write_text("VERSION 0.7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F F\nCOUNT 1 1 1 1\nWIDTH 4\nHEIGHT 3\n"
                    "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS 12\nDATA ascii\n" + "\n".join(lines) + "\n")


@pytest.fixture(scope="session")
def view_dir(page_dir):
    tool = pathlib.Path(os.environ.get("DEPTHCLOUD_TOOL", ROOT / "build/tools/tools/depthcloud/depthcloud"))
    if not tool.is_file():
        pytest.skip("the depthcloud command is not built: %s" % tool)
    folder = page_dir / "view"
    clouds = folder / "clouds"
    (clouds / "<").mkdir(parents=True, exist_ok=True)
    xyz, rgb = grid_cloud()
    write_ply(clouds / "grid.ply", xyz, rgb)
    write_ply(clouds / "<" / HOSTILE[2:], xyz, rgb)  # the path "</script>..." names the folder "<"
    write_organized_pcd(clouds / "organized.pcd")

    def view(page, *args):
        result = subprocess.run([str(tool), "view", *args, "-o", str(folder / page)], cwd=clouds,
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        return result.stdout

    view("grid.html", "grid.ply")
    view("hostile.html", HOSTILE)
    view("several.html", "grid.ply", "organized.pcd", "--html-points", "500")
    try:
        import open3d as o3d
    except ImportError:
        o3d = None
    if o3d is not None:
        # A coloured sphere, as Open3D writes it by default and compressed (LZF).
        n = 4000
        k = np.arange(n) + 0.5
        phi, theta = np.arccos(1 - 2 * k / n), math.pi * (1 + 5 ** 0.5) * k
        points = np.stack([np.cos(theta) * np.sin(phi), np.sin(theta) * np.sin(phi), np.cos(phi)], 1) * 300.0
        points[:, 2] += 1200.0
        sphere = o3d.geometry.PointCloud()
        sphere.points = o3d.utility.Vector3dVector(points)
        sphere.colors = o3d.utility.Vector3dVector(np.clip((points - points.min(0)) / np.ptp(points, 0), 0, 1))
        for name, options in (("sphere-open3d.pcd", {}), ("sphere-open3d-compressed.pcd", dict(compressed=True))):
            assert o3d.io.write_point_cloud(str(clouds / name), sphere, **options)
            view(name.replace(".pcd", ".html"), name)
    (folder / "screenshots").mkdir(exist_ok=True)
    return folder, o3d is not None


@pytest.fixture
def opened(browser, view_dir):
    folder, have_open3d = view_dir
    pages = []

    def open_page(name):
        if name.startswith("sphere") and not have_open3d:
            pytest.skip("open3d is not installed (the page of an Open3D PCD)")
        page = browser.open((folder / (name + ".html")).as_uri())
        pages.append(page)
        return page

    yield open_page
    for page in pages:
        browser.send("Target.closeTarget", {"targetId": page.send("Target.getTargetInfo")["targetInfo"]["targetId"]})


VIEW_PAGES = ["grid", "hostile", "several", "sphere-open3d", "sphere-open3d-compressed"]


@pytest.mark.parametrize("name", VIEW_PAGES)
def test_view_pages_load_offline_with_no_error_and_draw_their_points(opened, view_dir, name):
    folder, _ = view_dir
    page = opened(name)
    page.settle()
    requests = [p["request"]["url"] for p in page.named("Network.requestWillBeSent")]
    assert requests == [(folder / (name + ".html")).as_uri()], "the page asked for more than itself"
    errors = [p for p in page.named("Runtime.consoleAPICalled") if p["type"] in ("error", "assert", "warning")]
    errors += page.named("Runtime.exceptionThrown")
    errors += [p for p in page.named("Log.entryAdded") if p["entry"]["level"] in ("error", "warning")]
    assert errors == []
    assert page.named("Page.javascriptDialogOpening") == []
    page.screenshot(folder / "screenshots" / (name + "-controls.png"), controls=True)
    image = page.screenshot(folder / "screenshots" / (name + "-start.png"))
    assert non_background(image).sum() >= 4 * min(meta_points(folder / (name + ".html")), 1000)
    # Started from the cloud: no camera of a frame.
    meta, _, _ = page_data(folder / (name + ".html"))
    assert meta["intrinsics"] is None
    assert page.evaluate("document.getElementById('dc-view-start').textContent") == "front"


def lit_colours(image):
    return image[non_background(image)].astype(int)


def meta_points(path):
    return page_data(path)[0]["points"]


def test_the_grid_shows_its_own_colours_name_count_and_bounds(opened, view_dir):
    folder, _ = view_dir
    page = opened("grid")
    meta, xyz, rgb = page_data(folder / "grid.html")
    want_xyz, want_rgb = grid_cloud()
    step = (np.array(meta["high"]) - np.array(meta["low"])) / 65535
    assert meta["coloured"] and meta["points"] == 1200 and meta["source"] == 1200
    assert np.all(np.abs(xyz - want_xyz) <= step / 2 + 1e-9) and np.array_equal(rgb, want_rgb)
    assert page.evaluate("document.getElementById('dc-name').textContent") == "grid.ply"
    assert page.evaluate("document.getElementById('dc-count').textContent") == "1,200 points"
    assert page.evaluate("document.getElementById('dc-bounds').textContent") == (
        "x -390 \u2026 390, y -290 \u2026 290, z 1000 \u2026 1117")
    # Every quadrant's colour is on the screen, and the lit pixels are the cloud's colours.
    image = page.screenshot()
    lit = lit_colours(image)
    for colour in QUADRANTS:
        assert (np.abs(lit - colour).max(axis=1) <= 3).sum() > 100, colour
    near_a_colour = np.min([np.abs(lit - c).max(axis=1) for c in QUADRANTS], axis=0) <= 3
    assert near_a_colour.mean() > 0.95


def test_several_clouds_share_one_page_within_the_budget_and_nan_points_are_left_out(opened, view_dir):
    folder, _ = view_dir
    page = opened("several")
    meta, xyz, rgb = page_data(folder / "several.html")
    # 1200 grid points and the 6 finite points of the organized cloud; 500 shown.
    assert meta["source"] == 1206 and meta["points"] == 500 and len(xyz) == 500
    assert meta["coloured"] and np.isfinite(xyz).all()
    assert page.evaluate("document.getElementById('dc-name').textContent") == "grid.ply, organized.pcd"
    assert page.evaluate("document.getElementById('dc-count').textContent") == "showing 500 of 1,206 points"


def test_an_open3d_pcd_keeps_its_colours(opened, view_dir):
    folder, _ = view_dir
    for name in ("sphere-open3d", "sphere-open3d-compressed"):
        opened(name)
        meta, xyz, rgb = page_data(folder / (name + ".html"))
        assert meta["points"] == 4000 and meta["coloured"]
        # The colours run with the coordinates, as they were made.
        for axis in range(3):
            assert np.corrcoef(xyz[:, axis], rgb[:, axis])[0, 1] > 0.99


def test_a_hostile_cloud_name_shows_as_text_and_runs_nothing(opened, view_dir):
    page = opened("hostile")
    assert page.evaluate("document.getElementById('dc-name').textContent") == HOSTILE
    assert page.evaluate("document.title") == HOSTILE + " \u2014 depthcloud"
    assert page.evaluate("document.querySelectorAll('img').length") == 0
    assert page.evaluate("document.scripts.length") == 6
    assert page.named("Page.javascriptDialogOpening") == []
