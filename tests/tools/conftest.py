"""Shared helpers of the depthcloud command's tests: the command under test,
frame writers, the one PLY/PCD reader behind read_ply, read_pcd and read_coloured, and the references."""
import importlib.util
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import depth_images  # noqa: E402



def _load(name, path):
    # By path: tests/python is not put on sys.path, where its conftest would shadow this one.
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The module's tests' references, and the one PLY/PCD reader of every suite.
numpy_reference = _load("numpy_reference", ROOT / "tests" / "python" / "numpy_reference.py")
cloud_reader = _load("cloud_reader", ROOT / "tests" / "cloud_reader.py")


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
reference_colours = numpy_reference.colours  # the colour rule, point by point
reference_registered = numpy_reference.registered_depth  # the registered depth, pixel by pixel


def read_ply(path):
    """A cloud without colour: (header lines, (N, 3) float32)."""
    cloud = cloud_reader.read_cloud(path)
    assert cloud.lines[0] == "ply" and cloud.rgb is None
    return cloud.lines, cloud.points


def read_pcd(path):
    """An organized PCD without colour: (header dict, (H, W, 3) float32)."""
    cloud = cloud_reader.read_cloud(path)
    assert cloud.header and cloud.rgb is None
    return cloud.header, cloud.points.reshape(cloud.height, cloud.width, 3)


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
    """A coloured PLY or PCD: (header lines, (N, 3) float32 points, (N, 3) uint8 colours), N = WIDTH * HEIGHT
    for PCD."""
    cloud = cloud_reader.read_cloud(path)
    assert cloud.rgb is not None
    return cloud.lines, cloud.points, cloud.rgb
