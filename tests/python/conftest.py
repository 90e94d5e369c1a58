"""Shared fixtures of the Python module's tests: shapes, cameras, transforms, frames, clouds."""

import math
import os
import pathlib
import sys

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
# PYTHONPATH, when set, wins: this only helps a bare `pytest tests/python` from a checkout.
sys.path.append(str(REPO / "python"))

# (height, width): odd widths hit every vector tail; 1xN and Nx1 the degenerate loops.
SHAPES = [(1, 1), (7, 1), (1, 7), (2, 2), (5, 3), (3, 5), (2, 15), (3, 16), (4, 17), (3, 31), (5, 33),
          (2, 63), (3, 64), (3, 65), (7, 97), (257, 1), (1, 257), (480, 640), (1080, 1920)]

# (fx, cx, fy, cy)
CAMERAS = [
    (570.3422, 319.5, 570.3422, 239.5),
    (615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062),  # a real F200-class camera
    (525.0, 319.5, 525.0, 239.5),
    (1.0, 0.0, 1.0, 0.0),  # principal point at the corner
    (365.123456789012, -12.75, 0.3333333333333333, 1e4),  # odd values, cy beyond the frame
    (-600.5, 100.1, 480.25, -3.3),  # a mirrored camera
    (1e-3, 0.5, 7e6, 0.5),  # extreme focal lengths
]

_c, _s = math.cos(0.3), math.sin(0.3)
# (rotation rows, translation)
TRANSFORMS = [
    ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], [0, 0, 0]),
    ([[1, 0, 0], [0, 1, 0], [0, 0, 1]], [10, -5, 2]),
    ([[0, -1, 0], [1, 0, 0], [0, 0, 1]], [0, 0, 0]),
    ([[_c, -_s, 0], [_s, _c, 0], [0, 0, 1]], [25.7, -0.733, 4.27]),
    # the real depth-to-colour extrinsics of an F200-class camera, in mm
    ([[0.999997556, 0.00112038769, -0.00188242714],
      [-0.00110958668, 0.999982953, 0.00572911976],
      [0.00188881392, -0.0057270173, 0.999981821]], [25.7000010, -0.7332635, 4.27287677]),
    ([[1, 2, 3], [4, 5, 6], [7, 8, 9]], [1, 1, 1]),
]

_EDGE_SAMPLES = np.array([0, 1, 199, 200, 201, 1499, 1500, 1501, 65535, 32768], dtype=np.uint16)
# -1e37: as large as every transform of TRANSFORMS keeps within the float32 range, which align checks.
_UNUSUAL_COORDS = np.array([0.0, -0.0, 1.0, -1.0, 1e-30, -1e37, 1500.0, 0.1], dtype=np.float32)


def depth_frame(height, width, seed):
    """Samples mixing every edge of the 200..1500 window with ordinary depths."""
    rng = np.random.default_rng(seed)
    pick = rng.integers(0, 4, size=(height, width))
    edges = _EDGE_SAMPLES[rng.integers(0, _EDGE_SAMPLES.size, size=(height, width))]
    anything = rng.integers(0, 65536, size=(height, width))
    window = rng.integers(200, 1501, size=(height, width))
    return np.where(pick == 0, edges, np.where(pick == 1, anything, window)).astype(np.uint16)


def point_cloud(height, width, seed):
    """Ordinary coordinates, zeros, signed zeros, tiny and huge values."""
    rng = np.random.default_rng(seed)
    coords = rng.uniform(-2000.0, 2000.0, size=(height, width, 3)).astype(np.float32)
    unusual = _UNUSUAL_COORDS[rng.integers(0, _UNUSUAL_COORDS.size, size=coords.shape)]
    return np.where(rng.integers(0, 8, size=coords.shape) == 0, unusual, coords).astype(np.float32)


def assert_same_bits(expected, actual, what=""):
    """Whole arrays equal bit for bit (NaNs and signed zeros included), naming the first difference."""
    assert expected.shape == actual.shape, "%s: shape %s, expected %s" % (what, actual.shape, expected.shape)
    e = np.ascontiguousarray(expected, dtype=np.float32).view(np.uint32)
    a = np.ascontiguousarray(actual, dtype=np.float32).view(np.uint32)
    diff = np.argwhere(e != a)
    if diff.size:
        at = tuple(int(i) for i in diff[0])
        raise AssertionError("%s: %d floats differ; first at %s: %r, expected %r"
                             % (what, len(diff), at, actual[at], expected[at]))


@pytest.fixture(scope="module")
def command():
    """The depthcloud command of this build (DEPTHCLOUD_TOOL), else build/release's; the test skips without one."""
    path = pathlib.Path(os.environ.get("DEPTHCLOUD_TOOL", REPO / "build/release/tools/depthcloud/depthcloud"))
    if not path.is_file():
        pytest.skip("the depthcloud command is not built: %s" % path)
    return str(path)


def camera_of(record, **size):
    """The depthcloud.Camera of an (fx, cx, fy, cy) record of CAMERAS (width=, height= when given)."""
    import depthcloud  # here, so that the library-loading tests import it on their own terms

    fx, cx, fy, cy = record
    return depthcloud.Camera(fx=fx, fy=fy, cx=cx, cy=cy, **size)
