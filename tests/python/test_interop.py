"""to_open3d, from_open3d and to_html: Open3D's clouds in and out, exact for depthcloud's float32 points and uint8
colours and checked against Open3D's own routines; the page byte for byte the command's (view, convert --html)."""

import html.parser
import json
import re
import subprocess
import sys
import warnings

import numpy as np
import pytest

import depthcloud
from conftest import REPO

sys.path.insert(0, str(REPO / "tests"))
import cloud_reader  # noqa: E402

SAMPLE = REPO / "data" / "sample"
# data/sample/camera.yml
FX, FY, CX, CY, WIDTH, HEIGHT = 285.0, 285.0, 159.5, 119.5, 320, 240


@pytest.fixture(scope="module")
def o3d():
    return pytest.importorskip("open3d")


def _run(command, args, cwd):
    done = subprocess.run([command] + [str(a) for a in args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def _sample_depth():
    cv2 = pytest.importorskip("cv2")
    return cv2.imread(str(SAMPLE / "sample.png"), cv2.IMREAD_UNCHANGED)


def _sample_cloud(depth):
    # The positional intrinsics work before and after the Camera form exists; their warning is not this test's.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return depthcloud.depth_to_points(depth, FX, CX, FY, CY)


def _random_cloud(count, seed):
    rng = np.random.default_rng(seed)
    points = rng.uniform(-2000.0, 2000.0, size=(count, 3)).astype(np.float32)
    colours = rng.integers(0, 256, size=(count, 3), dtype=np.uint8)
    return points, colours


# --- Open3D ------------------------------------------------------------------------------------------------


def test_round_trip_is_exact_and_matches_open3ds_own_construction(o3d):
    points, colours = _random_cloud(5000, 1)
    colours[:256] = np.arange(256, dtype=np.uint8)[:, None]  # every uint8 value
    points[:4] = [[0.0, -0.0, 1e-30], [3.4e38, -3.4e38, 1.0], [1.0, 1.0, 1.0], [-1500.25, 0.1, 1e-45]]
    pcd = depthcloud.to_open3d(points, colours)
    assert isinstance(pcd, o3d.geometry.PointCloud)
    own = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(points.astype(np.float64)))
    own.colors = o3d.utility.Vector3dVector(colours.astype(np.float64) / 255.0)
    np.testing.assert_array_equal(np.asarray(pcd.points), np.asarray(own.points))
    np.testing.assert_array_equal(np.asarray(pcd.colors), np.asarray(own.colors))
    back = depthcloud.from_open3d(pcd)
    assert back.points.dtype == np.float32 and back.colors.dtype == np.uint8
    assert back.points.tobytes() == points.tobytes()  # signed zero and the subnormal too
    assert back.colors.tobytes() == colours.tobytes()
    # Open3D's arrays are read, never kept: the Cloud owns its own.
    assert not np.shares_memory(back.points, np.asarray(pcd.points))


def test_without_colours_and_empty(o3d):
    points, _ = _random_cloud(10, 2)
    pcd = depthcloud.to_open3d(points)
    assert not pcd.has_colors()
    back = depthcloud.from_open3d(pcd)
    assert back.colors is None and back.points.tobytes() == points.tobytes()
    empty = depthcloud.from_open3d(o3d.geometry.PointCloud())
    assert empty.points.shape == (0, 3) and empty.points.dtype == np.float32 and empty.colors is None


def test_colours_round_as_open3ds_ply_writer(o3d, tmp_path):
    # Ties (k + 0.5) / 255, exact steps, out of range on both sides.
    k = np.arange(256)
    values = np.concatenate([(k + 0.5) / 255, k / 255, (k + 0.4999) / 255, [-0.25, 1.75, 1.0, 0.0]])
    pcd = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(np.zeros((values.size, 3))))
    pcd.colors = o3d.utility.Vector3dVector(np.stack([values, values[::-1], values], axis=1))
    path = tmp_path / "colours.ply"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert o3d.io.write_point_cloud(str(path), pcd, write_ascii=True)
    body = path.read_text().split("end_header\n", 1)[1].split()
    written = np.array(body, dtype=np.float64).reshape(values.size, 6)[:, 3:].astype(np.uint8)
    np.testing.assert_array_equal(depthcloud.from_open3d(pcd).colors, written)


