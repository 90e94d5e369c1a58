"""The cloud seen by a colour camera: the depthcloud command's colour
projection (--color, --registered-depth) on numpy arrays, bit for bit."""

import math
import numbers
from typing import Optional, Tuple, Union

import numpy as np

from . import _camera as _cameras
from . import _checks
from ._camera import Camera
from ._extension import core



__all__ = ["OCCLUSION_TOLERANCE", "colorize", "register_depth"]

# A point is hidden when its Z exceeds the nearest Z on its colour pixel by more than this share.
OCCLUSION_TOLERANCE = 0.01

# Colour images hold at most 2^26 (8192 x 8192) pixels, as the command's.
_MAX_IMAGE_PIXELS = 1 << 26

#: A depthcloud.Camera, or (deprecated) the record's (fx, cx, fy, cy).
CameraLike = Union[Camera, Tuple[float, float, float, float]]


def _points(points):
    """(H, W, 3) or (N, 3) float32 -> the same points, C-contiguous native float32 (copied only when they
    are not already)."""
    expected = "a (H, W, 3) or (N, 3) numpy array of float32"
    _checks._require_ndarray("points", points, expected)
    if points.dtype.kind != "f" or points.dtype.itemsize != 4:
        raise TypeError("points must be %s, got dtype %s" % (expected, _checks._dtype_name(points.dtype)))
    if points.ndim not in (2, 3) or points.shape[-1] != 3:
        raise ValueError("points must be %s, got shape %s" % (expected, points.shape))
    return np.ascontiguousarray(points, dtype=np.float32)


def _camera(function, intrinsics):
    """The colour camera's (fx, cx, fy, cy): from a Camera, or from the old tuple (checked with the
    messages it always had, then warned of)."""
    if isinstance(intrinsics, Camera):
        return intrinsics._record()
    expected = "(fx, cx, fy, cy) in pixels: four finite real numbers, fx and fy not zero"
    if isinstance(intrinsics, (str, bytes)) or not hasattr(intrinsics, "__len__") or len(intrinsics) != 4:
        raise TypeError("camera must be a depthcloud.Camera or %s, got %s" % (expected, _checks._type_name(intrinsics)))
    values = [_checks.real(v, name) for v, name in zip(intrinsics, ("fx", "cx", "fy", "cy"))]
    if not all(math.isfinite(v) for v in values) or values[0] == 0.0 or values[2] == 0.0:
        raise ValueError("camera must be a depthcloud.Camera or %s, got %r" % (expected, tuple(intrinsics)))
    return values


def _valid(valid, count, shape):
    """None, or the mask as one byte per point (a view of it, copied only when not C-contiguous)."""
    if valid is None:
        return None
    expected = "a boolean numpy array of shape %s" % (shape,)
    _checks._require_ndarray("valid", valid, expected)
    if valid.dtype != np.dtype(bool):
        raise TypeError("valid must be %s, got dtype %s" % (expected, _checks._dtype_name(valid.dtype)))
    if valid.shape != shape:
        raise ValueError("valid must be %s, got shape %s" % (expected, valid.shape))
    return np.ascontiguousarray(valid).reshape(count).view(np.uint8)


def _size(shape):
    expected = "(height, width): two positive ints"
    if not isinstance(shape, (tuple, list)) or len(shape) != 2:
        raise TypeError("shape must be %s, got %s" % (expected, _checks._type_name(shape)))
    for v in shape:
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Integral):
            raise TypeError("shape must be %s, got %r" % (expected, tuple(shape)))
        if not 0 < int(v) <= _checks._INT32_MAX:
            raise ValueError("shape must be %s, got %r" % (expected, tuple(shape)))
    return int(shape[0]), int(shape[1])


