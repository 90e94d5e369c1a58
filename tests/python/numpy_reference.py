"""Plain numpy references written from the definitions: the two functions, and the colour rule that the
command's --color and --registered-depth and the module's colorize and register_depth follow."""

import math

import numpy as np


def convert(depth, fx, cx, fy, cy):
    """X = float(((c - cx) * d) / float(fx)) in double precision, likewise Y with r, cy, fy; Z = d.

    Samples outside 200..1500 give (+0, +0, +0)."""
    height, width = depth.shape
    fx = float(np.float32(fx))  # the focal lengths are rounded to single precision first
    fy = float(np.float32(fy))
    d = depth.astype(np.float64)
    cols = np.arange(width, dtype=np.float64)[np.newaxis, :]
    rows = np.arange(height, dtype=np.float64)[:, np.newaxis]
    valid = (depth >= 200) & (depth <= 1500)
    out = np.zeros((height, width, 3), dtype=np.float32)
    with np.errstate(all="ignore"):  # invalid samples may overflow; they are masked out
        out[..., 0] = np.where(valid, ((cols - cx) * d) / fx, 0.0).astype(np.float32)
        out[..., 1] = np.where(valid, ((rows - cy) * d) / fy, 0.0).astype(np.float32)
    out[..., 2] = np.where(valid, depth, 0).astype(np.float32)
    return out


def align(points, rotation, translation):
    """Component i = ((t[i] + R[i][0] * x) + R[i][1] * y) + R[i][2] * z, every step a float32 operation."""
    R = np.asarray(rotation, dtype=np.float32).reshape(3, 3)
    t = np.asarray(translation, dtype=np.float32).reshape(3)
    x, y, z = (np.array(points[..., i], dtype=np.float32) for i in range(3))
    out = np.empty(points.shape, dtype=np.float32)
    with np.errstate(all="ignore"):  # huge coordinates overflow to inf exactly as in C
        for i in range(3):
            acc = t[i] + R[i, 0] * x
            acc = acc + R[i, 1] * y
            acc = acc + R[i, 2] * z
            out[..., i] = acc
    return out


def _nearest_pixel(point, fx, cx, fy, cy, width, height):
    x, y, z = (float(v) for v in point)
    if not z > 0.0:
        return None
    column = math.floor(fx * x / z + cx + 0.5)
    row = math.floor(fy * y / z + cy + 0.5)
    return (row, column) if 0 <= column < width and 0 <= row < height else None


def colours(cloud, valid, image, fx, cx, fy, cy, tolerance=0.01):
    """Point by point from the definition, in Python floats (doubles):
    (colours (N, 3) uint8, coloured (N,) bool) for the cloud's N points,
    image (h, w, 3) RGB."""
    points = cloud.reshape(-1, 3)
    keep = valid.reshape(-1)
    height, width = image.shape[:2]
    pixel = {}
    nearest = {}
    for i in np.flatnonzero(keep):
        at = _nearest_pixel(points[i], fx, cx, fy, cy, width, height)
        if at is not None:
            pixel[i] = at
            nearest[at] = min(nearest.get(at, math.inf), float(points[i][2]))
    colours = np.zeros(points.shape, dtype=np.uint8)
    coloured = np.zeros(len(points), dtype=bool)
    for i, at in pixel.items():
        if not float(points[i][2]) > nearest[at] * (1.0 + tolerance):
            colours[i] = image[at]
            coloured[i] = True
    return colours, coloured


def registered_depth(cloud, valid, fx, cx, fy, cy, width, height):
    """The registered depth from the definition: nearest rounded Z per pixel."""
    out = np.zeros((height, width), dtype=np.uint16)
    points = cloud.reshape(-1, 3)
    for i in np.flatnonzero(valid.reshape(-1)):
        at = _nearest_pixel(points[i], fx, cx, fy, cy, width, height)
        z = math.floor(float(points[i][2]) + 0.5)
        if at is not None and 1 <= z <= 65535 and (out[at] == 0 or z < out[at]):
            out[at] = z
    return out


# The same rule over whole arrays (the module's numpy implementation before the command's C++ took over), fast
# enough for full frames: every point at once in float64, the nearest Z per pixel by np.minimum.at.

def _nearest_pixels(xyz, fx, cx, fy, cy, width, height):
    """Flat index row * width + column of each point's nearest pixel, -1 when Z <= 0 or outside."""
    x, y, z = xyz[:, 0], xyz[:, 1], xyz[:, 2]
    ahead = z > 0.0
    safe_z = np.where(ahead, z, 1.0)
    with np.errstate(over="ignore", invalid="ignore"):
        # (fx * X) / Z + cx, each step rounded to double.
        column = np.floor(fx * x / safe_z + cx + 0.5)
        row = np.floor(fy * y / safe_z + cy + 0.5)
        inside = ahead & (column >= 0.0) & (column < width) & (row >= 0.0) & (row < height)
    pixel = np.full(xyz.shape[0], -1, dtype=np.int64)
    pixel[inside] = row[inside].astype(np.int64) * width + column[inside].astype(np.int64)
    return pixel


def colours_vectorized(cloud, valid, image, fx, cx, fy, cy, tolerance=0.01):
    """As colours(): (colours (N, 3) uint8, coloured (N,) bool), image (h, w, 3) RGB."""
    xyz = cloud.reshape(-1, 3).astype(np.float64)
    height, width = image.shape[:2]
    pixel = _nearest_pixels(xyz, fx, cx, fy, cy, width, height)
    pixel[~valid.reshape(-1)] = -1
    hit = pixel >= 0
    z = xyz[:, 2]
    nearest = np.full(height * width, np.inf)
    np.minimum.at(nearest, pixel[hit], z[hit])
    front = np.where(hit, nearest[np.maximum(pixel, 0)], np.inf)
    coloured = hit & ~(z > front * (1.0 + tolerance))
    colours = np.zeros((xyz.shape[0], 3), dtype=np.uint8)
    colours[coloured] = image.reshape(-1, 3)[pixel[coloured]]
    return colours, coloured


def registered_depth_vectorized(cloud, valid, fx, cx, fy, cy, width, height):
    """As registered_depth()."""
    xyz = cloud.reshape(-1, 3).astype(np.float64)
    pixel = _nearest_pixels(xyz, fx, cx, fy, cy, width, height)
    rounded = np.floor(xyz[:, 2] + 0.5)
    use = valid.reshape(-1) & (pixel >= 0) & (rounded >= 1.0) & (rounded <= 65535.0)
    out = np.full(height * width, 65536, dtype=np.int64)
    np.minimum.at(out, pixel[use], rounded[use].astype(np.int64))
    out[out == 65536] = 0
    return out.astype(np.uint16).reshape(height, width)
