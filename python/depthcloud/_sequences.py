"""Sequences: the command's voxel merge and its fuse, on arrays, files or a recorded sequence's folder."""

import errno
import math
import numbers
import os
import warnings
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from ._camera import Camera
from ._checks import _dtype_name, _type_name, utf8_path
from ._cloud import Cloud
from ._extension import core
from ._files import _refusal

__all__ = ["voxel_downsample", "fuse", "Fused"]

PathLike = Union[str, "os.PathLike[str]"]
#: A frame or colour image: an array, or the path of an image file.
Image = Union[np.ndarray, PathLike]

_MAX_THREADS = 256  # as --threads

_MAX_SIDE = 2**31 - 1


def _edge(value: Any, name: str) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a positive real number, got %s" % (name, _type_name(value)))
    value = float(value)
    if not (value > 0.0 and math.isfinite(value)):
        raise ValueError("%s must be a positive finite number, got %r" % (name, value))
    return value


def _points(points: Any) -> np.ndarray:
    expected = "a C-contiguous (N, 3) or (H, W, 3) numpy array of native-endian float32"
    if not isinstance(points, np.ndarray):
        raise TypeError("points must be %s, got %s" % (expected, _type_name(points)))
    if points.dtype != np.dtype(np.float32):
        raise TypeError("points must be %s, got dtype %s" % (expected, _dtype_name(points.dtype)))
    if points.ndim not in (2, 3) or points.shape[-1] != 3:
        raise ValueError("points must be %s, got shape %s" % (expected, points.shape))
    if not (points.flags.c_contiguous and points.flags.aligned):
        raise ValueError("points must be %s, got a non-contiguous array (np.ascontiguousarray makes one)"
                         % expected)
    if points.size // 3 >= 2**32 - 1:
        raise ValueError("points holds %d points: at most %d" % (points.size // 3, 2**32 - 2))
    return points


def _colours(colors: Any, shape: tuple, name: str) -> np.ndarray:
    expected = "a C-contiguous %s numpy array of uint8 R, G, B" % (shape,)
    if not isinstance(colors, np.ndarray):
        raise TypeError("%s must be %s, got %s" % (name, expected, _type_name(colors)))
    if colors.dtype != np.dtype(np.uint8):
        raise TypeError("%s must be %s, got dtype %s" % (name, expected, _dtype_name(colors.dtype)))
    if colors.shape != shape:
        raise ValueError("%s must be %s, got shape %s" % (name, expected, colors.shape))
    if not colors.flags.c_contiguous:
        raise ValueError("%s must be %s, got a non-contiguous array (np.ascontiguousarray makes one)"
                         % (name, expected))
    return colors


def voxel_downsample(points: np.ndarray, size: float, colors: Optional[np.ndarray] = None) -> Cloud:
    """One point per occupied cube of edge `size`, by the grid of `depthcloud fuse --voxel`.

    The grid is anchored at the origin: cube (i, j, k) holds i*size <= x < (i+1)*size (and so on), with
    i = floor(x / size) in double. Each cube's point is the centroid of its points (summed in double in
    the order given, rounded to float32 once), and its colour the mean of theirs, rounded half up. Cubes
    come out in the order of their first point.

    points: (N, 3) or (H, W, 3) float32 (an organized cloud is taken row by row). A point (0, 0, 0) is
    an invalid pixel's, as depth_to_points gives them, and is left out. A point with a NaN or infinite
    coordinate, or in a cube more than 2^20 cubes from the origin on some axis, makes the whole cloud
    refused with ValueError, as fuse refuses such a frame.
    size: the cubes' edge, in the points' unit (5 is 5 mm for millimetre clouds).
    colors: optional uint8 R, G, B per point, of the shape of `points`.

    Returns Cloud(points (M, 3) float32, colors (M, 3) uint8 or None).
    """
    points = _points(points)
    size = _edge(size, "size")
    if colors is not None:
        colors = _colours(colors, points.shape, "colors")
    flat = points.reshape(-1, 3)
    rgb = None if colors is None else colors.reshape(-1, 3)
    out, out_rgb = core().voxel_downsample(flat, size, rgb)
    return Cloud(out, out_rgb)


def _image(value: Any, name: str, dtype: np.dtype, channels: int) -> Union[str, np.ndarray]:
    """A path (as str) or an image array the C++ side takes as it is."""
    if isinstance(value, (str, os.PathLike)):
        path = os.fspath(value)
        if not isinstance(path, str):
            raise TypeError("%s must be a str path or a numpy array, got bytes" % name)
        utf8_path(path, name)
        if not os.path.exists(path):
            raise FileNotFoundError(errno.ENOENT, "depthcloud: %s: no such file" % path, path)
        return path
    layout = "(H, W)" if channels == 1 else "(H, W, 3)"
    what = "native-endian uint16 depth" if channels == 1 else "uint8 R, G, B"
    expected = "a path or a C-contiguous %s numpy array of %s" % (layout, what)
    if not isinstance(value, np.ndarray):
        raise TypeError("%s must be %s, got %s" % (name, expected, _type_name(value)))
    if value.dtype != dtype:
        raise TypeError("%s must be %s, got dtype %s" % (name, expected, _dtype_name(value.dtype)))
    ndim = 2 if channels == 1 else 3
    if value.ndim != ndim or (channels == 3 and value.shape[2] != 3):
        raise ValueError("%s must be %s, got shape %s" % (name, expected, value.shape))
    if value.shape[0] == 0 or value.shape[1] == 0 or max(value.shape[:2]) > _MAX_SIDE:
        raise ValueError("%s must be %s of at least one pixel, got shape %s" % (name, expected, value.shape))
    if not (value.flags.c_contiguous and value.flags.aligned):
        raise ValueError("%s must be %s, got a non-contiguous array (np.ascontiguousarray makes one)"
                         % (name, expected))
    return value


def _matrix(value: Any, name: str) -> np.ndarray:
    """A Pose-like (anything with .matrix) or a 4x4 array, as a C-contiguous float64 copy."""
    matrix = getattr(value, "matrix", value)
    if callable(matrix):
        matrix = matrix()
    try:
        array = np.asarray(matrix)
    except ValueError as error:
        raise ValueError("%s must be a 4x4 matrix: %s" % (name, error)) from None
    if array.dtype.kind not in "iuf":
        raise TypeError("%s must be a 4x4 matrix of real numbers (or have .matrix), got %s" % (
            name, _type_name(value) if array.dtype == object else "dtype " + _dtype_name(array.dtype)))
    if array.shape != (4, 4):
        raise ValueError("%s must be a 4x4 matrix, got shape %s" % (name, array.shape))
    return np.ascontiguousarray(array, dtype=np.float64)


def _camera_record(camera: Any, name: str) -> List[float]:
    if not isinstance(camera, Camera):
        raise TypeError("%s must be a depthcloud.Camera, got %s" % (name, _type_name(camera)))
    return [camera.fx, camera.cx, camera.fy, camera.cy, camera.width or 0, camera.height or 0]


def _threads(threads: Any) -> int:
    if threads is None:
        return 0  # the command's default: as many as the machine has, at most 4
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral):
        raise TypeError("threads must be an int or None, got %s" % _type_name(threads))
    if not 1 <= int(threads) <= _MAX_THREADS:
        raise ValueError("threads must be from 1 to %d, got %d" % (_MAX_THREADS, int(threads)))
    return int(threads)


class Fused(NamedTuple):
    """A fuse written to a file: its path, the frames merged and the points written."""

    path: str
    frames: int
    points: int


def _path(value: Any, name: str) -> str:
    path = os.fspath(value)
    if not isinstance(path, str):
        raise TypeError("%s must be a str path, got bytes" % name)
    return utf8_path(path, name)


def _sequence(frames: Any, poses: Any, colors: Any) -> Tuple[List[str], str, str, str]:
    """The command's inputs, --poses folder, --trajectory file and --color, as the C++ side pairs them."""
    if isinstance(frames, (str, os.PathLike)):
        inputs = [_path(frames, "frames")]
    else:
        inputs = []
        for i, frame in enumerate(frames):
            if not isinstance(frame, (str, os.PathLike)):
                raise TypeError("frames[%d] must be a path when poses is None or a path (the command's pairing), "
                                "got %s" % (i, _type_name(frame)))
            inputs.append(_path(frame, "frames[%d]" % i))
    if not inputs:
        raise ValueError("frames is empty: fuse needs at least one frame")
    for path in inputs:
        if not os.path.exists(path):
            raise FileNotFoundError(errno.ENOENT, "depthcloud: %s: no such file or folder" % path, path)
    folder = trajectory = ""
    if poses is not None:
        source = _path(poses, "poses")
        if not os.path.exists(source):
            raise FileNotFoundError(errno.ENOENT, "depthcloud: %s: no such file or folder" % source, source)
        if os.path.isdir(source):
            folder = source
        else:
            trajectory = source
    colour = ""
    if colors is not None:
        if not isinstance(colors, (str, os.PathLike)):
            raise TypeError("colors must be a folder of colour images (or one image) when poses is None or a "
                            "path, got %s" % _type_name(colors))
        colour = _path(colors, "colors")
        if not os.path.exists(colour):
            raise FileNotFoundError(errno.ENOENT, "depthcloud: %s: no such file or folder" % colour, colour)
        if not os.path.isdir(colour) and (len(inputs) > 1 or os.path.isdir(inputs[0])):
            raise NotADirectoryError(errno.ENOTDIR, "depthcloud: %s: colors must name a folder of colour images "
                                     "for more than one frame" % colour, colour)
    return inputs, folder, trajectory, colour


def fuse(frames: Union[PathLike, Sequence[Image]], poses: Union[None, PathLike, Sequence[Any]] = None,
         camera: Optional[Camera] = None, *, voxel: Optional[float] = None, extrinsics: Any = None,
         colors: Union[None, PathLike, Sequence[Image]] = None, color_camera: Optional[Camera] = None,
         uncolored: str = "keep", pose_scale: Optional[float] = None, threads: Optional[int] = None,
         output: Optional[PathLike] = None, ascii: bool = False) -> Union[Cloud, Fused]:
    """Merge posed depth frames into one world-frame cloud: `depthcloud fuse`, the same C++ and the
    same bits, for any thread count.

    Frames and poses come in one of two forms:
    - paired by the caller: frames, (H, W) uint16 depth arrays (C-contiguous; shared, never copied)
      or paths of depth images, the two mixed as you like; poses, one camera-to-world pose per frame, a
      4x4 [R t; 0 0 0 1] array or any object with a `matrix` (depthcloud.Pose), R a rotation (R^T R
      within 1e-3 of the identity, determinant +1); colors, one colour image per frame, (h, w, 3) uint8
      R, G, B arrays or paths.
    - paired as the command pairs a recorded sequence: frames, a folder (its .png/.tif/.tiff depth
      frames sorted by name, colour images named *.color.* or *_color.* left out) or a depth file, or a
      list of such paths; poses, None (STEM.pose.txt beside each frame, STEM the frame's name without
      its extension and a trailing .depth/_depth), a folder of STEM.pose.txt (or ScanNet's STEM.txt)
      files (fuse --poses), or a trajectory file of 'timestamp tx ty tz qx qy qz qw' lines, each frame
      taking the pose of the nearest timestamp within 0.02 s of the one its name holds (fuse
      --trajectory); colors, a folder of colour images paired by stem or nearest timestamp (fuse
      --color), or one image for a single frame.

    camera: the depth camera (a depthcloud.Camera); with a width and height, every frame must have that
    size.
    voxel: one point per occupied cube of this edge on a grid anchored at the world origin, as
    voxel_downsample (fuse --voxel); None: every frame's valid points, frame after frame, each in
    row-major pixel order.
    extrinsics: the depth camera to the camera the poses are of (4x4, or with `matrix`): each point p
    becomes Rp (Re p + Te) + tp, composed in double and rounded to float32 once (fuse --extrinsics).
    colors: each point takes the colour of the pixel it projects to in the colour camera.
    color_camera: the colour camera (fuse --color-intrinsics); default the depth camera, whose images
    must then be of the depth frames' size.
    uncolored: "keep" (points without colour get 0, 0, 0) or "drop" (fuse --uncolored).
    pose_scale: multiplies each pose's translation, in double (fuse --pose-scale; 1000 for poses in
    metres and samples in millimetres). Without it, pose files whose translations look like metres
    against millimetre samples give the command's warning.
    threads: frames converted at once; None as the command (as many as the machine has, at most 4).
    output: a .ply or .pcd path: the file is written by the command's own fuse writer, exactly the
    bytes of `depthcloud fuse ... -o OUTPUT` (under a temporary name, put in place when complete; an
    input is never overwritten), and fuse returns Fused(path, frames, points) instead of the arrays.
    (write_cloud of the returned arrays gives the same points, but the command's file without voxel
    has its header's counts padded, as it streams the frames.) ascii: the file in ASCII (fuse --ascii).

    Invalid samples (outside 200..1500) are left out. A frame the command would refuse raises
    ValueError with the command's message ("depthcloud: FILE: REASON"; a frame in memory is called
    frames[i], its pose poses[i]); with output, after the other frames are written, as the command
    does. A missing input FileNotFoundError. The command's warnings come as UserWarning. The GIL is
    released for the whole fuse.

    Returns Cloud(points (N, 3) float32, colors (N, 3) uint8 R, G, B, or None without colours), or
    with output a Fused.
    """
    if camera is None:
        raise TypeError("fuse() needs camera, a depthcloud.Camera")
    record = _camera_record(camera, "camera")
    paired = poses is None or isinstance(poses, (str, os.PathLike))
    given_frames = matrices = images = None
    sequence: Tuple[List[str], str, str, str] = ([], "", "", "")
    if paired:
        sequence = _sequence(frames, poses, colors)
    else:
        if isinstance(frames, (str, os.PathLike, np.ndarray)):
            raise TypeError("frames must be a sequence of frames (arrays or paths) with poses given, got %s"
                            % _type_name(frames))
        frames = list(frames)
        poses = list(poses) if not isinstance(poses, np.ndarray) or poses.ndim == 3 else [poses]
        if not frames:
            raise ValueError("frames is empty: fuse needs at least one frame")
        if len(poses) != len(frames):
            raise ValueError("poses must hold one pose per frame: %d frames, %d poses" % (len(frames), len(poses)))
        given_frames = [_image(f, "frames[%d]" % i, np.dtype(np.uint16), 1) for i, f in enumerate(frames)]
        matrices = np.stack([_matrix(p, "poses[%d]" % i) for i, p in enumerate(poses)])
        if colors is not None:
            if isinstance(colors, (str, os.PathLike, np.ndarray)):
                raise TypeError("colors must be a sequence of images (arrays or paths) with poses given, got %s"
                                % _type_name(colors))
            colors = list(colors)
            if len(colors) != len(frames):
                raise ValueError("colors must hold one image per frame: %d frames, %d images"
                                 % (len(frames), len(colors)))
            images = [_image(c, "colors[%d]" % i, np.dtype(np.uint8), 3) for i, c in enumerate(colors)]
    colour_record = None if color_camera is None else _camera_record(color_camera, "color_camera")
    if colors is None and color_camera is not None:
        raise ValueError("color_camera goes with colors")
    if uncolored not in ("keep", "drop"):
        raise ValueError("uncolored must be 'keep' or 'drop', got %r" % (uncolored,))
    if uncolored == "drop" and colors is None:
        raise ValueError("uncolored='drop' goes with colors, as the command's --uncolored goes with --color")
    edge = 0.0 if voxel is None else _edge(voxel, "voxel")
    scale = 1.0 if pose_scale is None else _edge(pose_scale, "pose_scale")
    transform = None if extrinsics is None else _matrix(extrinsics, "extrinsics")
    if not isinstance(ascii, bool):
        raise TypeError("ascii must be a bool, got %s" % _type_name(ascii))
    target = ""
    if output is not None:
        target = _path(output, "output")
        if os.path.splitext(target)[1].lower() not in (".ply", ".pcd"):
            raise ValueError("the output %s must end in .ply or .pcd" % target)
    elif ascii:
        raise ValueError("ascii goes with output (the file fuse writes)")
    cloud, errors, notes, planned, merged, points = core().fuse(
        given_frames, images, matrices, *sequence, record, colour_record, transform, edge, uncolored == "drop",
        _threads(threads), scale, pose_scale is not None or not paired, target, ascii)
    for file, text in notes:
        warnings.warn("depthcloud: warning: %s: %s" % (file, text), UserWarning, stacklevel=2)
    if errors:
        file, reason = errors[0]
        if output is not None and file == target:
            raise _refusal("write", reason, target)  # the output, not a frame: as write_cloud says it
        more = "" if len(errors) == 1 else " (and %d more)" % (len(errors) - 1)
        raise ValueError("depthcloud: %s: %s%s" % (file, reason, more))
    if output is not None:
        return Fused(target, merged, points)
    return Cloud(*cloud)