def test_organized_cloud_drops_invalid_points_as_create_from_depth_image(o3d):
    depth = _sample_depth()
    cloud = _sample_cloud(depth)
    valid = (depth >= depthcloud.DEPTH_MIN) & (depth <= depthcloud.DEPTH_MAX)
    rgb = np.random.default_rng(3).integers(0, 256, size=cloud.shape, dtype=np.uint8)
    pcd = depthcloud.to_open3d(cloud, rgb)
    np.testing.assert_array_equal(np.asarray(pcd.points), cloud[valid].astype(np.float64))
    np.testing.assert_array_equal(np.asarray(pcd.colors), rgb[valid] / 255.0)
    # Open3D's own routine, on the samples of the window (it keeps 1..199 and has no lower bound).
    windowed = np.where(valid, depth, 0).astype(np.uint16)
    camera = o3d.camera.PinholeCameraIntrinsic(WIDTH, HEIGHT, FX, FY, CX, CY)
    theirs = o3d.geometry.PointCloud.create_from_depth_image(o3d.geometry.Image(windowed), camera, depth_scale=1.0,
                                                             depth_trunc=1e6)
    np.testing.assert_allclose(np.asarray(pcd.points), np.asarray(theirs.points), rtol=1e-6, atol=1e-3)
    # Aligned, the invalid points sit at the translation: `valid` says which to keep.
    t = np.array([-52.0, 1.5, 3.0], dtype=np.float32)
    depthcloud.align(cloud, np.eye(3), t)
    kept = depthcloud.to_open3d(cloud, valid=valid)
    np.testing.assert_array_equal(np.asarray(kept.points), cloud[valid].astype(np.float64))
    # An (N, 3) list keeps every point, the origin too.
    flat = depthcloud.to_open3d(np.zeros((4, 3), dtype=np.float32))
    assert len(flat.points) == 4


def test_no_open3d_names_the_package(monkeypatch):
    monkeypatch.setitem(sys.modules, "open3d", None)  # import open3d then raises ImportError
    points = np.zeros((1, 3), dtype=np.float32)
    for call in (lambda: depthcloud.to_open3d(points), lambda: depthcloud.from_open3d(None)):
        with pytest.raises(ImportError, match="python3-open3d"):
            call()


# --- the page ----------------------------------------------------------------------------------------------


def _coloured_sample(command, folder):
    _run(command, ["convert", SAMPLE / "sample.png", "--intrinsics", SAMPLE / "camera.yml", "--extrinsics",
                   SAMPLE / "extrinsics.yml", "--color", SAMPLE / "sample.color.png", "--color-intrinsics",
                   SAMPLE / "colour-camera.yml", "-o", "coloured.ply"], folder)
    return "coloured.ply"


def _plain_sample(command, folder):
    _run(command, ["convert", SAMPLE / "sample.png", "--intrinsics", SAMPLE / "camera.yml", "-o", "plain.ply"],
         folder)
    return "plain.ply"


def _hostile_name(command, folder):
    # A file name may hold markup: the page names the cloud by it.
    name = "<img src=x onerror=alert(1)>&'\" \u2028\u00e9.ply"
    points, colours = _random_cloud(3000, 4)
    points[::7] = np.nan  # left out by both
    _write_ply(folder / name, points, colours)
    return name


def _write_ply(path, points, colours):
    header = ("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
              "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n"
              % len(points))
    rows = np.empty(len(points), dtype=[("xyz", "<f4", 3), ("rgb", "u1", 3)])
    rows["xyz"], rows["rgb"] = points, colours
    path.write_bytes(header.encode("ascii") + rows.tobytes())


