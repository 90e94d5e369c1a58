"""Shared helpers of the depthcloud command's tests: the command under test,
frame writers, PLY/PCD parsers and the reference cloud from the formula."""
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import depth_images  # noqa: E402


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


def reference_cloud(depth, fx, cx, fy, cy):
    """(H, W, 3) float32 straight from the formula: double arithmetic, focal
    lengths rounded to float first, (0, 0, 0) outside 200..1500."""
    h, w = depth.shape
    d = depth.astype(np.float64)
    c = np.arange(w, dtype=np.float64)[None, :]
    r = np.arange(h, dtype=np.float64)[:, None]
    x = (((c - cx) * d) / np.float64(np.float32(fx))).astype(np.float32)
    y = (((r - cy) * d) / np.float64(np.float32(fy))).astype(np.float32)
    z = d.astype(np.float32)
    cloud = np.stack([x, y, z], axis=-1)
    cloud[~valid_mask(depth)] = np.float32(0.0)
    return cloud


def reference_align(cloud, rotation, translation):
    """Every point p to R p + t, each product and sum rounded to float."""
    rot = np.asarray(rotation, dtype=np.float64).astype(np.float32).reshape(3, 3)
    t = np.asarray(translation, dtype=np.float64).astype(np.float32)
    x, y, z = cloud[..., 0], cloud[..., 1], cloud[..., 2]
    out = [((t[i] + rot[i, 0] * x) + rot[i, 1] * y) + rot[i, 2] * z for i in range(3)]
    return np.stack(out, axis=-1).astype(np.float32)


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
