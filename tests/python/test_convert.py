"""depthcloud.convert: the files of `depthcloud convert FRAMES -o FOLDER`, byte for byte, with and without
colour, on one thread and on four; its refusals as the command's lines."""

import os
import subprocess
import sys

import numpy as np
import pytest

import depthcloud
from conftest import REPO, depth_frame

sys.path.insert(0, str(REPO / "scripts"))
sys.path.insert(0, str(REPO / "tests"))
import cloud_reader  # noqa: E402
import depth_images  # noqa: E402

# fx, cx, fy, cy: a real pair of cameras scaled down to the 64x48 frames, so that most points find a colour.
DEPTH_CAMERA = (47.7584259, 31.4188080, 47.7584167, 24.5884354)
COLOUR_CAMERA = (61.5195190, 29.8442688, 61.5195251, 24.7519196)
ROTATION = [[9.99997556e-01, 1.12038769e-03, -1.88242714e-03],
            [-1.10958668e-03, 9.99982953e-01, 5.72911976e-03],
            [1.88881392e-03, -5.72701730e-03, 9.99981821e-01]]
TRANSLATION_MM = [25.7000010, -0.733263500, 4.27287677]


def _camera(fx, cx, fy, cy):
    return depthcloud.Camera(fx=fx, fy=fy, cx=cx, cy=cy)


