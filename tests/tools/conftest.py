"""Shared helpers of the depthcloud command's tests: the command under test,
frame writers, PLY/PCD parsers and the reference cloud from the formula."""
import importlib.util
import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import depth_images  # noqa: E402

# The module's tests' references, loaded by path: tests/python is not put on
# sys.path, where its conftest would shadow this one.
_spec = importlib.util.spec_from_file_location("numpy_reference", ROOT / "tests" / "python" / "numpy_reference.py")
numpy_reference = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(numpy_reference)


@pytest.fixture(scope="session")
def tool():
    """The command to test: $DEPTHCLOUD_TOOL, else the release build."""
    path = pathlib.Path(os.environ.get("DEPTHCLOUD_TOOL", ROOT / "build/release/tools/depthcloud/depthcloud")).resolve()
    if not path.is_file():
        pytest.skip("depthcloud command not built: %s" % path)
    return str(path)


def run(tool, *args, cwd=None):
    return subprocess.run([tool, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120)


def write_frame(path, depth):
    """A uint16 (H, W) array as a 16-bit grey PNG or TIFF, by extension."""
    h, w = depth.shape
    path = pathlib.Path(path)
    if path.suffix in (".tif", ".tiff"):
        data = depth_images.tiff(w, h, depth.astype("<u2").tobytes())
    else:
        data = depth_images.png(w, h, depth.astype(">u2").tobytes())
    path.write_bytes(data)
    return path


def write_camera(path, fx, cx, fy, cy, width=None, height=None):
    size = "" if width is None else "image_width: %d\nimage_height: %d\n" % (width, height)
    path = pathlib.Path(path)
    path.write_text("%%YAML:1.0\n---\n%scamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                    "   data: [ %r, 0., %r, 0., %r, %r, 0., 0., 1. ]\n" % (size, fx, cx, fy, cy))
    return path


def write_extrinsics(path, rotation, translation):
    fmt = lambda vs: ", ".join(repr(float(v)) for v in vs)  # noqa: E731
    pathlib.Path(path).write_text(
        "%%YAML:1.0\n---\nR: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ %s ]\n"
        "T: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n   data: [ %s ]\n"
        % (fmt(np.ravel(rotation)), fmt(translation)))
    return path


def valid_mask(depth):
    return (depth >= 200) & (depth <= 1500)


# The same plain numpy references as the module's tests: one definition of
# each formula for every suite.
reference_cloud = numpy_reference.convert  # (depth, fx, cx, fy, cy) -> (H, W, 3) float32
reference_align = numpy_reference.align  # (cloud, rotation, translation) -> R p + t in float32


def _split_header(data, last_keyword):
    lines = []
    pos = 0
    while True:
        end = data.index(b"\n", pos)
        line = data[pos:end].decode("ascii")
        lines.append(line)
        pos = end + 1
        if line.split(" ")[0] == last_keyword:
            return lines, data[pos:]


def _ascii_floats(body, count):
    # Through double: the shortest text of a float reads back to the same float.
    values = np.array([float(v) for v in body.split()], dtype=np.float64).astype(np.float32)
    assert values.size == count * 3
    return values.reshape(count, 3)


def read_ply(path):
    """Our own strict reader: returns (header lines, (N, 3) float32)."""
    data = pathlib.Path(path).read_bytes()
    lines, body = _split_header(data, "end_header")
    assert lines[0] == "ply"
    fmt = lines[1]
    count = int(next(l for l in lines if l.startswith("element vertex ")).split()[2])
    assert [l for l in lines if l.startswith("property")] == [
        "property float x", "property float y", "property float z"]
    if fmt == "format binary_little_endian 1.0":
        assert len(body) == count * 12
        return lines, np.frombuffer(body, dtype="<f4").reshape(count, 3).astype(np.float32)
    assert fmt == "format ascii 1.0"
    return lines, _ascii_floats(body, count)


def read_pcd(path):
    """Our own strict reader: returns (header dict, (H, W, 3) float32)."""
    data = pathlib.Path(path).read_bytes()
    lines, body = _split_header(data, "DATA")
    header = dict(l.split(" ", 1) for l in lines if not l.startswith("#"))
    assert header["VERSION"] == "0.7" and header["FIELDS"] == "x y z"
    assert header["SIZE"] == "4 4 4" and header["TYPE"] == "F F F" and header["COUNT"] == "1 1 1"
    w, h, n = int(header["WIDTH"]), int(header["HEIGHT"]), int(header["POINTS"])
    assert n == w * h
    if header["DATA"] == "binary":
        assert len(body) == n * 12
        points = np.frombuffer(body, dtype="<f4").astype(np.float32)
    else:
        assert header["DATA"] == "ascii"
        points = _ascii_floats(body, n)
    return header, points.reshape(h, w, 3)


def preview_span(path):
    """How much of the preview's plot (left of the colour bar, below the
    title) the drawn points span, as (share of its width, share of its height)."""
    o3d = pytest.importorskip("open3d")
    image = np.asarray(o3d.io.read_image(str(path)))
    assert image.shape == (720, 960, 3)
    plot = image[48 + 24:720 - 24, 24:960 - 110 - 24]
    drawn = np.any(plot != image[-1, 0], axis=-1)
    rows, cols = np.nonzero(drawn)
    return (np.ptp(cols) + 1) / plot.shape[1], (np.ptp(rows) + 1) / plot.shape[0]


def bits(a):
    """Float arrays as their bit patterns, so NaN == NaN and -0 != +0."""
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


def write_colour(path, pixels):
    """uint8 pixels as an 8-bit PNG: (h, w) grey, (h, w, 2) grey+alpha, (h, w, 3) RGB or (h, w, 4) RGBA."""
    pixels = np.ascontiguousarray(pixels, dtype=np.uint8)
    h, w = pixels.shape[:2]
    channels = 1 if pixels.ndim == 2 else pixels.shape[2]
    colour_type = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    path = pathlib.Path(path)
    path.write_bytes(depth_images.png(w, h, pixels.tobytes(), bit_depth=8, colour_type=colour_type))
    return path


def read_coloured(path):
    """Our own strict reader of a coloured PLY or PCD: returns (header lines,
    (N, 3) float32 points, (N, 3) uint8 colours), N = WIDTH * HEIGHT for PCD."""
    data = pathlib.Path(path).read_bytes()
    ply = data.startswith(b"ply\n")
    lines, body = _split_header(data, "end_header" if ply else "DATA")
    if ply:
        assert [l for l in lines if l.startswith("property")] == [
            "property float x", "property float y", "property float z",
            "property uchar red", "property uchar green", "property uchar blue"]
        count = int(next(l for l in lines if l.startswith("element vertex ")).split()[2])
        binary = lines[1] == "format binary_little_endian 1.0"
        assert binary or lines[1] == "format ascii 1.0"
        if binary:
            record = np.dtype([("xyz", "<f4", 3), ("rgb", "u1", 3)])
            assert len(body) == count * record.itemsize
            rows = np.frombuffer(body, dtype=record)
            return lines, rows["xyz"].astype(np.float32), rows["rgb"].copy()
        table = [l.split() for l in body.decode("ascii").splitlines()]
        assert len(table) == count and all(len(r) == 6 for r in table)
        xyz = np.array([[float(v) for v in r[:3]] for r in table], dtype=np.float64).reshape(-1, 3)
        rgb = np.array([[int(v) for v in r[3:]] for r in table], dtype=np.int64).reshape(-1, 3)
        assert ((rgb >= 0) & (rgb <= 255)).all()
        return lines, xyz.astype(np.float32), rgb.astype(np.uint8)
    header = dict(l.split(" ", 1) for l in lines if not l.startswith("#"))
    assert header["FIELDS"] == "x y z rgb" and header["SIZE"] == "4 4 4 4"
    assert header["TYPE"] == "F F F F" and header["COUNT"] == "1 1 1 1"
    n = int(header["POINTS"])
    assert n == int(header["WIDTH"]) * int(header["HEIGHT"])
    if header["DATA"] == "binary":
        assert len(body) == n * 16
        values = np.frombuffer(body, dtype="<f4").reshape(n, 4)
        xyz, packed = values[:, :3].astype(np.float32), values[:, 3].copy().view("<u4")
    else:
        table = np.array([float(v) for v in body.split()], dtype=np.float64).reshape(n, 4).astype(np.float32)
        xyz, packed = table[:, :3], table[:, 3].copy().view(np.uint32)
    assert (packed >> 24 == 0).all()
    rgb = np.stack([(packed >> 16) & 255, (packed >> 8) & 255, packed & 255], axis=-1).astype(np.uint8)
    return lines, xyz, rgb


def _nearest_pixel(point, fx, cx, fy, cy, width, height):
    x, y, z = (float(v) for v in point)
    if not z > 0.0:
        return None
    column = math.floor(fx * x / z + cx + 0.5)
    row = math.floor(fy * y / z + cy + 0.5)
    return (row, column) if 0 <= column < width and 0 <= row < height else None


def reference_colours(cloud, valid, image, fx, cx, fy, cy, tolerance=0.01):
    """Point by point from the definition, in Python floats (doubles):
    (colours (N, 3) uint8, coloured (N,) bool) for the cloud's N points,
    image (h, w, 3) RGB."""
    points = cloud.reshape(-1, 3)
    keep = valid.reshape(-1)
    height, width = image.shape[:2]
    pixel = {}
    nearest = {}
    for i in np.flatnonzero(keep):
        at = _nearest_pixel(points[i], fx, cx, fy, cy, width, height)
        if at is not None:
            pixel[i] = at
            nearest[at] = min(nearest.get(at, math.inf), float(points[i][2]))
    colours = np.zeros(points.shape, dtype=np.uint8)
    coloured = np.zeros(len(points), dtype=bool)
    for i, at in pixel.items():
        if not float(points[i][2]) > nearest[at] * (1.0 + tolerance):
            colours[i] = image[at]
            coloured[i] = True
    return colours, coloured


def reference_registered(cloud, valid, fx, cx, fy, cy, width, height):
    """The registered depth from the definition: nearest rounded Z per pixel."""
    out = np.zeros((height, width), dtype=np.uint16)
    points = cloud.reshape(-1, 3)
    for i in np.flatnonzero(valid.reshape(-1)):
        at = _nearest_pixel(points[i], fx, cx, fy, cy, width, height)
        z = math.floor(float(points[i][2]) + 0.5)
        if at is not None and 1 <= z <= 65535 and (out[at] == 0 or z < out[at]):
            out[at] = z
    return out
