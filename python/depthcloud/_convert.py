"""convert: depth files to cloud files in a folder, by the depthcloud
command's own conversion (the same files, names and bytes)."""

import numbers
import os
import warnings
from typing import List, Optional, Sequence, Union

import numpy as np

from . import _checks
from ._camera import Camera
from ._extension import core



__all__ = ["convert"]

PathLike = Union[str, "os.PathLike[str]"]

_CHOICES = {"format": ("ply", "pcd"), "invalid": (None, "drop", "nan", "keep"), "uncolored": (None, "drop", "keep")}


def _path(value, name):
    if isinstance(value, bytes) or not isinstance(value, (str, os.PathLike)):
        raise TypeError("%s must be a path (str or os.PathLike), got %s" % (name, _checks._type_name(value)))
    path = os.fspath(value)
    if not isinstance(path, str) or not path or "\0" in path:
        raise ValueError("%s must be a non-empty path without NUL, got %r" % (name, path))
    return _checks.utf8_path(path, name)


def _frames(frames):
    if isinstance(frames, (str, os.PathLike)):
        frames = [frames]
    if isinstance(frames, bytes) or not isinstance(frames, Sequence) or not frames:
        raise TypeError("frames must be a path or a non-empty sequence of paths (depth files or folders of them), "
                        "got %s" % _checks._type_name(frames))
    paths = [_path(f, "frames[%d]" % i) for i, f in enumerate(frames)]
    for path in paths:
        if not os.path.exists(path):
            raise FileNotFoundError(2, "depthcloud: %s: no such file or folder" % path, path)
    return paths


def _camera_values(camera, name):
    if not isinstance(camera, Camera):
        raise TypeError("%s must be a depthcloud.Camera, got %s" % (name, _checks._type_name(camera)))
    return (camera.fx, camera.cx, camera.fy, camera.cy, float(camera.width or 0), float(camera.height or 0))


def _pose_values(extrinsics):
    """A Pose (.rotation, .translation), a 4x4 matrix or a (rotation, translation) pair -> 12 doubles."""
    if hasattr(extrinsics, "rotation") and hasattr(extrinsics, "translation"):
        rotation, translation = extrinsics.rotation, extrinsics.translation
    elif isinstance(extrinsics, (tuple, list)) and len(extrinsics) == 2:
        rotation, translation = extrinsics
    else:
        matrix = np.asarray(extrinsics, dtype=np.float64)
        if matrix.shape != (4, 4) or not np.array_equal(matrix[3], [0.0, 0.0, 0.0, 1.0]):
            raise ValueError("extrinsics must be a depthcloud.Pose, a 4x4 rigid transform (last row 0, 0, 0, 1) "
                             "or (rotation, translation), got %r" % (extrinsics,))
        rotation, translation = matrix[:3, :3], matrix[:3, 3]
    rotation = np.asarray(rotation, dtype=np.float64).reshape(-1)
    translation = np.asarray(translation, dtype=np.float64).reshape(-1)
    if rotation.size != 9 or translation.size != 3:
        raise ValueError("extrinsics: the rotation must have 9 values and the translation 3, got %d and %d"
                         % (rotation.size, translation.size))
    if not (np.isfinite(rotation).all() and np.isfinite(translation).all()):
        raise ValueError("extrinsics must be finite")
    return tuple(float(v) for v in rotation) + tuple(float(v) for v in translation)


def convert(frames: Union[PathLike, Sequence[PathLike]], camera: Camera, output: PathLike, *, format: str = "ply",
            extrinsics: Optional[object] = None, colors: Optional[PathLike] = None,
            color_camera: Optional[Camera] = None, threads: Optional[int] = None, ascii: bool = False,
            invalid: Optional[str] = None, uncolored: Optional[str] = None) -> List[str]:
    """Convert depth files into cloud files in the folder `output`, exactly as
    `depthcloud convert FRAMES -o OUTPUT` does with several inputs: the same
    files, names (OUTPUT/STEM.ply or .pcd, the stem without .depth/_depth),
    bytes and refusals. The GIL is released for the whole run, which uses
    `threads` threads (default: as many as the machine has, at most 4).

    frames: a depth file or a folder of them, or a sequence of such paths
    (folders stand for their frames sorted by name, colour images left out).
    camera: the depth camera, a depthcloud.Camera (its width and height, when
    given, are not checked against the frames: as --fx/--cx/--fy/--cy).
    output: the folder, created when missing.
    format: "ply" or "pcd"; ascii: text instead of binary.
    extrinsics: optional rigid transform into the second (colour) camera's
    frame, as --extrinsics: a depthcloud.Pose, a 4x4 matrix or
    (rotation, translation), in the unit of the samples.
    colors: optional folder of colour images, paired with the frames by stem
    or nearest timestamp as --color; color_camera: its camera (default: the
    depth camera); with its width and height, the images are checked
    against them.
    invalid: "drop", "nan" or "keep" (default: drop for PLY, nan for PCD);
    uncolored: "keep" (default) or "drop" (PLY only), as --uncolored.

    Returns the paths written, in input order. Frames that fail are reported
    together after the run, as ValueError with the command's lines (the
    other frames' files are written); a missing input raises
    FileNotFoundError before anything runs.
    """
    paths = _frames(frames)
    depth_camera = _camera_values(camera, "camera")
    folder = _path(output, "output")
    for name, value in (("format", format), ("invalid", invalid), ("uncolored", uncolored)):
        if value not in _CHOICES[name]:
            raise ValueError("%s must be one of %s, got %r" % (name, ", ".join(
                repr(c) for c in _CHOICES[name]), value))
    if not isinstance(ascii, bool):
        raise TypeError("ascii must be a bool, got %s" % _checks._type_name(ascii))
    if threads is None:
        count = 0
    elif isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise TypeError("threads must be an int, got %s" % _checks._type_name(threads))
    elif not 1 <= int(threads) <= 256:
        raise ValueError("threads must be from 1 to 256, got %d" % int(threads))
    else:
        count = int(threads)
    pose = None if extrinsics is None else _pose_values(extrinsics)
    colour = ""
    if colors is not None:
        colour = _path(colors, "colors")
        if not os.path.isdir(colour):
            raise NotADirectoryError(20, "depthcloud: %s: colors must name a folder of colour images" % colour,
                                     colour)
    colour_camera = None if color_camera is None else _camera_values(color_camera, "color_camera")
    status, written, errors, warned = core().convert(paths, depth_camera, folder, format, ascii, invalid or "",
                                                   uncolored or "", pose, colour, colour_camera, count)
    for line in warned:
        warnings.warn("depthcloud: warning: " + line, UserWarning, stacklevel=2)
    if errors or status != 0:
        raise ValueError("depthcloud convert: %d of the frames written, and:\n%s" % (
            len(written), "\n".join("depthcloud: " + line for line in errors) or "depthcloud: a frame failed"))
    return list(written)
