"""Plain numpy references written from the definitions of the two functions."""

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
