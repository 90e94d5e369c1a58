"""Argument checks: every array reaches the library as it is, or not at all."""

import numbers

import numpy as np

_INT32_MAX = 2**31 - 1


def frame(depth):
    """The depth frame: a C-contiguous (H, W) array of native-endian uint16, read only."""
    expected = "a C-contiguous (H, W) numpy array of native-endian uint16"
    _require_ndarray("depth", depth, expected)
    if depth.dtype != np.dtype(np.uint16):
        raise TypeError("depth must be %s, got dtype %s" % (expected, _dtype_name(depth.dtype)))
    if depth.ndim != 2:
        raise ValueError("depth must be %s, got shape %s" % (expected, depth.shape))
    _require_layout("depth", depth, expected)
    _require_int32_size("depth", depth.shape)
    return depth


def cloud(points, name, shape=None):
    """A cloud the library writes: a writeable C-contiguous (H, W, 3) array of native-endian float32."""
    expected = "a writeable C-contiguous (H, W, 3) numpy array of native-endian float32"
    if shape is not None:
        expected = "a writeable C-contiguous %s numpy array of native-endian float32" % (shape + (3,),)
    _require_ndarray(name, points, expected)
    if points.dtype != np.dtype(np.float32):
        raise TypeError("%s must be %s, got dtype %s" % (name, expected, _dtype_name(points.dtype)))
    if points.ndim != 3 or points.shape[2] != 3 or (shape is not None and points.shape[:2] != shape):
        raise ValueError("%s must be %s, got shape %s" % (name, expected, points.shape))
    _require_layout(name, points, expected)
    if not points.flags.writeable:
        raise ValueError("%s must be %s, got a read-only array" % (name, expected))
    _require_int32_size(name, points.shape[:2])
    return points


def real(value, name):
    """One intrinsic parameter as a double."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, got %s" % (name, _type_name(value)))
    return float(value)


def float32_vector(values, name, shapes):
    """Rotation or translation: any real array of one of `shapes`, as a C-contiguous float32 copy."""
    wanted = " or ".join(str(s) for s in shapes)
    expected = "an array of real numbers of shape %s" % wanted
    if values is None:
        raise TypeError("%s must be %s, got None" % (name, expected))
    try:
        array = np.asarray(values)
    except ValueError as error:  # ragged nested sequences
        raise ValueError("%s must be %s: %s" % (name, expected, error)) from None
    if array.dtype.kind not in "biuf":
        raise TypeError("%s must be %s, got dtype %s" % (name, expected, _dtype_name(array.dtype)))
    if array.shape not in shapes:
        raise ValueError("%s must be %s, got shape %s" % (name, expected, array.shape))
    # Row-major whatever the input's memory order: R[i][j] lands at 3 * i + j.
    return np.ascontiguousarray(array, dtype=np.float32).reshape(-1)


def _require_ndarray(name, value, expected):
    if not isinstance(value, np.ndarray):
        raise TypeError("%s must be %s, got %s" % (name, expected, _type_name(value)))


def _require_layout(name, array, expected):
    # The library computes every row step from the width, so the memory must
    # be exactly rows packed one after the other.
    if not array.flags.c_contiguous:
        raise ValueError("%s must be %s, got a non-contiguous array (strides %s)" % (name, expected, array.strides))
    if not array.flags.aligned:
        raise ValueError("%s must be %s, got an array not aligned to its item size" % (name, expected))


def _require_int32_size(name, shape):
    height, width = shape
    if height > _INT32_MAX or width > _INT32_MAX:
        raise ValueError("%s has shape %s: height and width must each be at most %d" % (name, shape, _INT32_MAX))


def _type_name(value):
    kind = type(value)
    return kind.__name__ if kind.__module__ == "builtins" else "%s.%s" % (kind.__module__, kind.__name__)


def _dtype_name(dtype):
    # '>u2' says more than 'uint16' when only the byte order is wrong.
    return dtype.str if dtype.byteorder not in ("=", "|") else dtype.name
