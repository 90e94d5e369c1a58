"""depthcloud.dask on a LocalCluster of two worker processes: every file the tasks write is byte for byte what
the command writes run by hand on the same inputs, on synthetic sequences of three layouts and the real one."""

import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

distributed = pytest.importorskip("distributed", reason="no distributed (Debian's python3-distributed)")

import depthcloud  # noqa: E402
import depthcloud.dask  # noqa: E402
from conftest import REPO  # noqa: E402

sys.path.insert(0, str(REPO / "scripts"))
import depth_images  # noqa: E402

REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", REPO.parent / "shared" / "data" / "real")) / "rgbd-sequence"
CAMERA = depthcloud.Camera(fx=52.5, fy=51.25, cx=7.3, cy=5.6)


@pytest.fixture(scope="module")
def client(command):
    # Worker processes of their own: each imports depthcloud afresh, from the
    # environment (PYTHONPATH, DEPTHCLOUD_*) spawned processes inherit, which
    # names no command (the tests' own is found first): the tasks never run it. Any free port for the
    # scheduler's HTTP server, which always starts.
    with pytest.MonkeyPatch.context() as patch:
        patch.delenv("DEPTHCLOUD_TOOL", raising=False)
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                      silence_logs=40) as cluster, distributed.Client(cluster) as client:
            yield client


