"""The cloud seen by a colour camera, in numpy only: the same arithmetic as the
depthcloud command's --color and --registered-depth, bit for bit."""

import math
import numbers

import numpy as np

from . import _checks

__all__ = ["OCCLUSION_TOLERANCE", "colorize", "register_depth"]

# A point is hidden when its Z exceeds the nearest Z on its colour pixel by more than this share.
OCCLUSION_TOLERANCE = 0.01


def _points(points):
    expected = "a (H, W, 3) or (N, 3) numpy array of float32"
    _checks._require_ndarray("points", points, expected)
    if points.dtype.kind != "f" or points.dtype.itemsize != 4:
        raise TypeError("points must be %s, got dtype %s" % (expected, _checks._dtype_name(points.dtype)))
    if points.ndim not in (2, 3) or points.shape[-1] != 3:
        raise ValueError("points must be %s, got shape %s" % (expected, points.shape))
    return points.reshape(-1, 3).astype(np.float64)


def _camera(intrinsics):
    expected = "(fx, cx, fy, cy) in pixels: four finite real numbers, fx and fy not zero"
    if isinstance(intrinsics, (str, bytes)) or not hasattr(intrinsics, "__len__") or len(intrinsics) != 4:
        raise TypeError("intrinsics must be %s, got %s" % (expected, _checks._type_name(intrinsics)))
    values = [_checks.real(v, name) for v, name in zip(intrinsics, ("fx", "cx", "fy", "cy"))]
    if not all(math.isfinite(v) for v in values) or values[0] == 0.0 or values[2] == 0.0:
        raise ValueError("intrinsics must be %s, got %r" % (expected, tuple(intrinsics)))
    return values


def _valid(valid, count, shape):
    if valid is None:
        return np.ones(count, dtype=bool)
    expected = "a boolean numpy array of shape %s" % (shape,)
    _checks._require_ndarray("valid", valid, expected)
    if valid.dtype != np.dtype(bool):
        raise TypeError("valid must be %s, got dtype %s" % (expected, _checks._dtype_name(valid.dtype)))
    if valid.shape != shape:
        raise ValueError("valid must be %s, got shape %s" % (expected, valid.shape))
    return valid.reshape(-1)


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
    """(h, w) grey, (h, w, 3) RGB or (h, w, 4) RGBA uint8 -> (h, w, 3) RGB."""
    expected = "a (h, w) grey, (h, w, 3) RGB or (h, w, 4) RGBA numpy array of uint8"
    _checks._require_ndarray("image", image, expected)
    if image.dtype != np.dtype(np.uint8):
        raise TypeError("image must be %s, got dtype %s" % (expected, _checks._dtype_name(image.dtype)))
    if image.ndim == 2 and image.size > 0:
        return np.repeat(image[:, :, None], 3, axis=2)
    if image.ndim == 3 and image.shape[2] in (3, 4) and image.shape[0] > 0 and image.shape[1] > 0:
        return image[:, :, :3]
    raise ValueError("image must be %s, got shape %s" % (expected, image.shape))


def _nearest_pixel(xyz, camera, height, width):
    """Flat index row * width + column of each point's nearest pixel, -1 when Z <= 0 or outside."""
    fx, cx, fy, cy = camera
    x, y, z = xyz[:, 0], xyz[:, 1], xyz[:, 2]
    ahead = z > 0.0
    safe_z = np.where(ahead, z, 1.0)
    with np.errstate(over="ignore", invalid="ignore"):
        # The command's order of operations: (fx * X) / Z + cx, each step rounded to double.
        column = np.floor(fx * x / safe_z + cx + 0.5)
        row = np.floor(fy * y / safe_z + cy + 0.5)
        inside = ahead & (column >= 0.0) & (column < width) & (row >= 0.0) & (row < height)
    pixel = np.full(xyz.shape[0], -1, dtype=np.int64)
    pixel[inside] = row[inside].astype(np.int64) * width + column[inside].astype(np.int64)
    return pixel


def colorize(points, image, intrinsics, valid=None):
    """The colour of each point from a colour camera's image.

    points: (H, W, 3) or (N, 3) float32, already in the colour camera's frame
    (see align).
    image: the colour image, (h, w, 3) RGB, (h, w, 4) RGBA (alpha ignored) or
    (h, w) grey uint8. From OpenCV (BGR), pass image[..., ::-1].
    intrinsics: the colour camera's (fx, cx, fy, cy) in pixels.
    valid: optional bool array of points.shape[:-1]; points outside it get no
    colour and hide nothing. Pass the depth window of the frame, e.g.
    (depth >= DEPTH_MIN) & (depth <= DEPTH_MAX), whenever the cloud was
    aligned: its invalid points then lie at the translation, not at Z = 0.

    Each point is projected in float64 from its float32 coordinates,
    u = fx * X / Z + cx, v = fy * Y / Z + cy, and takes the pixel
    (floor(v + 0.5), floor(u + 0.5)). It has no colour when Z <= 0, when that
    pixel is outside the image, or when its Z exceeds the nearest Z landing on
    the same pixel by more than 1% (hidden behind a nearer point).

    Returns (colours, mask): uint8 RGB of shape points.shape[:-1] + (3,),
    0, 0, 0 without colour, and the bool mask of coloured points. The same
    colours as `depthcloud convert --color`, bit for bit.
    """
    xyz = _points(points)
    lead = points.shape[:-1]
    rgb = _image(image)
    camera = _camera(intrinsics)
    keep = _valid(valid, xyz.shape[0], lead)
    height, width = rgb.shape[:2]
    pixel = _nearest_pixel(xyz, camera, height, width)
    pixel[~keep] = -1
    hit = pixel >= 0
    z = xyz[:, 2]
    nearest = np.full(height * width, np.inf)
    np.minimum.at(nearest, pixel[hit], z[hit])
    front = np.where(hit, nearest[np.maximum(pixel, 0)], np.inf)
    mask = hit & ~(z > front * (1.0 + OCCLUSION_TOLERANCE))
    colours = np.zeros((xyz.shape[0], 3), dtype=np.uint8)
    colours[mask] = rgb.reshape(-1, 3)[pixel[mask]]
    return colours.reshape(lead + (3,)), mask.reshape(lead)


def register_depth(points, intrinsics, shape, valid=None):
    """The depth as the colour camera sees it.

    points, valid: as for colorize (the cloud in the colour camera's frame).
    intrinsics: the colour camera's (fx, cx, fy, cy); shape: its (height, width).
    Each point writes its Z, rounded half up (floor(Z + 0.5) in float64), into
    its nearest pixel (as in colorize), the nearest point winning; a rounded Z
    outside 1..65535 writes nothing; pixels nothing lands on are 0.

    Returns a (height, width) uint16 array: the same as
    `depthcloud convert --registered-depth`, bit for bit.
    """
    xyz = _points(points)
    camera = _camera(intrinsics)
    height, width = _size(shape)
    keep = _valid(valid, xyz.shape[0], points.shape[:-1])
    pixel = _nearest_pixel(xyz, camera, height, width)
    rounded = np.floor(xyz[:, 2] + 0.5)
    use = keep & (pixel >= 0) & (rounded >= 1.0) & (rounded <= 65535.0)
    out = np.full(height * width, 65536, dtype=np.int64)
    np.minimum.at(out, pixel[use], rounded[use].astype(np.int64))
    out[out == 65536] = 0
    return out.astype(np.uint16).reshape(height, width)
