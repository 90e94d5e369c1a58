"""Camera: pinhole intrinsics that cannot be mistaken for another order."""

import errno
import math
import numbers
import os
import warnings
from typing import Optional, Tuple, Union

import numpy as np
import numpy.typing

from ._extension import core

__all__ = ["Camera"]

PathLike = Union[str, "os.PathLike[str]"]


def _real(value, name):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, got %s" % (name, type(value).__name__))
    try:
        value = float(value)
    except OverflowError:  # a huge int or Fraction
        raise ValueError("%s is too large for a double" % name) from None
    if not math.isfinite(value):
        raise ValueError("%s must be finite, got %r" % (name, value))
    return value


def _size(value, name):
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an int, got %s" % (name, type(value).__name__))
    if not 0 < int(value) <= 2**31 - 1:
        raise ValueError("%s must be in 1..2147483647, got %d" % (name, int(value)))
    return int(value)


class Camera:
    """A pinhole camera: focal lengths fx, fy and principal point cx, cy in pixels,
    and, when known, the image size it was calibrated for.

        Camera(fx=525.0, fy=525.0, cx=319.5, cy=239.5, width=640, height=480)
        Camera.from_matrix(K)          # a 3x3 [[fx, 0, cx], [0, fy, cy], [0, 0, 1]]
        Camera.from_file("camera.yml") # the command's camera files (YAML, JSON, XML, plain 3x3 / 4x4 text)
    """

    __slots__ = ("_fx", "_fy", "_cx", "_cy", "_width", "_height")

    def __init__(self, *, fx: float, fy: float, cx: float, cy: float, width: Optional[int] = None,
                 height: Optional[int] = None) -> None:
        self._fx, self._fy = _real(fx, "fx"), _real(fy, "fy")
        self._cx, self._cy = _real(cx, "cx"), _real(cy, "cy")
        if self._fx == 0.0 or self._fy == 0.0:
            raise ValueError("fx and fy must not be zero, got fx=%r fy=%r" % (self._fx, self._fy))
        self._width, self._height = _size(width, "width"), _size(height, "height")

    fx = property(lambda self: self._fx, doc="focal length along x, pixels")
    fy = property(lambda self: self._fy, doc="focal length along y, pixels")
    cx = property(lambda self: self._cx, doc="principal point, column")
    cy = property(lambda self: self._cy, doc="principal point, row")
    width = property(lambda self: self._width, doc="image width the camera describes, or None")
    height = property(lambda self: self._height, doc="image height the camera describes, or None")

    @property
    def K(self) -> np.ndarray:
        """The 3x3 camera matrix, float64 (a new array each time)."""
        return np.array([[self._fx, 0.0, self._cx], [0.0, self._fy, self._cy], [0.0, 0.0, 1.0]])

    @classmethod
    def from_matrix(cls, K: "np.typing.ArrayLike", width: Optional[int] = None,
                    height: Optional[int] = None) -> "Camera":
        """From a 3x3 matrix [[fx, 0, cx], [0, fy, cy], [0, 0, 1]] (zero skew)."""
        K = np.asarray(K, dtype=np.float64)
        if K.shape != (3, 3):
            raise ValueError("K must be a 3x3 matrix, got shape %s" % (K.shape,))
        if K[0, 1] != 0.0 or K[1, 0] != 0.0 or K[2, 0] != 0.0 or K[2, 1] != 0.0 or K[2, 2] != 1.0:
            raise ValueError("K must be [[fx, 0, cx], [0, fy, cy], [0, 0, 1]], got %s" % K.tolist())
        return cls(fx=K[0, 0], fy=K[1, 1], cx=K[0, 2], cy=K[1, 2], width=width, height=height)

    @classmethod
    def from_file(cls, path: PathLike) -> "Camera":
        """The camera of a camera file, read by the depthcloud command's reader.

        Accepted: OpenCV FileStorage files (YAML, JSON, XML) with the matrix under
        camera_matrix, K or cameraMatrix ([fx 0 cx; 0 fy cy; 0 0 1], fx and fy
        positive), and image_width / image_height when the file gives them; or a
        file that is the bare 3x3 matrix or [K 0; 0 0 0 1]. A file holds one
        camera: the depth camera's file and the colour camera's are read alike
        (the command's --intrinsics and --color-intrinsics), and rotation and
        translation beside the matrix are read by depthcloud.read_extrinsics.
        Non-zero distortion coefficients give a UserWarning: the conversion
        applies none.

        Raises ValueError with the command's reason ("camera.yml: line 3: K is
        not 3x3") for a refused file, FileNotFoundError / IsADirectoryError /
        PermissionError / OSError when it cannot be read at all.
        """
        name = path_text(path)
        reason, opened, value = core().read_intrinsics(os.fsencode(name))
        if reason:
            raise file_refusal(name, reason, opened)
        fx, cx, fy, cy, width, height, distortion_key = value
        if distortion_key:
            warnings.warn("%s: %s holds distortion coefficients, which the conversion does not apply: undistort "
                          "the frames first where it matters" % (name, distortion_key), UserWarning, stacklevel=2)
        return cls(fx=fx, fy=fy, cx=cx, cy=cy, width=width or None, height=height or None)

    def _record(self) -> Tuple[float, float, float, float]:
        """fx, cx, fy, cy: the library record's order."""
        return self._fx, self._cx, self._fy, self._cy

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Camera):
            return NotImplemented
        return (self._fx, self._fy, self._cx, self._cy, self._width, self._height) == (
            other._fx, other._fy, other._cx, other._cy, other._width, other._height)

    def __hash__(self) -> int:
        return hash((self._fx, self._fy, self._cx, self._cy, self._width, self._height))

    def __repr__(self) -> str:
        size = "" if self._width is None and self._height is None else ", width=%r, height=%r" % (
            self._width, self._height)
        return "Camera(fx=%r, fy=%r, cx=%r, cy=%r%s)" % (self._fx, self._fy, self._cx, self._cy, size)


