"""The library's two functions on numpy arrays: depth_to_points and align."""

import ctypes
from typing import Any, Optional, Sequence, Union

import numpy as np

from . import _checks, _native
from ._camera import Camera, camera_argument
from ._constants import PIXEL_FORMAT_DEPTH16, STATUS_BAD_PIXEL_FORMAT, STATUS_FAILED, STATUS_OK

__all__ = ["DepthCloudError", "depth_to_points", "align", "library_path"]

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


_INTRINSICS = ("fx", "cx", "fy", "cy")  # the old positional order, the library record's


def _legacy_camera(camera, deprecated, out, keywords):
    """The Camera and out of a call in one of the old forms: depth_to_points(depth, fx, cx, fy, cy[, out]),
    keywords fx=, cx=, fy=, cy=, or a 4-tuple; None for the camera when the call passes a Camera."""
    for name in keywords:
        if name not in _INTRINSICS:
            raise TypeError("depth_to_points() got an unexpected keyword argument %r" % name)
    if isinstance(camera, Camera) and keywords:
        raise TypeError("depth_to_points() takes a depthcloud.Camera or the deprecated %s, not both"
                        % ", ".join(sorted(keywords)))
    if isinstance(camera, Camera):
        if len(deprecated) > 1 or (deprecated and out is not None):
            raise TypeError("depth_to_points() takes depth, camera and out, got %d more positional arguments"
                            % (len(deprecated) - (out is None)))
        return None, deprecated[0] if deprecated else out
    if camera is None and not deprecated and not keywords:
        raise TypeError("depth_to_points() missing its camera, a depthcloud.Camera")
    values = ([] if camera is None else [camera]) + list(deprecated)
    if len(values) == 1 and not keywords:  # a 4-tuple, or something that is no camera at all
        return values, out
    if len(values) == 5 and out is None:
        out = values.pop()
    if len(values) > 4:
        raise TypeError("depth_to_points() takes a depthcloud.Camera, got %d positional intrinsics" % len(values))
    given = dict(zip(_INTRINSICS, values))
    for name, value in keywords.items():
        if name in given:
            raise TypeError("depth_to_points() got multiple values for argument %r" % name)
        given[name] = value
    missing = [name for name in _INTRINSICS if name not in given]
    if missing:
        raise TypeError("depth_to_points() takes a depthcloud.Camera; the deprecated intrinsics lack %s"
                        % ", ".join(missing))
    return [given[name] for name in _INTRINSICS], out


def depth_to_points(depth: np.ndarray, camera: Optional[Camera] = None, *deprecated: Any,
                    out: Optional[np.ndarray] = None, **deprecated_keywords: Any) -> np.ndarray:
    """Convert a depth frame into an organized cloud.

        depth_to_points(depth, camera)        # camera: a depthcloud.Camera
        depth_to_points(depth, camera, out)

    depth: C-contiguous (H, W) native-endian uint16 array, may be read-only. A
    16-bit PNG read with Pillow is mode "I" (int32): pass
    np.asarray(image, dtype=np.uint16); OpenCV's cv2.imread(path,
    cv2.IMREAD_UNCHANGED) gives uint16 as it is (or use depthcloud.read_depth).
    camera: the depth camera. When it gives width and height, they must be the
    frame's (ValueError naming both sizes). float32(fx) and float32(fy) must be
    normal (negative for a mirrored camera is fine), and cx, cy must keep every X
    and Y of this frame within the float32 range: ValueError otherwise.
    out: optional writeable C-contiguous (H, W, 3) float32 array, filled in place.
    Returns `out` (or a new array): point [r, c] is X, Y, Z in the unit of the
    samples; samples outside 200..1500 give (0, 0, 0).

    The intrinsics as positional fx, cx, fy, cy (the library record's order),
    as keywords fx=, cx=, fy=, cy= or as a 4-tuple still work, with a
    DeprecationWarning; they go in depthcloud 2.0.
    """
    values, out = _legacy_camera(camera, deprecated, out, deprecated_keywords)
    if values is not None:
        camera = camera_argument("depth_to_points", tuple(values))
    depth = _checks.frame(depth)
    height, width = depth.shape
    if (camera.width is not None and camera.width != width) or (camera.height is not None and
                                                                 camera.height != height):
        raise ValueError("depth is %dx%d (width x height) but the camera is for %sx%s" % (
            width, height, "?" if camera.width is None else camera.width,
            "?" if camera.height is None else camera.height))
    intrinsics = _native.CameraIntrinsics(*_checks.intrinsics(*camera._record(), depth.shape))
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
