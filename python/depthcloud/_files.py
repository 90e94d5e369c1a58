"""Files: depth frames and colour images in, PLY and PCD clouds in and out, on
the depthcloud command's own readers and writers (the same files accepted,
the same refusals, the same bytes written)."""

import errno
import os
from typing import List, Optional, Union

import numpy as np

from ._cloud import Cloud
from ._extension import core

__all__: List[str] = ["read_depth", "read_color", "write_cloud", "read_cloud", "valid_mask"]

#: A file name: str, bytes or os.PathLike.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_INVALID = ("drop", "nan", "keep")

# Reasons of the file step that are the system's, by the OSError they are.
_OS_REASONS = {
    "no such file": (FileNotFoundError, errno.ENOENT),
    "is a directory, not a file": (IsADirectoryError, errno.EISDIR),
    "permission denied": (PermissionError, errno.EACCES),
    "cannot write: no such folder": (FileNotFoundError, errno.ENOENT),
    "is a directory, cannot write a file there": (IsADirectoryError, errno.EISDIR),
}



def _path(path, function):
    """The name as bytes for the C++ side (any name the system allows), and as text for messages."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError("%s() takes a path (str, bytes or os.PathLike), got %s" % (function, type(path).__name__))
    path = os.fspath(path)
    return os.fsencode(path), os.fsdecode(path)


def _refusal(stage, reason, shown):
    """The exception for a refused file: an OSError when the file could not be opened, read or written, a
    ValueError when its content (or an empty or oversized file) was refused; the text is the command's."""
    if reason in _OS_REASONS:
        kind, number = _OS_REASONS[reason]
        return kind(number, reason, shown)
    if stage == "file" and reason != "empty file" and not reason.startswith("file too large"):
        return OSError("%s: %s" % (shown, reason))  # a FIFO, a device, a read error
    if stage == "write":
        return OSError("%s: %s" % (shown, reason))
    return ValueError("%s: %s" % (shown, reason))


def _read(reader, path, function):
    encoded, shown = _path(path, function)
    value, stage, reason = getattr(core(), reader)(encoded)
    if value is None:
        raise _refusal(stage, reason, shown)
    return value


def read_depth(path: PathLike) -> np.ndarray:
    """Read a depth frame as the depthcloud command reads it.

    A 16-bit single-channel PNG or TIFF image: (H, W) uint16, C-contiguous, in
    the unit of the samples (millimetres for the usual cameras). Every other
    image is refused as the command refuses it: 8-bit, colour, grey+alpha,
    float or signed images, truncated or corrupt files, headers claiming more
    than 2**26 pixels. The array owns the decoded frame (no copy).

    Raises FileNotFoundError, IsADirectoryError, PermissionError or OSError
    when the file cannot be opened or read; ValueError, with the command's
    reason ("PATH: 8-bit single-channel image"), when it is refused.
    """
    return _read("read_depth", path, "read_depth")


def read_color(path: PathLike) -> np.ndarray:
    """Read an 8-bit colour image as the depthcloud command reads one for --color.

    PNG, JPEG or TIFF: (H, W, 3) uint8 in R, G, B order (the order of Pillow and
    matplotlib, not OpenCV's B, G, R). A grey image comes out with R = G = B;
    an alpha channel is dropped; pixels are taken as stored (no EXIF rotation),
    so they stay on the camera's grid. 16-bit images are refused.

    Raises OSError (FileNotFoundError, ...) when the file cannot be read,
    ValueError with the command's reason when it is refused.
    """
    return _read("read_color", path, "read_color")


def read_cloud(path: PathLike) -> Cloud:
    """Read a PLY or PCD cloud, with the reader of the command's `view`.

    PLY: ascii, binary_little_endian or binary_big_endian, x y z as float or
    double, red green blue as uchar, other properties and elements skipped.
    PCD: DATA ascii, binary or binary_compressed, x y z (F 4 or F 8), rgb or
    rgba packed as PCL and Open3D write it. The format is told by the content,
    not the name.

    Returns Cloud(points (N, 3) float32, colors (N, 3) uint8 R, G, B or None),
    the points in the file's order with its invalid points (NaN) kept; an
    organized PCD comes out row after row. The arrays own the data read (no copy).
    Raises OSError when the file cannot be read, ValueError with the reader's
    reason ("PATH: vertex 12: ...") when it is refused.
    """
    points, colors, _, _ = _read("read_cloud", path, "read_cloud")
    return Cloud(points, colors)


def _points_argument(points):
    expected = "a C-contiguous (N, 3) or (H, W, 3) numpy array of native-endian float32"
    if not isinstance(points, np.ndarray):
        raise TypeError("points must be %s, got %s" % (expected, type(points).__name__))
    if points.dtype != np.dtype(np.float32):
        raise TypeError("points must be %s, got dtype %s" % (expected, points.dtype.str))
    if points.ndim not in (2, 3) or points.shape[-1] != 3:
        raise ValueError("points must be %s, got shape %s" % (expected, points.shape))
    if not points.flags.c_contiguous or not points.flags.aligned:
        raise ValueError("points must be %s, got a non-contiguous array (np.ascontiguousarray(points) makes one)"
                         % expected)
    return points


