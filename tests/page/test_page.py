"""The cloud's interactive page in headless Chromium (software WebGL): loads
offline with no error and no request, draws the points where the frame's
camera saw them, moves and resets, holds its budget, and shows any name as
text."""
import pathlib
import re
import shutil
import statistics
import subprocess
import time

import numpy as np
import pytest
from conftest import page_data

BACKGROUND = np.array([0x10, 0x14, 0x18])
WIDTH, HEIGHT = 800, 600
PAGES = ["colour", "depth", "hostile", "budget", "empty", "sample"]


def non_background(image):
    return np.any(np.abs(image.astype(int) - BACKGROUND) > 2, axis=2)


@pytest.fixture
def opened(browser, page_dir):
    opened_pages = []

    def open_page(name):
        page = browser.open((page_dir / (name + ".html")).as_uri())
        opened_pages.append(page)
        return page

    yield open_page
    for page in opened_pages:
        browser.send("Target.closeTarget", {"targetId": page.send("Target.getTargetInfo")["targetInfo"]["targetId"]})


@pytest.mark.parametrize("name", PAGES)
def test_loads_offline_with_no_error_and_no_request(opened, page_dir, name):
    page = opened(name)
    page.settle()
    url = (page_dir / (name + ".html")).as_uri()
    requests = [p["request"]["url"] for p in page.named("Network.requestWillBeSent")]
    assert requests == [url], "the page asked for more than itself"
    errors = [p for p in page.named("Runtime.consoleAPICalled") if p["type"] in ("error", "assert", "warning")]
    errors += page.named("Runtime.exceptionThrown")
    errors += [p for p in page.named("Log.entryAdded") if p["entry"]["level"] in ("error", "warning")]
    assert errors == []
    assert page.named("Page.javascriptDialogOpening") == []


def predicted_pixels(meta, xyz):
    """Where each point lands on the screen in the start view: the frame fitted
    into the canvas with its aspect, pixel centres at whole u and v."""
    k = meta["intrinsics"]
    s = min(WIDTH / k["width"], HEIGHT / k["height"])
    ox, oy = (WIDTH - s * k["width"]) / 2, (HEIGHT - s * k["height"]) / 2
    u = k["fx"] * xyz[:, 0] / xyz[:, 2] + k["cx"]
    v = k["fy"] * xyz[:, 1] / xyz[:, 2] + k["cy"]
    return ox + s * (u + 0.5), oy + s * (v + 0.5)


def colours_near(image, x, y):
    """The 2 x 2 pixels a 2-pixel point centred at (x, y) covers, and a margin of one."""
    col, row = int(round(x)), int(round(y))
    return image[max(row - 2, 0):row + 2, max(col - 2, 0):col + 2].reshape(-1, 3).astype(int)


def test_start_view_draws_each_point_where_the_camera_saw_it_in_its_colour(opened, page_dir):
    page = opened("colour")
    image = page.screenshot(page_dir / "screenshots" / "colour-start.png")
    meta, xyz, rgb = page_data(page_dir / "colour.html")
    xs, ys = predicted_pixels(meta, xyz)
    misses = [i for i in range(len(xs)) if not np.any(np.all(np.abs(colours_near(image, xs[i], ys[i]) - rgb[i]) <= 2,
                                                              axis=1))]
    assert misses == [], "%d of %d points not drawn where predicted, e.g. %s" % (len(misses), len(xs), misses[:5])
    # Nothing else is drawn: every lit pixel is next to a predicted point.
    lit = np.argwhere(non_background(image))
    near = np.zeros((HEIGHT, WIDTH), bool)
    for x, y in zip(xs, ys):
        near[max(int(y) - 3, 0):int(y) + 4, max(int(x) - 3, 0):int(x) + 4] = True
    assert near[lit[:, 0], lit[:, 1]].all()
    # The frame's pixels that have no point (every 7th) stay background.
    k = meta["intrinsics"]
    s = min(WIDTH / k["width"], HEIGHT / k["height"])
    with_point = {(int(round((x - s / 2) / s)), int(round((y - s / 2) / s))) for x, y in zip(xs, ys)}
    missing = [(u, v) for v in range(k["height"]) for u in range(k["width"]) if (u, v) not in with_point]
    assert len(missing) == k["width"] * k["height"] - len(xs)
    for u, v in missing:
        x, y = int(s * (u + 0.5)), int(s * (v + 0.5))
        assert not non_background(image[y - 2:y + 2, x - 2:x + 2]).any(), (u, v)


@pytest.mark.parametrize("name", ["depth", "sample"])
def test_depth_coloured_points_are_drawn_where_the_camera_saw_them(opened, page_dir, name):
    page = opened(name)
    page.screenshot(page_dir / "screenshots" / (name + "-controls.png"), controls=True)
    image = page.screenshot(page_dir / "screenshots" / (name + "-start.png"))
    meta, xyz, _ = page_data(page_dir / (name + ".html"))
    xs, ys = predicted_pixels(meta, xyz)
    drawn = [np.any(non_background(colours_near(image, x, y).reshape(-1, 1, 3))) for x, y in zip(xs, ys)]
    assert len(xs) > 0 and all(drawn)


