"""Rigid poses and transform: clouds moved by a rotation and translation, with the library's align underneath;
pose files, trajectories and extrinsics read by the depthcloud command's readers."""

import math
import os
from typing import List, Tuple, Union

import numpy as np

from . import _checks
from ._camera import PathLike, file_refusal, path_text
from ._extension import core
from ._kernels import ArrayLike, align

__all__ = ["Pose", "transform", "read_extrinsics"]


def _real_array(values, name, shapes):
    """`values` as a float64 array of one of `shapes`, every entry finite."""
    array = _checks.real_array(values, name, shapes)
    array = array.astype(np.float64)
    finite = np.isfinite(array)
    if not finite.all():
        index = tuple(int(i) for i in np.argwhere(~finite)[0])
        raise ValueError("%s%s is %r, not a finite number" % (name, "".join("[%d]" % i for i in index),
                                                               float(array[index])))
    return array


def _require_affine(T):
    """A 4x4 whose last row is exactly 0 0 0 1, as pose files must have it."""
    if T[3].tolist() != [0, 0, 0, 1]:
        raise ValueError("T: the last row is not 0 0 0 1, got %s" % " ".join("%r" % v for v in T[3].tolist()))


def _scale(translation_scale):
    scale = _checks.real(translation_scale, "translation_scale")
    if not (scale > 0.0 and math.isfinite(scale)):
        raise ValueError("translation_scale must be a positive number, got %r" % scale)
    return scale


class Pose:
    """A rigid transform p' = R p + t: R a rotation (R^T R within 1e-3 of the
    identity entry by entry, determinant +1, as the depthcloud command holds its
    poses and extrinsics to), t within the float32 range. Exact in float64; a
    cloud is moved in float32 (see transform).

        Pose(rotation, translation)     # (3, 3) or (9,) row-major, and (3,)
        Pose.from_matrix(T)             # 4x4 [R t; 0 0 0 1]
        Pose.from_file("frame.pose.txt", translation_scale=1000)
        Pose.read_trajectory("groundtruth.txt")   # [(timestamp, Pose), ...]
    """

    __slots__ = ("_rotation", "_translation")

    def __init__(self, rotation: ArrayLike, translation: ArrayLike) -> None:
        self._set(_real_array(rotation, "rotation", [(3, 3), (9,)]).reshape(3, 3),
                  _real_array(translation, "translation", [(3,)]), "rotation")

    def _set(self, rotation, translation, rotation_name):
        problem = core().pose_problem(rotation.reshape(9).tolist(), translation.tolist(), rotation_name)
        if problem:
            raise ValueError(problem)
        self._rotation, self._translation = rotation, translation
        self._rotation.setflags(write=False)
        self._translation.setflags(write=False)

    @classmethod
    def _trusted(cls, rotation, translation) -> "Pose":
        """A pose the command's reader has already checked."""
        pose = cls.__new__(cls)
        pose._rotation = np.array(rotation, dtype=np.float64).reshape(3, 3)
        pose._translation = np.array(translation, dtype=np.float64).reshape(3)
        pose._rotation.setflags(write=False)
        pose._translation.setflags(write=False)
        return pose

    @property
    def rotation(self) -> np.ndarray:
        """R, (3, 3) float64 (a new array each time)."""
        return self._rotation.copy()

    @property
    def translation(self) -> np.ndarray:
        """t, (3,) float64 (a new array each time)."""
        return self._translation.copy()

    @property
    def matrix(self) -> np.ndarray:
        """The 4x4 [R t; 0 0 0 1], float64 (a new array each time)."""
        T = np.eye(4)
        T[:3, :3] = self._rotation
        T[:3, 3] = self._translation
        return T

    @classmethod
    def from_matrix(cls, T: ArrayLike) -> "Pose":
        """From a 4x4 [R t; 0 0 0 1] (any real array; its last row exactly 0 0 0 1)."""
        T = _real_array(T, "T", [(4, 4)])
        _require_affine(T)
        pose = cls.__new__(cls)
        pose._set(T[:3, :3].copy(), T[:3, 3].copy(), "the upper-left 3x3")
        return pose

    @classmethod
    def from_file(cls, path: PathLike, *, translation_scale: float = 1.0) -> "Pose":
        """A pose file as the depthcloud command's fuse reads one: 16 numbers, a
        row-major 4x4 camera-to-world [R t; 0 0 0 1], t multiplied by
        translation_scale (1000 for poses in metres and depths in millimetres:
        fuse's --pose-scale).

        Raises ValueError with the command's reason ("frame.pose.txt: the last row
        is not 0 0 0 1"), or an OSError (FileNotFoundError, ...) for a file that
        cannot be read.
        """
        name, scale = path_text(path), _scale(translation_scale)
        reason, opened, value = core().read_pose(os.fsencode(name), scale)
        if reason:
            raise file_refusal(name, reason, opened)
        return cls._trusted(*value)

    @staticmethod
    def read_trajectory(path: PathLike, *, translation_scale: float = 1.0) -> List[Tuple[float, "Pose"]]:
        """A trajectory as the depthcloud command's fuse reads one (--trajectory):
        lines "timestamp tx ty tz qx qy qz qw", '#' starting a comment; each
        quaternion of squared norm within 1e-3 of 1, normalized; t multiplied by
        translation_scale. Returns [(timestamp in seconds, Pose), ...] sorted by
        timestamp, as fuse matches frames against them (lines of equal timestamp
        are refused, so the order is the file's whenever the file is in time order).

        Raises ValueError with the command's reason ("traj.txt: line 4: ..."), or
        an OSError for a file that cannot be read.
        """
        name, scale = path_text(path), _scale(translation_scale)
        reason, opened, value = core().read_trajectory(os.fsencode(name), scale)
        if reason:
            raise file_refusal(name, reason, opened)
        times, rotations, translations = value
        return [(float(t), Pose._trusted(r, v)) for t, r, v in zip(times, rotations, translations)]

    def __matmul__(self, other: "Pose") -> "Pose":
        """self after other: p -> self(other(p)), composed in float64 as the
        depthcloud command's fuse composes a pose with the extrinsics (pose @
        extrinsics) before rounding to float32 once."""
        if not isinstance(other, Pose):
            return NotImplemented
        return Pose._trusted(*core().compose_poses(self._rotation.reshape(9).tolist(), self._translation.tolist(),
                                                 other._rotation.reshape(9).tolist(), other._translation.tolist()))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Pose):
            return NotImplemented
        return bool(np.array_equal(self._rotation, other._rotation) and
                    np.array_equal(self._translation, other._translation))

    __hash__ = None  # type: ignore[assignment]  # equal by value, and numpy arrays are not hashable

    def __repr__(self) -> str:
        return "Pose(rotation=%r, translation=%r)" % (self._rotation.tolist(), self._translation.tolist())