def run(command, *args):
    result = subprocess.run([command, *map(str, args)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result


def write_depth(path, depth):
    h, w = depth.shape
    path.write_bytes(depth_images.png(w, h, depth.astype(">u2").tobytes()))


def write_colour(path, rgb):
    h, w = rgb.shape[:2]
    path.write_bytes(depth_images.png(w, h, np.ascontiguousarray(rgb).tobytes(), bit_depth=8, colour_type=2))


def pose_text(angle, t):
    c, s = math.cos(angle), math.sin(angle)
    rows = [[c, -s, 0.0, t[0]], [s, c, 0.0, t[1]], [0.0, 0.0, 1.0, t[2]], [0.0, 0.0, 0.0, 1.0]]
    return "\n".join(" ".join(repr(float(v)) for v in row) for row in rows) + "\n"


def make_sequence(folder, frames, shape, seed, layout):
    """A recorded sequence: frames with holes and out-of-window samples, a pose each (poses in metres),
    colour images, the camera's file. layout: "beside" (STEM.depth.png, STEM.color.png, STEM.pose.txt in
    one folder), "scannet" (depth/N.png, color/N.png, pose/N.txt) or "tum" (depth/T.png, rgb/T.png,
    groundtruth.txt)."""
    rng = np.random.default_rng(seed)
    folder.mkdir(parents=True)
    h, w = shape
    for name, scale, shift in (("camera.txt", 1.0, 0.0), ("colour.txt", 1.1, -1.0)):  # depth, colour camera
        (folder / name).write_text("%r 0 %r\n0 %r %r\n0 0 1\n" % (scale * CAMERA.fx, CAMERA.cx + shift,
                                                                 scale * CAMERA.fy, CAMERA.cy))
    subfolders = {"beside": (".", ".", "."), "scannet": ("depth", "color", "pose"), "tum": ("depth", "rgb", None)}
    for name in subfolders[layout]:
        if name is not None:
            (folder / name).mkdir(exist_ok=True)
    depth_dir, colour_dir, pose_dir = (folder / n if n else None for n in subfolders[layout])
    trajectory = []
    for n in range(frames):
        depth = rng.integers(150, 1600, size=shape).astype(np.uint16)
        depth[rng.random(shape) < 0.1] = 0
        rgb = rng.integers(0, 256, size=(h, w, 3), dtype=np.uint8)
        angle, t = 0.05 * n, (0.011 * n, -0.007 * n, 0.003 * n + 0.001)
        if layout == "beside":
            stem = "frame-%06d" % (2 * n)
            write_depth(depth_dir / (stem + ".depth.png"), depth)
            write_colour(colour_dir / (stem + ".color.png"), rgb)
            (pose_dir / (stem + ".pose.txt")).write_text(pose_text(angle, t))
        elif layout == "scannet":
            write_depth(depth_dir / ("%d.png" % n), depth)
            write_colour(colour_dir / ("%d.png" % n), rgb)
            (pose_dir / ("%d.txt" % n)).write_text(pose_text(angle, t))
        else:
            stamp = "%.6f" % (1305031102.0 + 0.033 * n)
            write_depth(depth_dir / (stamp + ".png"), depth)
            write_colour(colour_dir / (stamp + ".png"), rgb)
            q = (0.0, 0.0, math.sin(angle / 2), math.cos(angle / 2))
            trajectory.append("%s %r %r %r %r %r %r %r" % ((stamp,) + t + q))
    if layout == "tum":
        (folder / "groundtruth.txt").write_text("# timestamp tx ty tz qx qy qz qw\n" + "\n".join(trajectory) + "\n")
    return folder


LAYOUTS = {  # the layout's keywords of fuse_sequences, the command's options they stand for, its colour folder
    "beside": ({}, lambda s: [s], "."),
    "scannet": ({"depth": "depth", "poses": "pose"}, lambda s: [s / "depth", "--poses", s / "pose"], "color"),
    "tum": ({"depth": "depth", "trajectory": "groundtruth.txt"},
            lambda s: [s / "depth", "--trajectory", s / "groundtruth.txt"], "rgb"),
}
SHAPES = {"beside": [(6, 8), (13, 17)], "scannet": [(11, 9)], "tum": [(12, 16)]}


@pytest.fixture(scope="module")
def sequences(tmp_path_factory):
    """Four sequences of three layouts, different sizes and frame counts."""
    root = tmp_path_factory.mktemp("sequences")
    made = []
    for layout, shapes in SHAPES.items():
        for i, shape in enumerate(shapes):
            made.append((layout, make_sequence(root / ("%s-%d" % (layout, i)), 3 + i, shape, len(made), layout)))
    return made


FUSE_CASES = [  # fuse_sequences keywords, the same as the command's options ({seq}: the sequence's folder)
    ({}, []),
    ({"voxel": 1.5, "pcd": True}, ["--voxel", "1.5"]),
    ({"voxel": 7.5, "color": True, "ascii": True}, ["--voxel", "7.5", "--ascii"]),
    ({"color": True, "camera": CAMERA, "threads": 3}, ["--threads", "3"]),
    ({"color": True, "color_camera": "colour.txt"}, ["--color-intrinsics", "{seq}/colour.txt"]),
]


@pytest.mark.parametrize("keywords, options", FUSE_CASES, ids=["plain", "voxel-pcd", "voxel-colour-ascii",
                                                               "colour-camera-threads", "colour-camera-file"])
def test_fused_sequences_have_the_bits_of_the_command(client, command, sequences, tmp_path, keywords, options):
    keywords = dict(keywords)
    colour, extension = keywords.pop("color", False), ".pcd" if keywords.pop("pcd", False) else ".ply"
    camera = keywords.pop("camera", "camera.txt")
    fused = []
    for layout, (inside, _, colour_folder) in LAYOUTS.items():
        group = [s for lay, s in sequences if lay == layout]
        fused += depthcloud.dask.fuse_sequences(client, group, tmp_path / "dask", camera=camera, pose_scale=1000,
                                                color=colour_folder if colour else None, format=extension[1:],
                                                **inside, **keywords)
    assert [f.path for f in fused] == [str(tmp_path / "dask" / (s.name + extension)) for _, s in sequences]
    for (layout, sequence), result in zip(sequences, fused):
        expected = tmp_path / "command" / (sequence.name + extension)
        expected.parent.mkdir(exist_ok=True)
        _, layout_options, colour_folder = LAYOUTS[layout]
        colour_options = ["--color", sequence / colour_folder] if colour else []
        printed = run(command, "fuse", *layout_options(sequence), "-o", expected, "--intrinsics",
                      sequence / "camera.txt", "--pose-scale", 1000, *colour_options,
                      *(o.format(seq=sequence) for o in options)).stdout
        assert pathlib.Path(result.path).read_bytes() == expected.read_bytes(), sequence.name
        merged, points = printed.split(": ", 1)[1].split(" frames merged")[0], printed.split(" points out")[0]
        assert (result.frames, result.points) == (int(merged.split(" of ")[0]), int(points.rsplit(" ", 1)[1]))


def test_converted_sequences_and_frame_chunks_have_the_bits_of_the_command(client, command, sequences, tmp_path):
    beside = [s for layout, s in sequences if layout == "beside"]
    by_sequence = depthcloud.dask.convert_sequences(client, beside, tmp_path / "dask", camera="camera.txt",
                                                    color=".", color_camera="colour.txt", invalid="keep")
    # Four frames of two folders, out of name order, in chunks of three: the last chunk is one frame.
    first, second = sorted(beside[0].glob("*.depth.png")), sorted(beside[1].glob("*.depth.png"))
    frames = [first[2], second[3], first[0], first[1]]
    flat = depthcloud.dask.convert_frames(client, frames, tmp_path / "flat", camera=CAMERA, chunk=3, format="pcd",
                                          ascii=True)
    (tmp_path / "command").mkdir()
    for sequence, paths in zip(beside, by_sequence):
        out = tmp_path / "command" / sequence.name
        run(command, "convert", sequence, "-o", out, "--intrinsics", sequence / "camera.txt", "--color", sequence,
            "--color-intrinsics", sequence / "colour.txt", "--invalid", "keep")
        expected = sorted(out.iterdir())
        assert paths == [str(tmp_path / "dask" / sequence.name / p.name) for p in expected]
        assert [pathlib.Path(p).read_bytes() for p in paths] == [p.read_bytes() for p in expected]
    out = tmp_path / "command-flat"
    run(command, "convert", *frames, "-o", out, "--fx", CAMERA.fx, "--cx", CAMERA.cx, "--fy", CAMERA.fy,
        "--cy", CAMERA.cy, "--format", "pcd", "--ascii")
    names = [p.name.replace(".depth.png", ".pcd") for p in frames]
    assert flat == [str(tmp_path / "flat" / n) for n in names]
    assert [pathlib.Path(p).read_bytes() for p in flat] == [(out / n).read_bytes() for n in names]


@pytest.mark.skipif(not REAL.is_dir(), reason="no real data beside the project (%s)" % REAL)
def test_real_sequence_fused_and_converted_as_by_the_command(client, command, tmp_path):
    # Two names for one real sequence: two tasks, one on each worker when both are free.
    (tmp_path / "copy").symlink_to(REAL, target_is_directory=True)
    sequences = [REAL, tmp_path / "copy"]
    fused = depthcloud.dask.fuse_sequences(client, sequences, tmp_path / "dask", camera="intrinsics.K.txt",
                                           pose_scale=1000, voxel=5, color=".")
    expected = tmp_path / "command.ply"
    run(command, "fuse", REAL, "-o", expected, "--intrinsics", REAL / "intrinsics.K.txt", "--pose-scale", 1000,
        "--voxel", 5, "--color", REAL)
    assert [f.frames for f in fused] == [8, 8]
    assert [pathlib.Path(f.path).read_bytes() for f in fused] == [expected.read_bytes()] * 2
    frames = sorted(REAL.glob("*.depth.png"))
    written = depthcloud.dask.convert_frames(client, frames, tmp_path / "frames", camera=REAL / "intrinsics.K.txt",
                                             chunk=3, color=REAL)
    run(command, "convert", REAL, "-o", tmp_path / "command", "--intrinsics", REAL / "intrinsics.K.txt",
        "--color", REAL)
    assert [pathlib.Path(p).name for p in written] == sorted(p.name for p in (tmp_path / "command").iterdir())
    for path in written:
        assert pathlib.Path(path).read_bytes() == (tmp_path / "command" / pathlib.Path(path).name).read_bytes()


def test_refusals_raise_and_warnings_reach_the_client_in_the_commands_words(client, sequences, tmp_path):
    # Poses in metres, samples in millimetres, and no pose_scale: fused, but the worker's warning comes back.
    with pytest.warns(UserWarning, match=r"^depthcloud: warning: .*give --pose-scale 1000"):
        fused = depthcloud.dask.fuse_sequences(client, [sequences[0][1]], tmp_path / "metres", camera="camera.txt")
    assert pathlib.Path(fused[0].path).is_file()
    # A camera file read in a convert task: its warning too.
    camera = tmp_path / "distorted.yml"
    camera.write_text("%%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                      "   data: [ %r, 0., %r, 0., %r, %r, 0., 0., 1. ]\ndistortion_coefficients: !!opencv-matrix\n"
                      "   rows: 1\n   cols: 5\n   dt: d\n   data: [ 0.1, 0., 0., 0., 0. ]\n"
                      % (CAMERA.fx, CAMERA.cx, CAMERA.fy, CAMERA.cy))
    frames = sorted(sequences[0][1].glob("*.depth.png"))
    with pytest.warns(UserWarning, match=r"^%s: distortion_coefficients holds distortion" % camera):
        assert len(depthcloud.dask.convert_frames(client, frames, tmp_path / "distorted", camera=camera)) == 3
    bad = tmp_path / "bad"
    bad.mkdir()
    for path in sorted(sequences[0][1].iterdir()):
        (bad / path.name).write_bytes(path.read_bytes())
    frame = sorted(bad.glob("*.depth.png"))[1]
    frame.write_bytes(b"not a png")
    with pytest.raises(ValueError, match=r"^depthcloud: %s: " % frame):
        depthcloud.dask.fuse_sequences(client, [bad], tmp_path / "out", camera="camera.txt")
    with pytest.raises(ValueError, match=r"\ndepthcloud: %s: " % frame):
        depthcloud.dask.convert_sequences(client, [bad], tmp_path / "out", camera="camera.txt")
    with pytest.raises(FileNotFoundError, match=r"^%s: no such file" % (bad / "none.txt")):
        depthcloud.dask.convert_sequences(client, [bad], tmp_path / "out", camera="none.txt")


def test_arguments_are_checked_on_the_client(client, sequences, tmp_path):
    folder = sequences[0][1]
    cases = [
        (TypeError, "client must be a distributed.Client", dict(client=None)),
        (TypeError, "sequences must be an iterable", dict(sequences=folder)),
        (ValueError, "would write the same output", dict(sequences=[folder, tmp_path / folder.name])),
        (TypeError, "camera must be a depthcloud.Camera", dict(camera=(50.0, 3.5, 50.0, 2.5))),
        (ValueError, "format must be 'ply' or 'pcd'", dict(format="xyz")),
        (ValueError, "voxel must be a positive", dict(voxel=0.0)),
        (ValueError, "pose_scale must be a positive finite", dict(pose_scale=float("nan"))),
        (TypeError, "threads must be an int", dict(threads=1.0)),
        (ValueError, "threads must be at least 1", dict(threads=0)),
        (ValueError, "poses or trajectory, not both", dict(poses="pose", trajectory="t.txt")),
        (ValueError, "color_camera goes with color", dict(color_camera="colour.txt")),
    ]
    for error, message, change in cases:
        arguments = dict(client=client, sequences=[folder], output_folder=tmp_path / "out", camera="camera.txt")
        arguments.update(change)
        with pytest.raises(error, match=message):
            depthcloud.dask.fuse_sequences(arguments.pop("client"), arguments.pop("sequences"),
                                           arguments.pop("output_folder"), **arguments)
    frames = [folder / "a.depth.png", tmp_path / "a.png"]
    for error, message, change in [(ValueError, "would write the same output", {}),
                                   (ValueError, "chunk must be at least 1", dict(chunk=0, frames=frames[:1])),
                                   (ValueError, "invalid must be", dict(invalid="zero", frames=frames[:1]))]:
        arguments = {"frames": frames, **change}
        with pytest.raises(error, match=message):
            depthcloud.dask.convert_frames(client, arguments.pop("frames"), tmp_path / "out", camera=CAMERA,
                                           **arguments)
    assert not (tmp_path / "out").exists()
