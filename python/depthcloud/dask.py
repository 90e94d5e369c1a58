"""Fusing and converting many sequences on a Dask `distributed` cluster.

A dataset of thousands of recorded sequences outgrows one machine. Sequences
and frames are independent of each other, so each sequence (or chunk of
frames) becomes one task, and the cluster's scheduler spreads them over its
workers:

    from distributed import Client
    import depthcloud.dask

    client = Client("tcp://scheduler:8786")   # or Client() for a cluster on this machine
    fused = depthcloud.dask.fuse_sequences(client, sequences, "/shared/fused", camera="intrinsics.K.txt",
                                           pose_scale=1000, voxel=5.0)

Every worker reads its inputs from, and writes its outputs to, a file system
that the client and all workers share at the same paths (NFS, a cluster file
system): only paths and small results travel through the scheduler, never
frames or clouds. Relative paths are made absolute on the client. Each task
runs on one thread by default, since the cluster gives the parallelism: start
workers with one thread per core (`dask worker tcp://scheduler:8786
--nthreads 1 --nworkers N`).

A sequence is a folder laid out as `depthcloud fuse` reads one: its depth
frames (a folder's .png/.tif/.tiff files sorted by name, colour images named
*.color.* or *_color.* left out), a pose per frame (STEM.pose.txt beside it,
or in a folder of the sequence, or a trajectory file), and a camera file.
Names given for these are taken inside each sequence folder; an absolute path
is the same file for every sequence. Outputs are written as the command
writes them (to a temporary file, put in place when complete), so a task that
the cluster runs again after a worker died leaves no half-written file.

This module is not imported by `import depthcloud`: it needs the `distributed`
package (Debian's python3-distributed).
"""

import errno
import functools
import numbers
import os
import warnings
from typing import TYPE_CHECKING, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _camera, _convert, _sequences, _transforms
from ._sequences import Fused

if TYPE_CHECKING:
    import distributed

__all__ = ["Fused", "fuse_sequences", "convert_sequences", "convert_frames"]

PathLike = Union[str, "os.PathLike[str]"]
CameraSource = Union[_camera.Camera, PathLike]

_FORMATS = ("ply", "pcd")


def fuse_sequences(client: "distributed.Client", sequences: Iterable[PathLike], output_folder: PathLike, *,
                   camera: CameraSource, depth: PathLike = ".", poses: Optional[PathLike] = None,
                   trajectory: Optional[PathLike] = None, pose_scale: Optional[float] = None,
                   voxel: Optional[float] = None, color: Optional[PathLike] = None,
                   color_camera: Optional[PathLike] = None, extrinsics: Optional[PathLike] = None,
                   extrinsics_scale: Optional[float] = None, format: str = "ply", ascii: bool = False,
                   threads: int = 1) -> List[Fused]:
    """Fuses each sequence into one cloud, OUTPUT_FOLDER/NAME.ply (or .pcd), NAME the
    sequence folder's name, one task per sequence on `client`'s cluster; waits for
    them all and returns one `Fused` per sequence, in the order given.

    camera: a `depthcloud.Camera`, or a camera file (inside each sequence, or an
    absolute path). depth: the folder of the frames inside each sequence (".":
    the sequence folder itself; "depth" for ScanNet's). poses: the folder of the
    pose files inside each sequence (default: beside each frame; "pose" for
    ScanNet's N.txt), or trajectory: a 'timestamp tx ty tz qx qy qz qw' file
    (TUM's "groundtruth.txt"); pose_scale multiplies the poses' translations
    (1000 for poses in metres and samples in millimetres). voxel: one point per
    occupied cube of this edge, the centroid of its points. color: the folder of
    the colour images inside each sequence ("." for beside the frames), paired
    with the frames by name or nearest timestamp; color_camera: the colour
    camera's file (default: the depth camera, for depth registered to colour).
    extrinsics, extrinsics_scale: the depth camera to the camera the poses are
    of (a file with R and T). Each cloud has exactly the bits `depthcloud fuse` writes for the same
    inputs and options, for any `threads` (per task; default 1).

    Each task calls `depthcloud.fuse` with output=, which pairs each frame
    with its pose and colour image by the command's own rules and writes the
    command's file. A refused input (a bad frame, a missing pose) fails its
    task with fuse's ValueError (the command's line, "depthcloud: FILE:
    REASON"), which this call raises, after the task wrote its other frames as
    the command does; a camera or extrinsics file that cannot be read raises
    as `depthcloud.Camera.from_file` and `read_extrinsics` do. The warnings
    (poses that look like metres without pose_scale, say) come back as
    UserWarning.
    """
    _check_client(client)
    extension = _format(format)
    folders = _sequence_folders(sequences)
    output_folder = _absolute(output_folder, "output_folder")
    inside = functools.partial(_optional, _inside_name)
    options = _FuseOptions(camera=_camera_source(camera), depth=_inside_name(depth, "depth"),
                           poses=inside(poses, "poses"), trajectory=inside(trajectory, "trajectory"),
                           pose_scale=_optional_positive(pose_scale, "pose_scale"),
                           voxel=_optional_positive(voxel, "voxel"), color=inside(color, "color"),
                           color_camera=_colour_camera(color_camera, color, _inside_name),
                           extrinsics=inside(extrinsics, "extrinsics"),
                           extrinsics_scale=_optional_positive(extrinsics_scale, "extrinsics_scale"),
                           ascii=_flag(ascii, "ascii"), threads=_threads(threads))
    if options.poses is not None and options.trajectory is not None:
        raise ValueError("fuse_sequences() takes poses or trajectory, not both")
    jobs = [_FuseJob(folder, os.path.join(output_folder, os.path.basename(folder) + extension), options)
            for folder in folders]
    return _run_tasks(client, _fuse_task, jobs)