@pytest.mark.parametrize("make, budget", [
    (_plain_sample, None),
    (_coloured_sample, None),
    (_coloured_sample, 1000),  # a subsample: the same points must be kept
    (_plain_sample, 1),
    (_hostile_name, 100),
])
def test_page_is_the_view_commands(command, tmp_path, make, budget):
    name = make(command, tmp_path)
    args = ["view", name, "-o", "view.html", "--quiet"] + ([] if budget is None else ["--html-points", budget])
    _run(command, args, tmp_path)
    cloud = cloud_reader.read_cloud(tmp_path / name)
    page = depthcloud.to_html(cloud.points, cloud.rgb, title=name, budget=budget)
    expected = (tmp_path / "view.html").read_bytes()
    assert bytes(page) == expected
    page.save(tmp_path / "saved.html")
    assert (tmp_path / "saved.html").read_bytes() == expected
    assert str(page) == page.html == expected.decode("utf-8")


def test_organized_page_is_convert_html(command, tmp_path):
    _run(command, ["convert", SAMPLE / "sample.png", "--intrinsics", SAMPLE / "camera.yml", "-o", "a.ply",
                   "--html", "a.html", "--html-points", 20000], tmp_path)
    depth = _sample_depth()
    camera = depthcloud.Camera(fx=FX, fy=FY, cx=CX, cy=CY, width=WIDTH, height=HEIGHT)
    page = depthcloud.to_html(_sample_cloud(depth), title="sample.png", budget=20000, camera=camera, unit="mm")
    assert bytes(page) == (tmp_path / "a.html").read_bytes()
    # The camera's size may come from the organized cloud itself.
    sizeless = depthcloud.Camera(fx=FX, fy=FY, cx=CX, cy=CY)
    assert bytes(depthcloud.to_html(_sample_cloud(depth), title="sample.png", budget=20000, camera=sizeless,
                                    unit="mm")) == bytes(page)


