"""Every bad argument gives a TypeError or ValueError that names what was expected, before any write."""

import sys

import numpy as np

import pytest

import depthcloud
from conftest import CAMERAS, assert_same_bits, camera_of, depth_frame, point_cloud

H, W = 3, 4
CAMERA = CAMERAS[0]


def _frame():
    return depth_frame(H, W, seed=1)


def _misaligned(dtype, shape):
    count = int(np.prod(shape))
    raw = bytearray(np.dtype(dtype).itemsize * count + 1)
    return np.frombuffer(raw, dtype=dtype, count=count, offset=1).reshape(shape)


def _read_only(array):
    array.setflags(write=False)
    return array


_CAMERA_FIELDS = ("fx", "cx", "fy", "cy", "width", "height")


def _out(**changes):
    """A call of depth_to_points with one argument, or one field of its Camera, replaced."""
    def call(out_buffer):
        fields = dict(zip(_CAMERA_FIELDS, CAMERA))
        fields.update((k, v) for k, v in changes.items() if k in _CAMERA_FIELDS)
        args = dict(depth=_frame(), out=out_buffer)
        args.update((k, v) for k, v in changes.items() if k not in _CAMERA_FIELDS)
        if "camera" not in args:
            args["camera"] = depthcloud.Camera(**fields)
        return depthcloud.depth_to_points(**args)
    return call


def _align(**changes):
    """A call of align with one argument replaced."""
    def call(points_buffer):
        args = dict(points=points_buffer, rotation=np.eye(3), translation=[1, 2, 3])
        args.update(changes)
        return depthcloud.align(**args)
    return call


def _overlapping_out(out_buffer):
    depth = out_buffer.view(np.uint16).reshape(-1)[:H * W].reshape(H, W)
    return depthcloud.depth_to_points(depth, camera_of(CAMERA), out=out_buffer)


_wide = np.zeros((H, 2 * W), np.uint16)
_cloud_wide = np.zeros((H, 2 * W, 3), np.float32)

