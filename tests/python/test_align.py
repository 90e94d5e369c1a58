"""align against the numpy reference, in place, and how it reads rotation and translation."""

import math
import warnings

import numpy as np
import pytest

import depthcloud
import numpy_reference
from conftest import CAMERAS, SHAPES, TRANSFORMS, assert_same_bits, camera_of, depth_frame, point_cloud


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: "%dx%d" % (s[1], s[0]))
def test_matches_reference_bit_for_bit(shape):
    cloud = point_cloud(*shape, seed=shape[0] * 31 + shape[1])
    for rotation, translation in TRANSFORMS:
        points = cloud.copy()
        result = depthcloud.align(points, rotation, translation)
        assert result is points
        assert_same_bits(numpy_reference.align(cloud, rotation, translation), points,
                         "R %s t %s" % (rotation, translation))
        # The same points as a flat (N, 3) cloud.
        flat = cloud.reshape(-1, 3).copy()
        assert depthcloud.align(flat, rotation, translation) is flat
        assert_same_bits(points.reshape(-1, 3), flat)


def test_hand_computed_points():
    points = np.array([[[1, 2, 3], [1, 0, 0]]], dtype=np.float32)
    depthcloud.align(points, [[0, -1, 0], [1, 0, 0], [0, 0, 1]], [0, 0, 0])
    assert points.tolist() == [[[-2, 1, 3], [0, 1, 0]]]
    points = np.array([[[1, 0, 0]]], dtype=np.float32)
    depthcloud.align(points, [1, 2, 3, 4, 5, 6, 7, 8, 9], [1, 1, 1])  # read row by row
    assert points.tolist() == [[[2, 5, 8]]]


def test_rotation_forms_agree():
    # (3, 3) in any memory order, (9,), lists, float64: all mean the same row-major matrix.
    rotation, translation = TRANSFORMS[3]
    R64 = np.array(rotation, dtype=np.float64)
    cloud = point_cloud(5, 33, seed=2)
    expected = numpy_reference.align(cloud, R64.astype(np.float32), np.float32(translation))
    for form in (rotation, R64, np.asfortranarray(R64), R64.T.T, R64.reshape(9), R64.reshape(9).tolist(),
                 R64.astype(np.float32), R64.astype(">f8")):
        points = cloud.copy()
        depthcloud.align(points, form, tuple(translation))
        assert_same_bits(expected, points, "rotation given as %r" % (form,))


def test_converted_cloud_invalid_points_become_translation():
    depth = depth_frame(48, 64, seed=9)
    rotation, translation = TRANSFORMS[4]
    cloud = depthcloud.depth_to_points(depth, camera_of(CAMERAS[1]))
    expected = numpy_reference.align(cloud, rotation, translation)
    depthcloud.align(cloud, rotation, translation)
    assert_same_bits(expected, cloud)
    invalid = (depth < 200) | (depth > 1500)
    assert invalid.any()
    assert_same_bits(np.broadcast_to(np.float32(translation), (int(invalid.sum()), 3)), cloud[invalid])


def test_views_into_larger_buffers_touch_only_their_rows():
    store = point_cloud(10, 7, seed=4)
    original = store.copy()
    rotation, translation = TRANSFORMS[5]
    depthcloud.align(store[4:7], rotation, translation)
    assert_same_bits(numpy_reference.align(original[4:7], rotation, translation), store[4:7])
    assert_same_bits(original[:4], store[:4])
    assert_same_bits(original[7:], store[7:])


@pytest.mark.parametrize("shape", [(0, 0, 3), (0, 4, 3), (4, 0, 3), (0, 2**31 - 1, 3)])
def test_empty_clouds(shape):
    points = np.empty(shape, dtype=np.float32)
    assert depthcloud.align(points, TRANSFORMS[1][0], TRANSFORMS[1][1]) is points


FLT_MAX = float(np.finfo(np.float32).max)
_HALF = math.sqrt(0.5)
_TURN_45 = [[_HALF, -_HALF, 0], [_HALF, _HALF, 0], [0, 0, 1]]

# (id, points, rotation, translation, message): finite float32 transforms
# whose R p + t passes the largest float32 for these points.
OVERFLOWING = [
    # FLT_MAX + 2^104 rounds to infinity (FLT_MAX - 2^104 + 2^104 below is the largest float itself).
    ("translation near the largest float", [[2.0**104, 0, 0]], np.eye(3), [FLT_MAX, 0, 0], "could put X at"),
    ("45-degree turn of points near it", [[3e38, 3e38, 1]], _TURN_45, [0, 0, 0], "could put X at"),
    ("large entries on small points", [[1e30, -1, 1]], [[1, 0, 0], [0, 1e9, 0], [0, 0, 1]], [0, 0, 0],
     "could put Y at"),
    ("an infinite coordinate", [[0, 0, 1], [1, np.inf, 1]], np.eye(3), [0, 0, 0], "infinite coordinate"),
]


@pytest.mark.parametrize("points, rotation, translation, message", [c[1:] for c in OVERFLOWING],
                         ids=[c[0] for c in OVERFLOWING])
def test_a_transform_that_could_leave_the_float_range_is_refused(points, rotation, translation, message):
    cloud = np.array(points, dtype=np.float32)
    before = cloud.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a ValueError, not numpy's RuntimeWarning
        with pytest.raises(ValueError, match=message):
            depthcloud.align(cloud, rotation, translation)
    assert_same_bits(before, cloud, "cloud after a refused call")


def test_the_largest_float_is_reached_and_nans_stay_nan():
    cloud = np.array([[2.0**104, 0, 0], [np.nan, 5, 5], [-2.0**104, 1, 1]], dtype=np.float32)
    translation = [FLT_MAX - 2.0**104, 0, 0]
    expected = numpy_reference.align(cloud, np.eye(3), translation)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        depthcloud.align(cloud, np.eye(3), translation)
    assert_same_bits(expected, cloud)
    assert cloud[0, 0] == FLT_MAX and np.isnan(cloud[1]).all()