def read_extrinsics(path: PathLike, *, translation_scale: float = 1.0) -> Pose:
    """The extrinsics of a camera file as the depthcloud command reads them
    (--extrinsics): an OpenCV FileStorage file (YAML, JSON or XML) with R and T,
    or rotation and translation, read as p' = R p + T from the depth camera into
    the second camera's frame; T multiplied by translation_scale (1000 for
    metres into millimetre clouds: --extrinsics-scale).

    Raises ValueError with the command's reason ("ext.yml: line 3: R is not a
    rotation matrix"), or an OSError for a file that cannot be read.
    """
    name, scale = path_text(path), _scale(translation_scale)
    reason, opened, value = core().read_extrinsics(os.fsencode(name), scale)
    if reason:
        raise file_refusal(name, reason, opened)
    return Pose._trusted(*value)


_CLOUD = "a (H, W, 3) or (N, 3) numpy array of native-endian float32"


def transform(points: np.ndarray, *motion: Union[Pose, ArrayLike]) -> np.ndarray:
    """A moved copy of a cloud: every point p becomes R p + t.

        transform(points, pose)                   # a depthcloud.Pose
        transform(points, T)                      # a 4x4 [R t; 0 0 0 1]
        transform(points, rotation, translation)  # (3, 3) or (9,) row-major, and (3,)

    points: (H, W, 3) or (N, 3) float32 array, of any memory layout, never
    written. Returns a new C-contiguous float32 array of the same shape holding
    exactly what align gives on a copy: component i is
    ((t[i] + R[i][0] x) + R[i][1] y) + R[i][2] z in float32, R and t rounded to
    float32 first. As align, R may be any 3x3 matrix (a Pose holds rotations
    only), and a transform that could leave the float32 range is refused with
    ValueError.
    """
    if not isinstance(points, np.ndarray):
        raise TypeError("points must be %s, got %s" % (_CLOUD, type(points).__name__))
    if points.dtype != np.dtype(np.float32):
        raise TypeError("points must be %s, got dtype %s" % (_CLOUD, points.dtype))
    if points.ndim not in (2, 3) or points.shape[-1] != 3:
        raise ValueError("points must be %s, got shape %s" % (_CLOUD, points.shape))
    if len(motion) == 1 and isinstance(motion[0], Pose):
        rotation, translation = motion[0]._rotation, motion[0]._translation
    elif len(motion) == 1:
        T = motion[0]
        _checks.float32_vector(T, "T", [(4, 4)])  # its type, shape and range, as align checks them
        T = np.asarray(T)
        _require_affine(T)
        rotation, translation = T[:3, :3], T[:3, 3]
    elif len(motion) == 2:
        rotation, translation = motion
    else:
        raise TypeError("transform() takes points and a Pose, a 4x4 T, or rotation and translation; got %d "
                        "arguments after points" % len(motion))
    moved = np.array(points, dtype=np.float32, order="C", copy=True)
    return align(moved, rotation, translation)