def _per_point(value, name, dtype, shape):
    """colors or valid: of `dtype`, one entry a point (`shape` is the points' leading shape, plus (3,) for
    colors); a non-contiguous array is copied, the writer reads it once."""
    kind = np.dtype(dtype)
    expected = "a numpy array of %s of shape %s" % (kind.name, shape)
    if not isinstance(value, np.ndarray):
        raise TypeError("%s must be %s, got %s" % (name, expected, type(value).__name__))
    if value.dtype != kind:
        raise TypeError("%s must be %s, got dtype %s" % (name, expected, value.dtype.str))
    if value.shape != shape:
        raise ValueError("%s must be %s (as the points), got shape %s" % (name, expected, value.shape))
    return np.ascontiguousarray(value)


def write_cloud(path: PathLike, points: np.ndarray, colors: Optional[np.ndarray] = None, *,
                valid: Optional[np.ndarray] = None, invalid: Optional[str] = None, ascii: bool = False) -> int:
    """Write a PLY or PCD file with the depthcloud command's writers: the same
    points give the same bytes as `depthcloud convert`.

    path: ends in .ply or .pcd (any case), which picks the format.
    points: (N, 3) or (H, W, 3) float32, C-contiguous; (H, W, 3) is written in
    row-major order, and a PCD of it is organized (WIDTH W, HEIGHT H; N points
    give WIDTH N, HEIGHT 1).
    colors: None, or uint8 R, G, B of the points' shape: PLY gains uchar red,
    green, blue; PCD a packed rgb field as PCL and Open3D read it.
    valid: None (every point valid), or bool of the points' leading shape (N,)
    or (H, W), e.g. valid_mask(depth); the points where it is False are
    written as `invalid` says.
    invalid: "drop" (the PLY default: left out), "nan" (the PCD default:
    written as NaN, NaN, NaN) or "keep" (written as they are); a point so kept
    has colour 0, 0, 0. "drop" is refused for PCD, which stays organized.
    ascii: ASCII instead of binary little-endian (floats in their shortest
    text that reads back to the same float).

    As the command does, the file is written under a temporary name in the
    target's folder and takes its name only once complete: a failure leaves
    the previous file, if any, as it was; a replaced file keeps its mode.
    Returns the number of points written. Raises ValueError for a name
    without .ply/.pcd or drop for PCD, OSError when the file cannot be written.
    """
    encoded, shown = _path(path, "write_cloud")
    format_ = core().cloud_format(encoded)
    if format_ is None:
        raise ValueError("the output %s must end in .ply or .pcd" % shown)
    points = _points_argument(points)
    leading = points.shape[:-1]
    if colors is not None:
        colors = _per_point(colors, "colors", np.uint8, leading + (3,))
    if valid is not None:
        valid = _per_point(valid, "valid", np.bool_, leading)
    if invalid is None:
        invalid = "drop" if format_ == "ply" else "nan"
    if not isinstance(invalid, str) or invalid not in _INVALID:
        raise ValueError("invalid is 'drop', 'nan' or 'keep', not %r" % (invalid,))
    if invalid == "drop" and format_ == "pcd":
        raise ValueError("invalid='drop' is not possible for PCD, which stays organized (use 'nan' or 'keep')")
    if not isinstance(ascii, (bool, np.bool_)):
        raise TypeError("ascii must be a bool, got %s" % type(ascii).__name__)
    height, width = (1, leading[0]) if points.ndim == 2 else leading
    written, reason = core().write_cloud(encoded, points, colors, valid, width, height, bool(ascii), invalid)
    if reason:
        raise _refusal("write", reason, shown)
    return written


def valid_mask(depth: np.ndarray) -> np.ndarray:
    """The samples inside the valid depth window DEPTH_MIN..DEPTH_MAX
    (200..1500, both ends included), as the library and the command decide:
    (H, W) bool, True where depth_to_points gives a point.

    depth: (H, W) uint16 in native byte order, any memory layout (a cropped
    frame is copied first).
    """
    expected = "an (H, W) numpy array of native-endian uint16"
    if not isinstance(depth, np.ndarray):
        raise TypeError("depth must be %s, got %s" % (expected, type(depth).__name__))
    if depth.dtype != np.dtype(np.uint16):
        raise TypeError("depth must be %s, got dtype %s" % (expected, depth.dtype.str))
    if depth.ndim != 2:
        raise ValueError("depth must be %s, got shape %s" % (expected, depth.shape))
    depth = np.ascontiguousarray(depth)
    out = np.empty(depth.shape, dtype=np.bool_)
    core().valid_mask(depth, out)
    return out