def test_depth_colours_run_from_near_to_far(opened, page_dir):
    page = opened("depth")
    image = page.screenshot()
    meta, xyz, _ = page_data(page_dir / "depth.html")
    xs, ys = predicted_pixels(meta, xyz)
    nearest, farthest = np.argmin(xyz[:, 2]), np.argmax(xyz[:, 2])
    for index, ramp_end in ((nearest, (70, 110, 255)), (farthest, (255, 90, 60))):
        found = colours_near(image, xs[index], ys[index])
        assert np.any(np.all(np.abs(found - ramp_end) <= 3, axis=1)), (index, found)
    assert page.evaluate("document.getElementById('dc-far').textContent") == "1190 mm"


@pytest.mark.parametrize("gesture", ["mouse", "touch"])
def test_a_drag_changes_the_view_and_reset_restores_it(opened, page_dir, gesture):
    page = opened("colour")
    start = page.screenshot()
    frames = page.evaluate("depthcloudViewer.frames()")
    getattr(page, gesture + "_drag")(400, 300, 520, 360)
    moved = page.screenshot(page_dir / "screenshots" / ("colour-%s-drag.png" % gesture))
    assert page.evaluate("depthcloudViewer.frames()") > frames
    assert non_background(moved).sum() > 100
    assert (np.any(moved != start, axis=2)).sum() > 1000
    page.click("dc-reset")
    assert np.array_equal(page.screenshot(), start)


def test_top_and_side_views_are_a_click_away_and_the_camera_view_returns(opened, page_dir):
    page = opened("colour")
    start = page.screenshot()
    for view in ("top", "side"):
        page.click("dc-view-" + view)
        image = page.screenshot(page_dir / "screenshots" / ("colour-%s.png" % view))
        assert non_background(image).sum() > 50, view
        assert (np.any(image != start, axis=2)).sum() > 1000, view
    assert page.evaluate("document.getElementById('dc-view-start').textContent") == "camera"
    page.click("dc-view-start")
    assert np.array_equal(page.screenshot(), start)


def test_redraws_only_when_the_view_changes(opened):
    page = opened("budget")
    before = page.evaluate("depthcloudViewer.frames()")
    time.sleep(0.5)
    page.settle()
    assert page.evaluate("depthcloudViewer.frames()") == before
    page.evaluate("window.dispatchEvent(new Event('resize'))")
    page.settle()
    assert page.evaluate("depthcloudViewer.frames()") == before + 1


def test_the_budget_holds_and_the_page_says_so(opened, page_dir):
    page = opened("budget")
    assert page.evaluate("depthcloudViewer.points") == 5000
    assert page.evaluate("document.getElementById('dc-count').textContent") == "showing 5,000 of 90,000 points"
    meta, xyz, _ = page_data(page_dir / "budget.html")
    assert len(xyz) == 5000 and meta["source"] == 90000
    page.screenshot(page_dir / "screenshots" / "budget-controls.png", controls=True)
    image = page.screenshot(page_dir / "screenshots" / "budget-start.png")
    # Framed from the cloud and its cameras: the three markers are in view.
    magenta = np.all(np.abs(image.astype(int) - (0xff, 0x40, 0xe0)) <= 3, axis=2)
    columns = np.unique(np.argwhere(magenta)[:, 1] // 20)
    assert magenta.sum() >= 3 * 50 and len(columns) >= 3
    assert page.evaluate("document.getElementById('dc-view-start').textContent") == "front"


def test_a_hostile_name_shows_as_text_and_runs_nothing(opened, page_dir):
    page = opened("hostile")
    name = ("</script><img src=x onerror=alert(1)>.ply \"'\\ \u2028 <!-- \ufffd")
    assert page.evaluate("document.getElementById('dc-name').textContent") == name
    assert page.evaluate("document.title") == name + " \u2014 depthcloud"
    assert page.evaluate("JSON.parse(document.getElementById('dc-meta').textContent).name") == name
    assert "<b>mm</b>" in page.evaluate("document.getElementById('dc-bounds').textContent")
    assert page.evaluate("document.querySelectorAll('img, b').length") == 0
    assert page.evaluate("document.scripts.length") == 6
    assert page.named("Page.javascriptDialogOpening") == []
    page.screenshot(page_dir / "screenshots" / "hostile-start.png", controls=True)


def test_the_page_scripts_parse_with_node(page_dir, tmp_path):
    node = shutil.which("node") or shutil.which("nodejs")
    if node is None:
        pytest.skip("no node on PATH (scripts/deps/browser.txt)")
    text = (page_dir / "colour.html").read_text(encoding="utf-8")
    scripts = re.findall(r"<script>\n(.*?)</script>", text, flags=re.S)
    assert len(scripts) == 3  # three.js, OrbitControls, the viewer
    for i, script in enumerate(scripts):
        path = tmp_path / ("script-%d.js" % i)
        path.write_text(script, encoding="utf-8")
        result = subprocess.run([node, "--check", str(path)], capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result.stderr


def test_frame_time_of_the_default_budget(opened, page_dir):
    """Measured and reported, never asserted: the software renderer's median
    time to draw the default budget (build/page/frame-time.txt)."""
    page = opened("default_budget")
    assert page.evaluate("depthcloudViewer.points") == 500000
    page.screenshot(page_dir / "screenshots" / "default-budget-start.png", controls=True)
    times = [page.evaluate("depthcloudViewer.timeFrame()") for _ in range(15)]
    line = "median frame time of 500,000 points in headless Chromium (SwiftShader): %.1f ms (%d frames)\n" % (
        statistics.median(times), len(times))
    (page_dir / "frame-time.txt").write_text(line)
    print(line, end="")
