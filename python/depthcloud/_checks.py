"""Argument checks: every array reaches the library as it is, or not at all."""

import math
import numbers

import numpy as np

_INT32_MAX = 2**31 - 1
_FLOAT32_MAX = float(np.finfo(np.float32).max)
_FLOAT32_TINY = float(np.finfo(np.float32).tiny)  # the smallest normal float32
_DEEPEST = 1500.0  # the valid depth window is 200..1500


def frame(depth):
    """The depth frame: a C-contiguous (H, W) array of native-endian uint16, read only."""
    expected = "a C-contiguous (H, W) numpy array of native-endian uint16"
    _require_ndarray("depth", depth, expected)
    if depth.dtype != np.dtype(np.uint16):
        hint = ""
        if depth.dtype.kind in "iu" and depth.ndim == 2:
            # Pillow opens a 16-bit grey PNG as mode "I", which numpy sees as int32.
            hint = " (a 16-bit PNG read with Pillow: np.asarray(image, dtype=np.uint16))"
        raise TypeError("depth must be %s, got dtype %s%s" % (expected, _dtype_name(depth.dtype), hint))
    if depth.ndim != 2:
        raise ValueError("depth must be %s, got shape %s" % (expected, depth.shape))
    _require_layout("depth", depth, expected)
    _require_int32_size("depth", depth.shape)
    return depth


def cloud(points, name, shape=None, flat=False):
    """A cloud the library writes: a writeable C-contiguous (H, W, 3) array of
    native-endian float32, or with `flat` also (N, 3), handed over as 1 x N."""
    layout = "(H, W, 3) or (N, 3)" if flat else "(H, W, 3)"
    expected = "a writeable C-contiguous %s numpy array of native-endian float32" % layout
    if shape is not None:
        expected = "a writeable C-contiguous %s numpy array of native-endian float32" % (shape + (3,),)
    _require_ndarray(name, points, expected)
    if points.dtype != np.dtype(np.float32):
        raise TypeError("%s must be %s, got dtype %s" % (name, expected, _dtype_name(points.dtype)))
    ndim_ok = points.ndim == 3 or (flat and points.ndim == 2)
    if not ndim_ok or points.shape[-1] != 3 or (shape is not None and points.shape[:2] != shape):
        raise ValueError("%s must be %s, got shape %s" % (name, expected, points.shape))
    _require_layout(name, points, expected)
    if not points.flags.writeable:
        raise ValueError("%s must be %s, got a read-only array" % (name, expected))
    _require_int32_size(name, points.shape[:2] if points.ndim == 3 else (1, points.shape[0]))
    return points