@pytest.fixture(scope="module")
def sequence(tmp_path_factory):
    """Six 48x64 frames with their colour images in a folder of their own, named as a recorded sequence."""
    root = tmp_path_factory.mktemp("sequence")
    (root / "depth").mkdir()
    (root / "colour").mkdir()
    rng = np.random.default_rng(5)
    for i in range(6):
        depth = depth_frame(48, 64, seed=i)
        (root / "depth" / ("frame-%06d.depth.png" % i)).write_bytes(
            depth_images.png(64, 48, depth.astype(">u2").tobytes()))
        image = rng.integers(0, 256, size=(48, 64, 3), dtype=np.uint8)
        (root / "colour" / ("frame-%06d.color.png" % i)).write_bytes(
            depth_images.png(64, 48, image.tobytes(), bit_depth=8, colour_type=2))
    camera_file = root / "colour.yml"
    camera_file.write_text("%%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                           "   data: [ %r, 0., %r, 0., %r, %r, 0., 0., 1. ]\n" % COLOUR_CAMERA)
    values = lambda vs: ", ".join(repr(float(v)) for v in np.ravel(vs))  # noqa: E731
    (root / "ext.yml").write_text(
        "%%YAML:1.0\n---\nR: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ %s ]\n"
        "T: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n   data: [ %s ]\n"
        % (values(ROTATION), values(TRANSLATION_MM)))
    return root


def _run_command(command, args):
    result = subprocess.run([command, "convert"] + args, capture_output=True, text=True, timeout=120)
    return result


def _files(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


# (id, keywords of convert, the command's options beyond the intrinsics)
RUNS = [
    ("ply", {}, []),
    ("pcd ascii keep", {"format": "pcd", "ascii": True, "invalid": "keep"}, ["--format", "pcd", "--ascii",
                                                                              "--invalid", "keep"]),
    ("aligned", {"extrinsics": (ROTATION, TRANSLATION_MM)}, ["--extrinsics", "{root}/ext.yml"]),
    ("colour", {"extrinsics": (ROTATION, TRANSLATION_MM), "colors": "{root}/colour",
                "color_camera": _camera(*COLOUR_CAMERA)},
     ["--extrinsics", "{root}/ext.yml", "--color", "{root}/colour", "--color-intrinsics", "{root}/colour.yml"]),
    ("colour drop nan", {"colors": "{root}/colour", "uncolored": "drop", "invalid": "nan"},
     ["--color", "{root}/colour", "--uncolored", "drop", "--invalid", "nan"]),
]


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("keywords, options", [r[1:] for r in RUNS], ids=[r[0] for r in RUNS])
def test_the_files_are_the_commands(command, sequence, tmp_path, keywords, options, threads):
    fill = lambda v: v.format(root=sequence) if isinstance(v, str) else v  # noqa: E731
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    frames = sorted(str(p) for p in (sequence / "depth").iterdir())
    written = depthcloud.convert(frames, _camera(*DEPTH_CAMERA), ours, threads=threads,
                                 **{k: fill(v) for k, v in keywords.items()})
    intrinsics = ["--fx", repr(DEPTH_CAMERA[0]), "--cx", repr(DEPTH_CAMERA[1]), "--fy", repr(DEPTH_CAMERA[2]),
                  "--cy", repr(DEPTH_CAMERA[3])]
    result = _run_command(command, frames + intrinsics + [fill(o) for o in options] +
                          ["--threads", str(threads), "-o", str(theirs)])
    assert result.returncode == 0, result.stderr
    expected = _files(theirs)
    assert len(expected) == 6
    assert _files(ours) == expected
    suffix = ".pcd" if keywords.get("format") == "pcd" else ".ply"
    if "colors" in keywords:  # most points coloured, some not
        points = cloud_reader.read_cloud(ours / "frame-000000.ply")
        assert 0.5 * len(points.rgb) < points.rgb.any(axis=1).sum() <= len(points.rgb)
    assert written == [str(ours / ("frame-%06d%s" % (i, suffix))) for i in range(6)]


def test_a_folder_of_frames_and_a_bad_frame_fail_as_the_command_does(command, sequence, tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    for p in sorted((sequence / "depth").iterdir())[:3]:
        (frames / p.name).write_bytes(p.read_bytes())
    (frames / "frame-000001.depth.png").write_bytes(b"\x89PNG\r\n\x1a\n broken")
    with pytest.raises(ValueError) as raised:
        depthcloud.convert(frames, _camera(60.0, 31.5, 60.0, 23.5), tmp_path / "ours")
    result = _run_command(command, [str(frames), "--fx", "60", "--cx", "31.5", "--fy", "60", "--cy", "23.5",
                                    "-o", str(tmp_path / "theirs")])
    assert result.returncode == 1
    # The command's line for the frame, word for word; the other two frames are written.
    assert result.stderr.strip() in str(raised.value).splitlines()
    assert sorted(os.listdir(tmp_path / "ours")) == ["frame-000000.ply", "frame-000002.ply"]


CASES = [
    ("missing frame", dict(frames="/nonexistent/a.png"), FileNotFoundError, "no such file"),
    ("no frames", dict(frames=[]), TypeError, "frames must be"),
    ("tuple camera", dict(camera=DEPTH_CAMERA), TypeError, "depthcloud.Camera"),
    ("format", dict(format="xyz"), ValueError, "format must be one of"),
    ("invalid", dict(invalid="zero"), ValueError, "invalid must be one of"),
    ("threads 0", dict(threads=0), ValueError, "threads must be from 1 to 256"),
    ("threads float", dict(threads=2.0), TypeError, "threads must be an int"),
    ("extrinsics shape", dict(extrinsics=np.eye(3)), ValueError, "4x4"),
    ("extrinsics not a rotation", dict(extrinsics=np.diag([2.0, 1.0, 1.0, 1.0])), ValueError, "rotation"),
    ("colors a file", dict(colors=__file__), NotADirectoryError, "folder of colour images"),
    ("pcd drop", dict(format="pcd", invalid="drop"), ValueError, "--invalid drop is not possible for PCD"),
]


@pytest.mark.parametrize("change, error, words", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_arguments_are_refused_with_a_clear_message(sequence, tmp_path, change, error, words):
    arguments = dict(frames=str(sequence / "depth"), camera=_camera(*DEPTH_CAMERA), output=tmp_path / "out")
    arguments.update(change)
    frames, camera, output = arguments.pop("frames"), arguments.pop("camera"), arguments.pop("output")
    with pytest.raises(error) as raised:
        depthcloud.convert(frames, camera, output, **arguments)
    assert words in str(raised.value)