def path_text(path) -> str:
    """A file path as the readers take it: str or os.PathLike of str."""
    name = os.fspath(path) if isinstance(path, (str, os.PathLike)) else None
    if not isinstance(name, str):
        raise TypeError("path must be a str or os.PathLike, got %s" % type(path).__name__)
    return name


# The reasons the command gives for a file it cannot read at all, by the exception they mean.
_UNREADABLE = {
    "no such file": (FileNotFoundError, errno.ENOENT),
    "is a directory, not a file": (IsADirectoryError, errno.EISDIR),
    "permission denied": (PermissionError, errno.EACCES),
}


def file_refusal(path: str, reason: str, opened: bool) -> Exception:
    """The exception for a file a reader refused, holding the command's message "PATH: REASON":
    ValueError for refused content, an OSError when the file could not be read."""
    message = "%s: %s" % (path, reason)
    if opened:
        return ValueError(message)
    kind, number = _UNREADABLE.get(reason, (OSError, None))
    error = kind(message)
    error.errno = number  # set after construction, str(error) stays the command's message
    return error


def camera_argument(function: str, args: tuple, name: str = "camera") -> Camera:
    """The Camera of a call: one Camera, or the old positional (fx, cx, fy, cy),
    which still works but warns (it is removed in 2.0)."""
    if len(args) == 1 and isinstance(args[0], Camera):
        return args[0]
    if len(args) == 1 and isinstance(args[0], (tuple, list)) and len(args[0]) == 4:
        args = tuple(args[0])
    elif len(args) != 4:
        raise TypeError("%s() takes a depthcloud.Camera as %s, got %s" % (
            function, name, ", ".join(type(a).__name__ for a in args) or "nothing"))
    warnings.warn("%s(): intrinsics as (fx, cx, fy, cy) are deprecated and go in depthcloud 2.0; pass "
                  "depthcloud.Camera(fx=..., fy=..., cx=..., cy=...), which cannot be mistaken for another order"
                  % function, DeprecationWarning, stacklevel=3)
    fx, cx, fy, cy = args
    return Camera(fx=fx, fy=fy, cx=cx, cy=cy)
