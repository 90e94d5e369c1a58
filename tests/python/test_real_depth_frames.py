"""Real camera frames: exact against the reference, and every point reprojects onto its pixel."""

import os
import pathlib

import numpy as np
import pytest

import depthcloud
import numpy_reference
from conftest import REPO, TRANSFORMS, assert_same_bits, camera_of

# The frames shipped beside a checkout, or wherever DEPTHCLOUD_REAL_DATA says.
DATA = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", REPO.parent / "shared" / "data" / "real"))
F200 = (615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062)
STRUCTURED_LIGHT = (525.0, 319.5, 525.0, 239.5)
FRAMES = [
    ("apc-f200-015.depth.png", F200),
    ("apc-f200-113.depth.png", F200),
    ("apc-f200-scene0-000.depth.png", F200),
    ("apc-f200-scene0-010.depth.png", F200),
    ("person-primesense.depth.png", STRUCTURED_LIGHT),
    ("tum.depth.png", STRUCTURED_LIGHT),
]


def _load(name):
    path = DATA / name
    if not path.exists():
        pytest.skip("%s is absent" % path)
    image = pytest.importorskip("PIL.Image").open(path)
    depth = np.array(image)
    assert depth.ndim == 2 and depth.min() >= 0 and depth.max() <= 65535, "not a 16-bit depth frame"
    return np.ascontiguousarray(depth, dtype=np.uint16)


@pytest.mark.parametrize("name, camera", FRAMES, ids=[f[0] for f in FRAMES])
def test_real_frame_converts_and_reprojects(name, camera):
    depth = _load(name)
    fx, cx, fy, cy = camera
    points = depthcloud.depth_to_points(depth, camera_of(camera))
    assert_same_bits(numpy_reference.convert(depth, *camera), points)

    valid = (depth >= 200) & (depth <= 1500)
    assert valid.any()
    assert not points[~valid].any(), "an out-of-window sample gave a non-zero point"
    rows, cols = np.nonzero(valid)
    X, Y, Z = (points[rows, cols, i].astype(np.float64) for i in range(3))
    assert np.array_equal(Z, depth[rows, cols])
    # Back through the pinhole: float32 rounding of X and Y moves a point by far less than a pixel.
    u = X * np.float32(fx) / Z + cx
    v = Y * np.float32(fy) / Z + cy
    assert np.abs(u - cols).max() < 1e-3
    assert np.abs(v - rows).max() < 1e-3


def test_real_frame_aligned_with_real_extrinsics():
    depth = _load("apc-f200-015.depth.png")
    rotation, translation = TRANSFORMS[4]
    points = depthcloud.depth_to_points(depth, camera_of(F200))
    expected = numpy_reference.align(points, rotation, translation)
    assert depthcloud.align(points, rotation, translation) is points
    assert_same_bits(expected, points)