# (id, call taking the good buffer, exception, words the message must hold)
CASES = [
    # the frame
    ("depth None", _out(depth=None), TypeError, "depth must be a C-contiguous (H, W)"),
    ("depth list", _out(depth=[[200, 300]]), TypeError, "got list"),
    ("depth bytes", _out(depth=b"\x00\x01" * 12), TypeError, "numpy array"),
    ("depth float32", _out(depth=np.zeros((H, W), np.float32)), TypeError, "got dtype float32"),
    ("depth int16", _out(depth=np.zeros((H, W), np.int16)), TypeError, "uint16"),
    ("depth uint32", _out(depth=np.zeros((H, W), np.uint32)), TypeError, "uint16"),
    ("depth big-endian", _out(depth=np.zeros((H, W), ">u2")), TypeError, "got dtype >u2"),
    ("depth 1-D", _out(depth=np.zeros(H * W, np.uint16)), ValueError, "got shape (12,)"),
    ("depth 0-D", _out(depth=np.array(500, np.uint16)), ValueError, "got shape ()"),
    ("depth numpy scalar", _out(depth=np.uint16(500)), TypeError, "got numpy.uint16"),
    ("depth 3-D", _out(depth=np.zeros((H, W, 1), np.uint16)), ValueError, "(H, W)"),
    ("depth column stride", _out(depth=_wide[:, ::2]), ValueError,
     "non-contiguous array (strides (16, 4); np.ascontiguousarray(depth) makes"),
    ("depth reversed rows", _out(depth=np.zeros((H, W), np.uint16)[::-1]), ValueError, "non-contiguous"),
    ("depth Fortran order", _out(depth=np.asfortranarray(np.zeros((H, W), np.uint16))), ValueError,
     "non-contiguous"),
    ("depth broadcast", _out(depth=np.broadcast_to(np.uint16(500), (H, W))), ValueError, "non-contiguous"),
    ("depth transposed", _out(depth=np.zeros((W, H), np.uint16).T), ValueError, "non-contiguous"),
    ("depth misaligned", _out(depth=_misaligned(np.uint16, (H, W))), ValueError, "aligned"),
    ("depth width over int32", _out(depth=np.empty((0, 2**31), np.uint16), out=None), ValueError, "at most"),
    ("depth height over int32", _out(depth=np.empty((2**31, 0), np.uint16), out=None), ValueError, "at most"),
    # the camera
    ("camera None", _out(camera=None), TypeError, "missing its camera, a depthcloud.Camera"),
    ("camera a string", _out(camera="camera.yml"), TypeError, "takes a depthcloud.Camera as camera, got str"),
    ("camera a 3-tuple", _out(camera=(525.0, 319.5, 525.0)), TypeError, "takes a depthcloud.Camera"),
    ("camera of another size", _out(width=640, height=480), ValueError,
     "depth is 4x3 (width x height) but the camera is for 640x480"),
    ("camera and fx", lambda buf: depthcloud.depth_to_points(_frame(), camera_of(CAMERA), fx=525.0, out=buf),
     TypeError, "a depthcloud.Camera or the deprecated fx, not both"),
    ("an unknown keyword", lambda buf: depthcloud.depth_to_points(_frame(), camera_of(CAMERA), output=buf),
     TypeError, "unexpected keyword argument 'output'"),
    ("camera, out and more", lambda buf: depthcloud.depth_to_points(_frame(), camera_of(CAMERA), buf, buf),
     TypeError, "takes depth, camera and out"),
    ("fx None", _out(fx=None), TypeError, "fx must be a real number"),
    ("cx string", _out(cx="319.5"), TypeError, "cx must be a real number, got str"),
    ("fy complex", _out(fy=1j), TypeError, "fy must be a real number"),
    ("cy array", _out(cy=np.array([1.0, 2.0])), TypeError, "cy must be a real number"),
    ("fx bool", _out(fx=True), TypeError, "fx must be a real number"),
    # intrinsics whose cloud could not be finite: the library divides by float32(fx)
    ("fx 0 as float32", _out(fx=1e-300), ValueError, "fx is too small for float32 (1e-300;"),
    ("fy subnormal as float32", _out(fy=-1e-40), ValueError, "fy is too small for float32"),
    ("fx 0", _out(fx=0), ValueError, "fx and fy must not be zero"),
    ("fx infinite as float32", _out(fx=1e300), ValueError, "fx is too large for float32"),
    ("fy -inf", _out(fy=float("-inf")), ValueError, "fy must be finite, got -inf"),
    ("fx nan", _out(fx=float("nan")), ValueError, "fx must be finite, got nan"),
    ("fx 10**400", _out(fx=10**400), ValueError, "fx is too large for a double"),
    ("cy 10**400", _out(cy=-10**400), ValueError, "cy is too large for a double"),
    ("cx 1e300", _out(cx=1e300), ValueError, "cx=1e+300 and fx=570.3422 would put X at"),
    ("cy -1e300", _out(cy=-1e300), ValueError, "would put Y at"),
    ("cx nan", _out(cx=float("nan")), ValueError, "cx must be finite, got nan"),
    ("cy inf", _out(cy=float("inf")), ValueError, "cy must be finite, got inf"),
    # the output cloud
    ("out list", lambda buf: _out(out=buf.tolist())(buf), TypeError, "out must be a writeable"),
    ("out float64", lambda buf: _out(out=np.zeros((H, W, 3)))(buf), TypeError, "got dtype float64"),
    ("out big-endian", lambda buf: _out(out=np.zeros((H, W, 3), ">f4"))(buf), TypeError, ">f4"),
    ("out (H, W)", lambda buf: _out(out=buf[..., 0])(buf), ValueError, "(3, 4, 3)"),
    ("out (W, H, 3)", lambda buf: _out(out=buf.reshape(W, H, 3))(buf), ValueError, "got shape (4, 3, 3)"),
    ("out (H, W, 4)", lambda buf: _out(out=np.zeros((H, W, 4), np.float32))(buf), ValueError, "(3, 4, 3)"),
    ("out flat", lambda buf: _out(out=buf.reshape(-1))(buf), ValueError, "got shape (36,)"),
    ("out read-only", lambda buf: _out(out=_read_only(buf.view()))(buf), ValueError, "read-only"),
    ("out column stride", lambda buf: _out(out=_cloud_wide[:, ::2])(buf), ValueError, "non-contiguous"),
    ("out misaligned", lambda buf: _out(out=_misaligned(np.float32, (H, W, 3)))(buf), ValueError, "aligned"),
    ("out overlaps depth", _overlapping_out, ValueError, "overlap"),
    # the cloud to align
    ("points None", lambda buf: _align(points=None)(buf), TypeError, "points must be a writeable"),
    ("points float64", lambda buf: _align(points=buf.astype(np.float64))(buf), TypeError, "float32"),
    ("points float16", lambda buf: _align(points=buf.astype(np.float16))(buf), TypeError, "float16"),
    ("points (H, W)", lambda buf: _align(points=buf[..., 0])(buf), ValueError, "(H, W, 3)"),
    ("points (N, 4)", lambda buf: _align(points=np.zeros((12, 4), np.float32))(buf), ValueError, "(N, 3)"),
    ("points (N, 3) over int32", lambda buf: _align(points=np.lib.stride_tricks.as_strided(
        buf, shape=(2**31, 3), strides=(12, 4)))(buf), ValueError, "at most"),
    ("points (H, W, 4)", lambda buf: _align(points=np.zeros((H, W, 4), np.float32))(buf), ValueError, "(H, W, 3)"),
    ("points read-only", lambda buf: _align(points=_read_only(buf.view()))(buf), ValueError, "read-only"),
    ("points Fortran order", lambda buf: _align(points=np.asfortranarray(buf))(buf), ValueError, "non-contiguous"),
    ("points column stride", lambda buf: _align(points=_cloud_wide[:, ::2])(buf), ValueError, "non-contiguous"),
    ("points misaligned", lambda buf: _align(points=_misaligned(np.float32, (H, W, 3)))(buf), ValueError,
     "aligned"),
    ("points width over int32", lambda buf: _align(points=np.empty((0, 2**31, 3), np.float32))(buf), ValueError,
     "at most"),
    # rotation and translation
    ("rotation None", _align(rotation=None), TypeError, "rotation must be an array of real numbers"),
    ("rotation (3,)", _align(rotation=[1, 0, 0]), ValueError, "shape (3, 3) or (9,), got shape (3,)"),
    ("rotation (4, 4)", _align(rotation=np.eye(4)), ValueError, "got shape (4, 4)"),
    ("rotation (1, 9)", _align(rotation=np.ones((1, 9))), ValueError, "got shape (1, 9)"),
    ("rotation scalar", _align(rotation=1.0), ValueError, "got shape ()"),
    ("rotation ragged", _align(rotation=[[1, 0, 0], [0, 1], [0, 0, 1]]), ValueError, "rotation must be"),
    ("rotation strings", _align(rotation=["1"] * 9), TypeError, "got dtype"),
    ("rotation objects", _align(rotation=[1, 0, 0, 0, None, 0, 0, 0, 1]), TypeError, "got dtype object"),
    ("rotation complex", _align(rotation=np.eye(3) * 1j), TypeError, "got dtype complex128"),
    ("translation None", _align(translation=None), TypeError, "translation must be an array of real numbers"),
    ("translation (2,)", _align(translation=[1, 2]), ValueError, "shape (3,), got shape (2,)"),
    ("translation (3, 1)", _align(translation=[[1], [2], [3]]), ValueError, "got shape (3, 1)"),
    ("translation (4,)", _align(translation=[1, 2, 3, 1]), ValueError, "got shape (4,)"),
    ("translation dict", _align(translation={"x": 1}), TypeError, "got dtype object"),
    # entries that are infinite once rounded to float32, or not numbers
    ("translation 1e300", _align(translation=[1e300, 0, 0]), ValueError, "translation[0] is 1e+300, not a finite"),
    ("translation 3.5e38", _align(translation=[0, 0, -3.5e38]), ValueError, "translation[2] is -3.5e+38"),
    ("translation nan", _align(translation=[0, float("nan"), 0]), ValueError, "translation[1] is nan"),
    ("rotation entry 1e39", _align(rotation=[[1, 0, 0], [0, 1, 1e39], [0, 0, 1]]), ValueError,
     "rotation[1][2] is 1e+39, not a finite float32"),
    ("rotation (9,) entry -inf", _align(rotation=[1, 0, 0, 0, 1, 0, 0, 0, float("-inf")]), ValueError,
     "rotation[8] is -inf"),
]


@pytest.mark.parametrize("call, error, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_refused_cleanly_and_buffer_untouched(call, error, message):
    buffer = point_cloud(H, W, seed=8)
    before = buffer.copy()
    with pytest.raises(error) as raised:
        call(buffer)
    assert message in str(raised.value)
    assert_same_bits(before, buffer, "buffer after a refused call")
    # and the module still works afterwards
    assert_same_bits(depthcloud.depth_to_points(_frame(), camera_of(CAMERA)),
                     depthcloud.depth_to_points(_frame(), camera_of(CAMERA)))


@pytest.mark.parametrize("status", [depthcloud.STATUS_FAILED, depthcloud.STATUS_BAD_PIXEL_FORMAT])
def test_failure_status_raises_depthcloud_error(monkeypatch, status):
    monkeypatch.setattr(sys.modules["depthcloud._native"], "convert_frame", lambda image, intrinsics, points: status)
    with pytest.raises(depthcloud.DepthCloudError) as raised:
        depthcloud.depth_to_points(_frame(), camera_of(CAMERA))
    assert isinstance(raised.value, RuntimeError)
    assert raised.value.status == status
    assert str(status) in str(raised.value)
