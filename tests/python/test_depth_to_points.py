"""depth_to_points against the numpy reference, and its no-copy contract."""

import numpy as np
import pytest

import depthcloud
import numpy_reference
from conftest import CAMERAS, SHAPES, assert_same_bits, camera_of, depth_frame


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: "%dx%d" % (s[1], s[0]))
def test_matches_reference_bit_for_bit(shape):
    depth = depth_frame(*shape, seed=shape[0] * 7919 + shape[1])
    for camera in CAMERAS:
        assert_same_bits(numpy_reference.convert(depth, *camera),
                         depthcloud.depth_to_points(depth, camera_of(camera)), "camera %s" % (camera,))


def test_small_frame_by_hand():
    depth = np.array([[0, 200], [1500, 1600]], dtype=np.uint16)
    camera = depthcloud.Camera(fx=570.3422, fy=570.3422, cx=320.5, cy=239.5)
    points = depthcloud.depth_to_points(depth, camera)  # column 1 - cx = -319.5
    assert points.shape == (2, 2, 3) and points.dtype == np.float32
    assert_same_bits(np.zeros(3, np.float32), points[0, 0])
    assert_same_bits(np.zeros(3, np.float32), points[1, 1])
    assert points[0, 1, 2] == 200 and points[1, 0, 2] == 1500
    assert points[0, 1, 0] < 0 and points[0, 1, 1] < 0  # left of cx, above cy
    # The divisor is fx rounded to float: about -112.0379944, not the -112.038002
    # that a double divisor would give.
    x = points[0, 1, 0]
    assert x == np.float32(-319.5 * 200 / float(np.float32(570.3422)))
    assert x != np.float32(-319.5 * 200 / 570.3422)


def test_fills_out_in_place_without_copy():
    depth = depth_frame(31, 17, seed=3)
    out = np.full((31, 17, 3), np.nan, dtype=np.float32)
    result = depthcloud.depth_to_points(depth, camera_of(CAMERAS[1]), out=out)
    assert result is out
    assert_same_bits(numpy_reference.convert(depth, *CAMERAS[1]), out)


def test_views_into_larger_buffers_touch_only_their_rows():
    # Row slices are contiguous views with an offset: the library must get the
    # view's first sample and first point, not the start of the base buffer.
    frames = depth_frame(9, 13, seed=5)
    depth = frames[3:6]
    depth.setflags(write=False)  # a read-only frame is fine
    store = np.full((8, 13, 3), -7.0, dtype=np.float32)
    out = store[2:5]
    before = store.copy()
    depthcloud.depth_to_points(depth, camera_of(CAMERAS[0]), out)
    assert_same_bits(numpy_reference.convert(frames[3:6].copy(), *CAMERAS[0]), out)
    assert_same_bits(before[:2], store[:2], "rows above the view")
    assert_same_bits(before[5:], store[5:], "rows below the view")
    assert np.array_equal(frames, depth_frame(9, 13, seed=5)), "the frame was written"


@pytest.mark.parametrize("shape", [(0, 0), (0, 5), (5, 0), (0, 2**31 - 1)])
def test_empty_frames(shape):
    depth = np.empty(shape, dtype=np.uint16)
    points = depthcloud.depth_to_points(depth, camera_of(CAMERAS[0]))
    assert points.shape == shape + (3,) and points.dtype == np.float32
    assert depthcloud.depth_to_points(depth, camera_of(CAMERAS[0]), out=points) is points


def test_numpy_scalars_as_intrinsics():
    depth = depth_frame(4, 9, seed=11)
    camera = CAMERAS[4]
    as_numpy = (np.float32(camera[0]), np.float64(camera[1]), np.float64(camera[2]), np.int64(7))
    assert_same_bits(numpy_reference.convert(depth, *as_numpy),
                     depthcloud.depth_to_points(depth, camera_of(as_numpy)))