def convert_sequences(client: "distributed.Client", sequences: Iterable[PathLike], output_folder: PathLike, *,
                      camera: CameraSource, depth: PathLike = ".", color: Optional[PathLike] = None,
                      color_camera: Optional[PathLike] = None, extrinsics: Optional[PathLike] = None,
                      extrinsics_scale: Optional[float] = None, format: str = "ply", ascii: bool = False,
                      invalid: Optional[str] = None, threads: int = 1) -> List[List[str]]:
    """Converts every frame of each sequence into an organized cloud,
    OUTPUT_FOLDER/NAME/STEM.ply (or .pcd), NAME the sequence folder's name and
    STEM the frame's name without its extension and a trailing .depth/_depth,
    one task per sequence; waits for them all and returns, per sequence in the
    order given, the paths written in frame order.

    camera, depth, color, color_camera, extrinsics, extrinsics_scale: as for
    `fuse_sequences`.
    invalid: what becomes of the points of samples outside 200..1500: "drop"
    (the PLY default), "nan" (the PCD default) or "keep". Each file has exactly
    the bits `depthcloud convert` writes for the same inputs and options
    (each task calls `depthcloud.convert`).

    A refused frame fails its task, after the sequence's other frames are
    written, with convert's ValueError (the command's lines, "depthcloud:
    FILE: REASON"); a camera or extrinsics file that cannot be read raises as
    `depthcloud.Camera.from_file` and `read_extrinsics` do. This call raises
    the first task's error; warnings given on a worker come back as
    UserWarning.
    """
    _check_client(client)
    folders = _sequence_folders(sequences)
    output_folder = _absolute(output_folder, "output_folder")
    options = _convert_options(_inside_name, camera=camera, color=color, color_camera=color_camera,
                               extrinsics=extrinsics, extrinsics_scale=extrinsics_scale, format=format, ascii=ascii,
                               invalid=invalid, threads=threads)
    inside = _inside_name(depth, "depth")
    jobs = [_ConvertJob([_inside(folder, inside)], os.path.join(output_folder, os.path.basename(folder)),
                        folder, options) for folder in folders]
    return _run_tasks(client, _convert_task, jobs)


def convert_frames(client: "distributed.Client", frames: Sequence[PathLike], output_folder: PathLike, *,
                   camera: CameraSource, chunk: int = 64, color: Optional[PathLike] = None,
                   color_camera: Optional[PathLike] = None, extrinsics: Optional[PathLike] = None,
                   extrinsics_scale: Optional[float] = None, format: str = "ply", ascii: bool = False,
                   invalid: Optional[str] = None, threads: int = 1) -> List[str]:
    """Converts depth frames into organized clouds, OUTPUT_FOLDER/STEM.ply (or
    .pcd), one task per `chunk` consecutive frames; waits for them all and
    returns the paths written, in the order of `frames`.

    camera, color (a colour image folder, paired by name), color_camera,
    extrinsics, extrinsics_scale, format, ascii, invalid: as for
    `convert_sequences`, with paths taken as they are. Two frames of one STEM would write one file: that
    is refused before anything runs.
    """
    _check_client(client)
    if isinstance(frames, (str, bytes, os.PathLike)):
        raise TypeError("frames must be a sequence of frame paths, got one path")
    frames = [_absolute(frame, "frames[%d]" % i) for i, frame in enumerate(frames)]
    if isinstance(chunk, (bool, np.bool_)) or not isinstance(chunk, numbers.Integral):
        raise TypeError("chunk must be an int, got %s" % type(chunk).__name__)
    if chunk < 1:
        raise ValueError("chunk must be at least 1, got %d" % chunk)
    output_folder = _absolute(output_folder, "output_folder")
    options = _convert_options(_absolute, camera=camera, color=color, color_camera=color_camera,
                               extrinsics=extrinsics, extrinsics_scale=extrinsics_scale, format=format, ascii=ascii,
                               invalid=invalid, threads=threads)
    _refuse_shared_stems(frames)
    chunk = int(chunk)
    jobs = [_ConvertJob(frames[start:start + chunk], output_folder, None, options)
            for start in range(0, len(frames), chunk)]
    return [path for paths in _run_tasks(client, _convert_task, jobs) for path in paths]