def real(value, name):
    """One intrinsic parameter as a double."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, got %s" % (name, _type_name(value)))
    try:
        return float(value)
    except OverflowError:  # a huge int or Fraction; its digits could be too many to print
        raise ValueError("%s is too large for a double" % name) from None


def intrinsics(fx, cx, fy, cy, shape):
    """The intrinsics as doubles, for a frame of `shape` (H, W) whose cloud they must keep finite.

    The library divides by float32(fx) and float32(fy): each must be a normal float32, of either sign (a
    mirrored camera has a negative focal length). And X = (c - cx) * d / float32(fx), computed in double
    and rounded to float32, must stay finite for every column c and valid depth d; the same for Y with
    the rows, cy and fy."""
    fx, cx, fy, cy = real(fx, "fx"), real(cx, "cx"), real(fy, "fy"), real(cy, "cy")
    _require_normal_float32("fx", fx)
    _require_normal_float32("fy", fy)
    height, width = shape
    if height > 0 and width > 0:  # otherwise no pixel, no point
        _require_finite_axis("X", "cx", cx, "fx", fx, width, "columns")
        _require_finite_axis("Y", "cy", cy, "fy", fy, height, "rows")
    return fx, cx, fy, cy


def _float32(value):
    with np.errstate(over="ignore"):  # past the float32 range is infinity, as in C
        return float(np.float32(value))


def _require_normal_float32(name, value):
    single = abs(_float32(value))
    if math.isnan(single):
        raise ValueError("%s must be a number, got nan" % name)
    if single < _FLOAT32_TINY:
        raise ValueError("%s is too small for float32 (%r; its magnitude must be at least %.8g)"
                         % (name, value, _FLOAT32_TINY))
    if math.isinf(single):
        raise ValueError("%s is too large for float32 (%r; its magnitude must be at most %.8g)"
                         % (name, value, _FLOAT32_MAX))


def _require_finite_axis(axis, centre_name, centre, focal_name, focal, count, unit):
    # Each step of the library's formula is monotonic in |i - centre| and in d,
    # so an end index and the deepest valid sample give the largest |X|.
    divisor = _float32(focal)
    for i in (0, count - 1):
        reach = (float(i) - centre) * _DEEPEST / divisor
        if not math.isfinite(_float32(reach)):
            raise ValueError("%s=%r and %s=%r would put %s at %r on a frame of %d %s, past the largest float32 %.8g"
                             % (centre_name, centre, focal_name, focal, axis, abs(reach), count, unit, _FLOAT32_MAX))


def real_array(values, name, shapes):
    """Any real array of one of `shapes` (numbers, nested sequences, an ndarray), as it is."""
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
    return array


def float32_vector(values, name, shapes):
    """Rotation or translation: any real array of one of `shapes`, as a C-contiguous float32 copy."""
    array = real_array(values, name, shapes)
    # Row-major whatever the input's memory order: R[i][j] lands at 3 * i + j.
    with np.errstate(over="ignore", invalid="ignore"):  # past the float32 range is infinity, refused below
        single = np.ascontiguousarray(array, dtype=np.float32)
    finite = np.isfinite(single)
    if not finite.all():
        index = tuple(int(i) for i in np.argwhere(~finite)[0])
        where, value = name + "".join("[%d]" % i for i in index), float(array[index])
        if math.isnan(value):
            raise ValueError("%s is nan, not a number" % where)
        raise ValueError("%s is %r, not a finite float32 (its magnitude must be at most %.8g)"
                         % (where, value, _FLOAT32_MAX))
    return single.reshape(-1)


def finite_alignment(points, rotation, translation):
    """Refuses a rotation and translation (float32, as float32_vector gives them) that could move some point
    of `points` past the float32 range.

    The bound is the library's own arithmetic over magnitudes: component i of R p + t is
    ((t[i] + R[i][0] x) + R[i][1] y) + R[i][2] z in float32, and rounding is monotonic, so with every |x|,
    |y|, |z| at most m, |component i| is at most ((|t[i]| + |R[i][0]| m) + |R[i][1]| m) + |R[i][2]| m,
    computed the same way. One m for the three axes keeps the scan to two passes over the cloud."""
    largest = _largest_magnitude(points)
    if math.isinf(largest):
        raise ValueError("points holds an infinite coordinate, which no rotation and translation keep finite")
    m = np.float32(largest)
    magnitudes = np.abs(rotation.reshape(3, 3))
    with np.errstate(over="ignore"):
        bound = np.abs(translation)
        for k in range(3):
            bound = bound + magnitudes[:, k] * m
    for i in range(3):
        if not bound[i] <= _FLOAT32_MAX:
            reach = abs(float(translation[i])) + sum(float(r) * largest for r in magnitudes[i])
            raise ValueError("rotation and translation could put %s at %r, past the largest float32 %.8g, for "
                             "coordinates of magnitude up to %r" % ("XYZ"[i], reach, _FLOAT32_MAX, largest))


def _largest_magnitude(points):
    """The largest |coordinate| of `points`, NaNs left out (they stay NaN whatever the transform); 0.0 when
    there is none."""
    flat = points.reshape(-1)
    if flat.size == 0:
        return 0.0
    high, low = float(flat.max()), float(flat.min())
    if math.isnan(high) or math.isnan(low):  # max and min stop at a NaN; fmax and fmin step over it
        high, low = float(np.fmax.reduce(flat)), float(np.fmin.reduce(flat))
        if math.isnan(high):  # nothing but NaN
            return 0.0
    return max(abs(high), abs(low))


def _require_ndarray(name, value, expected):
    if not isinstance(value, np.ndarray):
        raise TypeError("%s must be %s, got %s" % (name, expected, _type_name(value)))


def _require_layout(name, array, expected):
    # The library computes every row step from the width, so the memory must
    # be exactly rows packed one after the other.
    if not array.flags.c_contiguous:
        # A crop or a flip is a view with other strides: say how to get a packed copy.
        hint = "np.ascontiguousarray(%s) makes a packed copy" % name
        if array.flags.writeable and name in ("out", "points"):
            hint += ", written back with %s[...] = copy" % name
        raise ValueError("%s must be %s, got a non-contiguous array (strides %s; %s)"
                         % (name, expected, array.strides, hint))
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


def utf8_path(path, name):
    """`path` (a str), refused when UTF-8 cannot hold it (a name with undecodable bytes, as os.fsdecode gives
    them): the sequence calls pass names as UTF-8, unlike the readers and write_cloud, which take any name."""
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError("%s %r is not valid UTF-8: fuse and convert take UTF-8 file names (rename it, or read "
                         "its frames with read_depth, which takes any name, and pass the arrays)" % (name, path)) \
            from None
    return path