class _Tags(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags = []
        self.text = {}
        self._open = None

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        self._open = tag

    def handle_data(self, data):
        if self._open is not None:
            self.text.setdefault(self._open, "")
            self.text[self._open] += data


@pytest.mark.parametrize("title", [
    "</script><script>alert(1)</script>",
    "</title><img src=x onerror=alert(1)>",
    "<!-- \" ' & \u2028 \u2029 -->",
    "a\x00b\x1f\\\"",
])
def test_hostile_titles_stay_text(title):
    points, _ = _random_cloud(50, 5)
    page = depthcloud.to_html(points, title=title).html
    parser = _Tags()
    parser.feed(page)
    # As many elements as an ordinary page: the title added none, and reads back whole as text.
    assert [t for t, _ in parser.tags] == [t for t, _ in _tags(depthcloud.to_html(points, title="x").html)]
    assert title in html.unescape(re.search(r"<title>(.*?)</title>", page, re.S).group(1))
    assert html.unescape(re.search(r'<h1 id="dc-name">(.*?)</h1>', page, re.S).group(1)) == title
    meta = re.search(r'<script type="application/json" id="dc-meta">(.*?)</script>', page, re.S).group(1)
    assert json.loads(meta)["name"] == title


def _tags(page):
    parser = _Tags()
    parser.feed(page)
    return parser.tags


def test_notebook_shows_the_page_in_an_iframe():
    points, colours = _random_cloud(200, 6)
    page = depthcloud.to_html(points, colours, title="<b>&amp;</b>")
    shown = page._repr_html_()
    tags = _tags(shown)
    assert [t for t, _ in tags] == ["iframe"]  # one element, whatever the page holds
    attrs = tags[0][1]
    assert attrs["srcdoc"] == page.html  # the whole page, unescaped by the browser
    assert attrs["sandbox"] == "allow-scripts"
    assert "height: 480px" in attrs["style"] and "height: 300px" in page.iframe(300)
    assert shown.count("<") == 1 + shown.count("</iframe>")  # no markup of the page outside the attribute


_POINTS = np.zeros((4, 3), dtype=np.float32)


@pytest.mark.parametrize("call, error, words", [
    (lambda: depthcloud.to_html(_POINTS.astype(np.float64)), TypeError, "float32"),
    (lambda: depthcloud.to_html([[0.0, 0.0, 0.0]]), TypeError, "numpy array"),
    (lambda: depthcloud.to_html(np.zeros((4, 2), np.float32)), ValueError, "shape"),
    (lambda: depthcloud.to_html(np.zeros((4, 6), np.float32)[:, ::2]), ValueError, "np.ascontiguousarray"),
    (lambda: depthcloud.to_html(_POINTS, np.zeros((4, 3), np.float32)), TypeError, "uint8"),
    (lambda: depthcloud.to_html(_POINTS, np.zeros((3, 3), np.uint8)), ValueError, "shape"),
    (lambda: depthcloud.to_html(_POINTS, valid=np.ones(4, np.uint8)), TypeError, "bool"),
    (lambda: depthcloud.to_html(_POINTS, valid=np.ones(3, bool)), ValueError, "shape"),
    (lambda: depthcloud.to_html(_POINTS, budget=0), ValueError, "at least 1"),
    (lambda: depthcloud.to_html(_POINTS, budget=2.5), TypeError, "int"),
    (lambda: depthcloud.to_html(_POINTS, title=b"x"), TypeError, "str"),
    (lambda: depthcloud.to_html(_POINTS, title="\ud800"), ValueError, "UTF-8"),
    (lambda: depthcloud.to_html(_POINTS, unit=None), TypeError, "unit"),
    (lambda: depthcloud.to_html(_POINTS, camera=(1, 2, 3, 4)), TypeError, "Camera"),
    (lambda: depthcloud.to_html(_POINTS, camera=depthcloud.Camera(fx=1, fy=1, cx=0, cy=0)), ValueError,
     "width and height"),
    (lambda: depthcloud.to_html(_POINTS, camera=depthcloud.Camera(fx=-1, fy=1, cx=0, cy=0, width=2, height=2)),
     ValueError, "intrinsics"),
    (lambda: depthcloud.Page("<html>").iframe(), TypeError, "bytes"),
    (lambda: depthcloud.Page(b"").iframe(0), ValueError, "positive"),
])
def test_page_refuses_bad_arguments(call, error, words):
    with pytest.raises(error, match=re.escape(words)):
        call()
    # A good call afterwards still works.
    assert len(depthcloud.to_html(_POINTS)) > 0


@pytest.mark.parametrize("call, error, words", [
    (lambda o3d: depthcloud.to_open3d(_POINTS.astype(np.float64)), TypeError, "float32"),
    (lambda o3d: depthcloud.to_open3d(np.zeros((2, 2, 2), np.float32)), ValueError, "shape"),
    (lambda o3d: depthcloud.to_open3d(_POINTS, np.zeros((4, 3), np.float64)), TypeError, "uint8"),
    (lambda o3d: depthcloud.to_open3d(np.zeros((2, 2, 3), np.float32), valid=np.ones(4, bool)), ValueError,
     "shape"),
    (lambda o3d: depthcloud.from_open3d(np.zeros((4, 3))), TypeError, "open3d.geometry.PointCloud"),
    (lambda o3d: depthcloud.from_open3d(_nan_coloured(o3d)), ValueError, "NaN"),
])
def test_open3d_refuses_bad_arguments(o3d, call, error, words):
    with pytest.raises(error, match=re.escape(words)):
        call(o3d)


def _nan_coloured(o3d):
    pcd = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(np.zeros((2, 3))))
    pcd.colors = o3d.utility.Vector3dVector(np.array([[0.5, 0.5, 0.5], [0.5, np.nan, 0.5]]))
    return pcd