def _run_tasks(client, task, jobs):
    """One task a job (never cached: tasks write files), gathered in order; the
    warnings each printed on its worker raised here, where the caller sees them."""
    results = []
    for result, printed in client.gather(client.map(task, jobs, pure=False)):
        for line in printed:
            warnings.warn(line, UserWarning, stacklevel=3)
        results.append(result)
    return results


# --- what a task receives: plain picklable records, absolute paths ---

class _FuseOptions(NamedTuple):
    camera: object  # a Camera, or a camera file's name (inside the sequence, or absolute)
    depth: str
    poses: Optional[str]
    trajectory: Optional[str]
    pose_scale: Optional[float]
    voxel: Optional[float]
    color: Optional[str]
    color_camera: Optional[str]
    extrinsics: Optional[str]
    extrinsics_scale: Optional[float]
    ascii: bool
    threads: int


class _FuseJob(NamedTuple):
    sequence: str
    output: str
    options: _FuseOptions


class _ConvertOptions(NamedTuple):
    camera: object  # a Camera, or a camera file (a name inside the sequence, or absolute)
    color: Optional[str]
    color_camera: Optional[str]
    extrinsics: Optional[str]
    extrinsics_scale: Optional[float]
    format: str
    ascii: bool
    invalid: Optional[str]
    threads: int


class _ConvertJob(NamedTuple):
    inputs: List[str]  # frame files, or a sequence's folder of frames
    output_folder: str
    sequence: Optional[str]  # the folder the options' names are inside, or None: they are absolute
    options: _ConvertOptions


# --- the tasks, run on the workers ---

# Each returns its result and the warnings it gave, which the caller raises.

def _fuse_task(job: _FuseJob) -> Tuple[Fused, List[str]]:
    return _in_process(_fuse_job, job)


def _convert_task(job: _ConvertJob) -> Tuple[List[str], List[str]]:
    return _in_process(_convert_job, job)


def _inside(folder: Optional[str], name):
    """A name of the options inside a sequence (os.path.join keeps an absolute one)."""
    return name if name is None or folder is None else os.path.normpath(os.path.join(folder, name))


def _in_process(run, job):
    """run(job) and the warnings it gave (a camera file's too: distortion it does not apply)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = run(job)
    return result, [str(warning.message) for warning in caught]


def _cameras(sequence: Optional[str], o):
    """The depth camera, the colour camera (or None) and the extrinsics (or None) the options name."""
    read_camera = lambda name: _camera.Camera.from_file(_inside(sequence, name))  # noqa: E731
    camera = o.camera if isinstance(o.camera, _camera.Camera) else read_camera(o.camera)
    color_camera = None if o.color_camera is None else read_camera(o.color_camera)
    extrinsics = None
    if o.extrinsics is not None:
        extrinsics = _transforms.read_extrinsics(_inside(sequence, o.extrinsics),
                                                 translation_scale=1.0 if o.extrinsics_scale is None
                                                 else o.extrinsics_scale)
    return camera, color_camera, extrinsics


def _pose_source(job: _FuseJob) -> Optional[str]:
    """fuse's poses: the folder of pose files or the trajectory file, each held to what it must be."""
    poses, trajectory = _inside(job.sequence, job.options.poses), _inside(job.sequence, job.options.trajectory)
    if poses is not None and not os.path.isdir(poses):
        if not os.path.exists(poses):
            raise FileNotFoundError(errno.ENOENT, "depthcloud: %s: no such folder (poses)" % poses, poses)
        raise NotADirectoryError(errno.ENOTDIR, "depthcloud: %s: not a folder (poses names the folder of the "
                                 "poses)" % poses, poses)
    if trajectory is not None and os.path.isdir(trajectory):
        raise IsADirectoryError(errno.EISDIR, "depthcloud: %s: a folder, not a trajectory file" % trajectory,
                                trajectory)
    return poses if poses is not None else trajectory


def _fuse_job(job: _FuseJob) -> Fused:
    o = job.options
    camera, color_camera, extrinsics = _cameras(job.sequence, o)
    os.makedirs(os.path.dirname(job.output), exist_ok=True)
    return _sequences.fuse(_inside(job.sequence, o.depth), _pose_source(job), camera, voxel=o.voxel,
                           extrinsics=extrinsics, colors=_inside(job.sequence, o.color), color_camera=color_camera,
                           pose_scale=o.pose_scale, threads=o.threads, output=job.output, ascii=o.ascii)


