"""depthcloud: 16-bit depth frames to organized XYZ point clouds, and in-place
alignment of such clouds into a second camera's frame, on numpy arrays.

    cloud = depthcloud.depth_to_points(depth, fx, cx, fy, cy)   # (H, W) uint16 -> (H, W, 3) float32
    depthcloud.align(cloud, rotation, translation)              # in place: p -> R p + t
    colours, mask = depthcloud.colorize(cloud, rgb, (fx, cx, fy, cy), valid)  # (H, W, 3) uint8
    registered = depthcloud.register_depth(cloud, (fx, cx, fy, cy), (h, w), valid)  # (h, w) uint16

Frames and clouds are handed to the native library as they are, never copied:
arrays of the wrong dtype raise TypeError, of the wrong shape or memory layout
ValueError. Calls release the GIL, so threads may convert different frames at
once.

The shared library is found through DEPTHCLOUD_LIBRARY (the path of the
file), else inside this package (a wheel), else where `cmake --install` or the
python3-depthcloud package put it, else (in a source checkout) in
build/release/src, else in the absolute folders of LD_LIBRARY_PATH, else in the
ldconfig cache; `library_path` tells which. Only absolute paths are loaded,
never a bare name, so nothing is ever loaded from the current directory (which
an empty LD_LIBRARY_PATH entry would otherwise stand for).
"""

import ctypes
from typing import Optional, Sequence, Union

import numpy as np

from . import _checks, _native
from ._colour import OCCLUSION_TOLERANCE, colorize, register_depth

__all__ = [
    "__version__",
    "VERSION_MAJOR",
    "VERSION_MINOR",
    "VERSION_PATCH",
    "VERSION_NUMBER",
    "DepthCloudError",
    "depth_to_points",
    "align",
    "colorize",
    "register_depth",
    "OCCLUSION_TOLERANCE",
    "library_path",
    "STATUS_OK",
    "STATUS_FAILED",
    "STATUS_BAD_PIXEL_FORMAT",
    "PIXEL_FORMAT_DEPTH16",
    "DEPTH_MIN",
    "DEPTH_MAX",
]

# The same numbers as the DEPTHCLOUD_* macros of depthcloud.h.
VERSION_MAJOR = 1
VERSION_MINOR = 0
VERSION_PATCH = 0
VERSION_NUMBER = VERSION_MAJOR * 10000 + VERSION_MINOR * 100 + VERSION_PATCH
__version__ = "%d.%d.%d" % (VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH)

STATUS_OK = 0
STATUS_FAILED = 101
STATUS_BAD_PIXEL_FORMAT = 102
PIXEL_FORMAT_DEPTH16 = 2
DEPTH_MIN = 200  # the valid depth window, both ends included
DEPTH_MAX = 1500

#: The absolute path of the file the library was loaded from.
library_path = _native.library_path

_STATUS_TEXT = {
    STATUS_FAILED: "conversion failed",
    STATUS_BAD_PIXEL_FORMAT: "unsupported pixel format",
}


#: Anything numpy turns into a real array: a (3, 3) or (9,) rotation, a (3,) translation.
ArrayLike = Union[np.ndarray, Sequence[float], Sequence[Sequence[float]]]


class DepthCloudError(RuntimeError):
    """The library returned a failure status; `.status` holds it (101 or 102)."""

    status: int

    def __init__(self, status: int) -> None:
        self.status = status
        super().__init__("CvtDepthImg2PCLData returned status %d (%s)" % (status, _STATUS_TEXT.get(status, "unknown")))


def depth_to_points(depth: np.ndarray, fx: float, cx: float, fy: float, cy: float,
                    out: Optional[np.ndarray] = None) -> np.ndarray:
    """Convert a depth frame into an organized cloud.

    depth: C-contiguous (H, W) native-endian uint16 array, may be read-only. A
    16-bit PNG read with Pillow is mode "I" (int32): pass
    np.asarray(image, dtype=np.uint16); OpenCV's cv2.imread(path,
    cv2.IMREAD_UNCHANGED) gives uint16 as it is.
    fx, cx, fy, cy: pinhole intrinsics in pixels (note the order). float32(fx) and
    float32(fy) must be normal (negative for a mirrored camera is fine), and cx, cy
    must keep every X and Y of this frame within the float32 range: ValueError
    otherwise.
    out: optional writeable C-contiguous (H, W, 3) float32 array, filled in place.
    Returns `out` (or a new array): point [r, c] is X, Y, Z in the unit of the
    samples; samples outside 200..1500 give (0, 0, 0).
    """
    depth = _checks.frame(depth)
    intrinsics = _native.CameraIntrinsics(*_checks.intrinsics(fx, cx, fy, cy, depth.shape))
    height, width = depth.shape
    if out is None:
        out = np.empty((height, width, 3), dtype=np.float32)
    else:
        out = _checks.cloud(out, "out", shape=depth.shape)
        if np.may_share_memory(depth, out):
            raise ValueError("out must not overlap depth")
    image = _native.DepthImage(width, height, PIXEL_FORMAT_DEPTH16, depth.ctypes.data)
    status = _native.convert_frame(ctypes.byref(image), ctypes.byref(intrinsics), out.ctypes.data)
    if status != STATUS_OK:
        raise DepthCloudError(status)
    return out


def align(points: np.ndarray, rotation: ArrayLike, translation: ArrayLike) -> np.ndarray:
    """Move a cloud into a second camera's frame in place: every point p becomes R p + t.

    points: writeable C-contiguous (H, W, 3) or (N, 3) float32 array, rewritten
    in place (N at most 2**31 - 1).
    rotation: (3, 3) or (9,) row-major; translation: (3,); both converted to float32,
    every entry of which must be finite.
    Component i is ((t[i] + R[i][0] x) + R[i][1] y) + R[i][2] z in float32.
    ValueError, with the cloud untouched, when that could leave the float32 range:
    decided from the largest |coordinate| of the cloud (NaNs aside; an infinite
    coordinate is refused) and the transform, conservatively.
    Returns `points`.
    """
    points = _checks.cloud(points, "points", flat=True)
    rotation = _checks.float32_vector(rotation, "rotation", [(3, 3), (9,)])
    translation = _checks.float32_vector(translation, "translation", [(3,)])
    _checks.finite_alignment(points, rotation, translation)
    height, width = (1, points.shape[0]) if points.ndim == 2 else points.shape[:2]
    _native.align_cloud(width, height, rotation.ctypes.data, translation.ctypes.data, points.ctypes.data)
    return points