# (id, frame, intrinsics at the edge, the same one double past it). cx =
# 2.268549045198224e+35 times 1500 rounds to the largest float32, the next
# double up to infinity; 1.1754942807573643e-38 rounds up to the smallest
# normal float32, the next double down to a subnormal; 2**128 - 2**103 is the
# first double that rounds to an infinite float32. Negative focal lengths
# (mirrored cameras) are accepted like positive ones.
FINITE_EDGES = [
    ("X at -FLT_MAX", [[1500, 200, 200]], (1.0, 2.268549045198224e+35, 1.0, 0.0),
     (1.0, 2.2685490451982243e+35, 1.0, 0.0)),
    ("mirrored X at +FLT_MAX", [[1500, 200, 200]], (-1.0, 2.268549045198224e+35, 1.0, 0.0),
     (-1.0, 2.2685490451982243e+35, 1.0, 0.0)),
    ("Y at +FLT_MAX", [[200], [1500]], (1.0, 0.0, 1.0, -2.268549045198224e+35),
     (1.0, 0.0, 1.0, -2.2685490451982243e+35)),
    ("mirrored fy at the smallest normal float32", [[1000]], (525.0, 0.0, -1.1754942807573643e-38, 0.0),
     (525.0, 0.0, -1.1754942807573642e-38, 0.0)),
    ("fx at the largest float32", [[1000]], (3.4028235677973362e+38, 0.0, 525.0, 0.0),
     (2.0**128 - 2.0**103, 0.0, 525.0, 0.0)),
]


@pytest.mark.parametrize("depth, edge, past", [c[1:] for c in FINITE_EDGES], ids=[c[0] for c in FINITE_EDGES])
def test_intrinsics_are_refused_exactly_where_the_cloud_stops_being_finite(depth, edge, past):
    depth = np.array(depth, dtype=np.uint16)
    points = depthcloud.depth_to_points(depth, camera_of(edge))
    assert np.isfinite(points).all()
    assert_same_bits(numpy_reference.convert(depth, *edge), points)
    with pytest.raises(ValueError):
        depthcloud.depth_to_points(depth, camera_of(past))


# The old ways to pass intrinsics, (fx, cx, fy, cy) in the record's order: (id, call(depth, out)).
_F = CAMERAS[4]
DEPRECATED_FORMS = [
    ("positional", lambda d, out: depthcloud.depth_to_points(d, *_F)),
    ("positional with out", lambda d, out: depthcloud.depth_to_points(d, *_F, out)),
    ("keywords", lambda d, out: depthcloud.depth_to_points(d, cy=_F[3], fx=_F[0], fy=_F[2], cx=_F[1], out=out)),
    ("fx positional, the rest keywords", lambda d, out: depthcloud.depth_to_points(d, _F[0], cx=_F[1], fy=_F[2],
                                                                                  cy=_F[3])),
    ("a 4-tuple", lambda d, out: depthcloud.depth_to_points(d, tuple(_F), out=out)),
    ("a 4-list", lambda d, out: depthcloud.depth_to_points(d, list(_F))),
]


@pytest.mark.parametrize("call", [c[1] for c in DEPRECATED_FORMS], ids=[c[0] for c in DEPRECATED_FORMS])
def test_deprecated_intrinsics_give_the_same_bits_and_warn_naming_camera(call):
    depth = depth_frame(5, 33, seed=21)
    expected = depthcloud.depth_to_points(depth, camera_of(_F))
    out = np.full(expected.shape, np.nan, np.float32)
    with pytest.warns(DeprecationWarning, match=r"depthcloud\.Camera\(") as caught:
        points = call(depth, out)
    assert_same_bits(expected, points)
    assert [w.filename for w in caught] == [__file__], "the warning should point at the caller's line"


def test_camera_size_must_be_the_frame_size():
    depth = depth_frame(6, 8, seed=2)
    expected = depthcloud.depth_to_points(depth, camera_of(CAMERAS[0]))
    for size in ({"width": 8, "height": 6}, {"width": 8}, {"height": 6}):
        assert_same_bits(expected, depthcloud.depth_to_points(depth, camera_of(CAMERAS[0], **size)), str(size))
    for size in ({"width": 640, "height": 480}, {"width": 6, "height": 8}, {"width": 9}, {"height": 5}):
        with pytest.raises(ValueError, match=r"depth is 8x6 .* camera is for"):
            depthcloud.depth_to_points(depth, camera_of(CAMERAS[0], **size))