def _convert_job(job: _ConvertJob) -> List[str]:
    o = job.options
    camera, color_camera, extrinsics = _cameras(job.sequence, o)
    os.makedirs(job.output_folder, exist_ok=True)  # its parent too, which convert leaves to its caller
    return _convert.convert(job.inputs, camera, job.output_folder, format=o.format, extrinsics=extrinsics,
                            colors=_inside(job.sequence, o.color), color_camera=color_camera, threads=o.threads,
                            ascii=o.ascii, invalid=o.invalid)


# --- argument checks, on the client ---

def _check_client(client) -> None:
    import distributed  # only here: importing the module stays cheap where distributed is missing

    if not isinstance(client, distributed.Client):
        raise TypeError("client must be a distributed.Client, got %s" % type(client).__name__)


def _path(value, name: str) -> str:
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError("%s must be a path (str or os.PathLike), got %s" % (name, type(value).__name__))
    path = os.fspath(value)
    if not isinstance(path, str):
        raise TypeError("%s must be a str path, got bytes" % name)
    if not path:
        raise ValueError("%s must not be empty" % name)
    return path


def _absolute(value, name: str) -> str:
    """A path on the shared file system, the same on the client and the workers."""
    return os.path.abspath(_path(value, name))


def _inside_name(value, name: str) -> str:
    """A name inside each sequence folder (an absolute path stays as it is)."""
    return os.path.normpath(_path(value, name))


def _sequence_folders(sequences) -> List[str]:
    if isinstance(sequences, (str, bytes, os.PathLike)):
        raise TypeError("sequences must be an iterable of sequence folders, got one path")
    folders = [_absolute(s, "sequences[%d]" % i) for i, s in enumerate(sequences)]
    seen = {}
    for folder in folders:
        name = os.path.basename(folder)
        if name in seen:
            raise ValueError("sequences %s and %s would write the same output (%s)" % (seen[name], folder, name))
        seen[name] = folder
    return folders


def _refuse_shared_stems(frames: List[str]) -> None:
    # The command names each cloud by the frame's name without its extension
    # and a trailing .depth/_depth; two frames of one stem in different tasks
    # would race for one file.
    seen = {}
    for frame in frames:
        stem = os.path.splitext(os.path.basename(frame))[0]
        for suffix in (".depth", "_depth"):
            if stem.endswith(suffix):
                stem = stem[:-len(suffix)]
                break
        if stem in seen:
            raise ValueError("frames %s and %s would write the same output (%s)" % (seen[stem], frame, stem))
        seen[stem] = frame


def _camera_source(camera, resolve=_inside_name):
    if isinstance(camera, _camera.Camera):
        return camera
    if isinstance(camera, (str, os.PathLike)):
        return resolve(camera, "camera")
    raise TypeError("camera must be a depthcloud.Camera or a camera file's path, got %s" % type(camera).__name__)


def _convert_options(resolve, *, camera, color, color_camera, extrinsics, extrinsics_scale, format, ascii, invalid,
                     threads) -> _ConvertOptions:
    """resolve: names inside each sequence (_inside_name) or paths of their own (_absolute)."""
    _format(format)
    if invalid is not None and invalid not in ("drop", "nan", "keep"):
        raise ValueError("invalid must be 'drop', 'nan' or 'keep', got %r" % (invalid,))
    return _ConvertOptions(camera=_camera_source(camera, resolve), color=_optional(resolve, color, "color"),
                           color_camera=_colour_camera(color_camera, color, resolve),
                           extrinsics=_optional(resolve, extrinsics, "extrinsics"),
                           extrinsics_scale=_optional_positive(extrinsics_scale, "extrinsics_scale"),
                           format=format, ascii=_flag(ascii, "ascii"), invalid=invalid, threads=_threads(threads))


def _optional(resolve, value, name: str) -> Optional[str]:
    return None if value is None else resolve(value, name)


def _colour_camera(color_camera, color, resolve) -> Optional[str]:
    if color_camera is not None and color is None:
        raise ValueError("color_camera goes with color (the colour images it describes)")
    return _optional(resolve, color_camera, "color_camera")


def _format(format) -> str:
    if format not in _FORMATS:
        raise ValueError("format must be 'ply' or 'pcd', got %r" % (format,))
    return "." + format


def _optional_positive(value, name: str) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number, got %s" % (name, type(value).__name__))
    value = float(value)
    if not value > 0.0 or value == float("inf"):
        raise ValueError("%s must be a positive finite number, got %r" % (name, value))
    return value


def _flag(value, name: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError("%s must be a bool, got %s" % (name, type(value).__name__))
    return value


def _threads(value) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError("threads must be an int, got %s" % type(value).__name__)
    if value < 1:
        raise ValueError("threads must be at least 1, got %d" % value)
    return int(value)