def _image(image):
    """(h, w) grey, (h, w, 3) RGB or (h, w, 4) RGBA uint8, read where it lies (any strides)."""
    expected = "a (h, w) grey, (h, w, 3) RGB or (h, w, 4) RGBA numpy array of uint8"
    _checks._require_ndarray("image", image, expected)
    if image.dtype != np.dtype(np.uint8):
        raise TypeError("image must be %s, got dtype %s" % (expected, _checks._dtype_name(image.dtype)))
    if not (image.ndim == 2 or (image.ndim == 3 and image.shape[2] in (3, 4))) or image.size == 0:
        raise ValueError("image must be %s, got shape %s" % (expected, image.shape))
    if image.shape[0] * image.shape[1] > _MAX_IMAGE_PIXELS:
        raise ValueError("image must have at most %d (8192x8192) pixels, got shape %s"
                         % (_MAX_IMAGE_PIXELS, image.shape))
    return image


def colorize(cloud: np.ndarray, image: np.ndarray, camera: CameraLike,
             valid: Optional[np.ndarray] = None) -> Tuple[np.ndarray, np.ndarray]:
    """The colour of each point from a colour camera's image.

    cloud: (H, W, 3) or (N, 3) float32, already in the colour camera's frame
    (see transform / align).
    image: the colour image, (h, w, 3) RGB, (h, w, 4) RGBA (alpha ignored) or
    (h, w) grey uint8, in any memory layout: from OpenCV (BGR), pass
    image[..., ::-1], which is read as it lies, not copied.
    camera: the colour camera, a depthcloud.Camera (the old (fx, cx, fy, cy)
    tuple still works, with a DeprecationWarning).
    valid: optional bool array of cloud.shape[:-1]; points outside it get no
    colour and hide nothing. Pass the depth window of the frame,
    depthcloud.valid_mask(depth), whenever the cloud was aligned: its invalid
    points then lie at the translation, not at Z = 0.

    Each point is projected in float64 from its float32 coordinates,
    u = fx * X / Z + cx, v = fy * Y / Z + cy, and takes the pixel
    (floor(v + 0.5), floor(u + 0.5)). It has no colour when Z <= 0, when that
    pixel is outside the image, or when its Z exceeds the nearest Z landing on
    the same pixel by more than 1% (hidden behind a nearer point).

    Returns (colours, mask): uint8 RGB of shape cloud.shape[:-1] + (3,),
    0, 0, 0 without colour, and the bool mask of coloured points. The same
    colours as `depthcloud convert --color`, bit for bit (the command's own
    code, run without the GIL).
    """
    points = _points(cloud)
    lead = cloud.shape[:-1]
    rgb = _image(image)
    fx, cx, fy, cy = _camera("colorize", camera)
    if not isinstance(camera, Camera):
        _cameras.camera_argument("colorize", (tuple(camera),))
    count = points.size // 3
    keep = _valid(valid, count, lead)
    colours, mask = core().colorize(points, rgb, fx, cx, fy, cy, keep)
    return colours.reshape(lead + (3,)), mask.reshape(lead)


def register_depth(cloud: np.ndarray, camera: CameraLike, shape: Tuple[int, int],
                   valid: Optional[np.ndarray] = None) -> np.ndarray:
    """The depth as the colour camera sees it.

    cloud, valid: as for colorize (the cloud in the colour camera's frame).
    camera: the colour camera, a depthcloud.Camera (or, deprecated, the
    (fx, cx, fy, cy) tuple); shape: its image's (height, width).
    Each point writes its Z, rounded half up (floor(Z + 0.5) in float64), into
    its nearest pixel (as in colorize), the nearest point winning; a rounded Z
    outside 1..65535 writes nothing; pixels nothing lands on are 0.

    Returns a (height, width) uint16 array: the same as
    `depthcloud convert --registered-depth`, bit for bit.
    """
    points = _points(cloud)
    fx, cx, fy, cy = _camera("register_depth", camera)
    if not isinstance(camera, Camera):
        _cameras.camera_argument("register_depth", (tuple(camera),))
    height, width = _size(shape)
    keep = _valid(valid, points.size // 3, cloud.shape[:-1])
    return core().register_depth(points, fx, cx, fy, cy, height, width, keep)
