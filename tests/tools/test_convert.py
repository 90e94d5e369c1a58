"""The depthcloud command end to end: frames in, files out, compared bit for
bit with the formula, and read back with Open3D as a real reader."""
import math
import os
import pathlib

import numpy as np
import pytest

from conftest import (ROOT, bits, preview_span, read_pcd, read_ply, reference_align, reference_cloud, run, valid_mask,
                      write_camera, write_extrinsics, write_frame)

NAN = np.float32(np.nan)


def random_depth(rng, h, w):
    """Samples over and around the valid window, its four edges included."""
    depth = rng.integers(0, 2100, size=(h, w), dtype=np.uint16)
    edges = np.array([0, 199, 200, 1500, 1501, 65535], dtype=np.uint16)
    flat = depth.reshape(-1)
    flat[: min(flat.size, edges.size)] = edges[: min(flat.size, edges.size)]
    return depth


# (width, height, fx, cx, fy, cy, container): odd widths, 1xN and Nx1, focal
# lengths that are not floats, principal points off centre and outside.
CASES = [
    (1, 1, 525.0, 0.0, 525.0, 0.0, ".png"),
    (7, 1, 570.3422, 3.0, 570.3422, 0.0, ".tif"),
    (1, 9, 1000.123456789, 0.5, 999.987654321, 4.25, ".png"),
    (17, 3, 365.38621181819110, 8.7, 367.66010334948282, 1.3, ".png"),
    (33, 5, 0.7071067811865476, 16.0, 1.4142135623730951, -2.5, ".tif"),
    (65, 2, 615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062, ".png"),
    (97, 7, 285.0, 48.0, 285.0, 3.0, ".tiff"),
    (640, 480, 525.0, 319.5, 525.0, 239.5, ".png"),
]

# Every file layout: (extension, extra arguments, what becomes of invalid points).
LAYOUTS = [
    (".ply", [], "drop"),
    (".ply", ["--ascii", "--invalid", "nan"], "nan"),
    (".ply", ["--invalid", "keep"], "keep"),
    (".pcd", [], "nan"),
    (".pcd", ["--ascii", "--invalid", "keep"], "keep"),
]


def expected_file_points(cloud, depth, mode):
    """What a file holds: PLY as a list, PCD as the organized grid."""
    expected = cloud.copy()
    invalid = ~valid_mask(depth)
    if mode == "nan":
        expected[invalid] = NAN
    if mode == "drop":
        return expected[~invalid]
    return expected


def read_points(path):
    """The points of a file in file order, (N, 3)."""
    if str(path).endswith(".ply"):
        return read_ply(path)[1]
    return read_pcd(path)[1].reshape(-1, 3)


@pytest.mark.parametrize("width,height,fx,cx,fy,cy,container", CASES)
def test_every_layout_matches_the_formula_bit_for_bit(tool, tmp_path, width, height, fx, cx, fy, cy, container):
    rng = np.random.default_rng(width * 1000 + height)
    depth = random_depth(rng, height, width)
    frame = write_frame(tmp_path / ("frame" + container), depth)
    camera = write_camera(tmp_path / "camera.yml", fx, cx, fy, cy, width, height)
    cloud = reference_cloud(depth, fx, cx, fy, cy)
    for i, (ext, extra, mode) in enumerate(LAYOUTS):
        out = tmp_path / ("cloud%d%s" % (i, ext))
        # Half the runs give the camera by file, half on the command line.
        camera_args = ["--intrinsics", camera] if i % 2 == 0 else ["--fx", repr(fx), "--cx", repr(cx),
                                                                    "--fy", repr(fy), "--cy", repr(cy)]
        result = run(tool, "convert", frame, *camera_args, *extra, "-o", out)
        assert result.returncode == 0, result.stderr
        # A principal point outside the frame is kept, with one warning.
        outside = not (0 <= cx <= width and 0 <= cy <= height)
        source = camera if i % 2 == 0 else "--cx/--cy"
        assert result.stderr == ("depthcloud: warning: %s: the principal point (%g, %g) lies outside the %dx%d frame:"
                                 " is it this camera's?\n" % (source, cx, cy, width, height) if outside else "")
        expected = expected_file_points(cloud, depth, mode).reshape(-1, 3)
        got = read_points(out)
        assert got.shape == expected.shape
        assert np.array_equal(bits(got), bits(expected)), (ext, extra)
        if ext == ".pcd":
            assert read_pcd(out)[0]["WIDTH"] == str(width) and read_pcd(out)[0]["HEIGHT"] == str(height)
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == [], "temporary files left"


def test_extrinsics_align_every_point_and_invalid_points_follow_the_sample(tool, tmp_path):
    rng = np.random.default_rng(7)
    depth = random_depth(rng, 31, 45)
    frame = write_frame(tmp_path / "frame.png", depth)
    camera = write_camera(tmp_path / "camera.yml", 580.5, 22.25, 579.75, 15.5)
    a, b = math.radians(7.0), math.radians(-3.0)
    rz = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
    rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    rotation, translation = rz @ rx, [-52.125, 1.5, 3.0]
    extrinsics = write_extrinsics(tmp_path / "ext.yml", rotation, translation)
    aligned = reference_align(reference_cloud(depth, 580.5, 22.25, 579.75, 15.5), rotation, translation)
    invalid = ~valid_mask(depth)

    for mode, ext in (("keep", ".pcd"), ("nan", ".pcd"), ("drop", ".ply")):
        out = tmp_path / ("aligned-" + mode + ext)
        result = run(tool, "convert", frame, "--intrinsics", camera, "--extrinsics", extrinsics,
                     "--invalid", mode, "-o", out)
        assert result.returncode == 0, result.stderr
        assert np.array_equal(bits(read_points(out)), bits(expected_file_points(aligned, depth, mode).reshape(-1, 3)))
    # Kept invalid points sit at the translation: alignment moved (0, 0, 0) there.
    kept = read_pcd(tmp_path / "aligned-keep.pcd")[1]
    assert np.array_equal(kept[invalid], np.tile(np.float32(translation), (int(invalid.sum()), 1)))

    # A pose file's names, with the translation in metres: scaled in double, then rounded to float.
    metres = np.array(translation) / 1000.0
    pose = tmp_path / "pose.yml"
    pose.write_text(extrinsics.read_text().replace("R:", "rotation:").replace("T:", "translation:")
                    .replace(", ".join(repr(float(v)) for v in translation), ", ".join(repr(float(v)) for v in metres)))
    out = tmp_path / "pose.pcd"
    result = run(tool, "convert", frame, "--intrinsics", camera, "--extrinsics", pose, "--extrinsics-scale", "1000",
                 "--invalid", "keep", "-o", out)
    assert result.returncode == 0, result.stderr
    expected = reference_align(reference_cloud(depth, 580.5, 22.25, 579.75, 15.5), rotation, metres * 1000.0)
    assert np.array_equal(bits(read_pcd(out)[1]), bits(expected))


def test_camera_file_with_distortion_is_used_with_one_warning(tool, tmp_path):
    frames = [write_frame(tmp_path / (n + ".png"), np.full((6, 8), 900, np.uint16)) for n in ("f", "g")]
    plain = write_camera(tmp_path / "plain.yml", 525.0, 3.5, 525.0, 2.5)
    for key, values, warned in (("distortion_coefficients", "[ 0.1, -0.2, 0, 0, 0 ]", True),
                                ("D", "[ 0., 0., 0., 0., 0. ]", False), ("dist_coeffs", "[ 0, 0, 0.001, 0 ]", True)):
        camera = tmp_path / (key + ".yml")
        camera.write_text(plain.read_text() + "%s: %s\n" % (key, values))
        result = run(tool, "convert", *frames, "--intrinsics", camera, "-o", tmp_path / key, "--quiet")
        assert result.returncode == 0
        expected = "depthcloud: warning: %s: %s holds distortion coefficients" % (camera, key)
        assert result.stderr.startswith(expected) if warned else result.stderr == "", result.stderr
        assert len(result.stderr.splitlines()) == (1 if warned else 0)


def test_short_forms_of_output_and_version(tool, tmp_path):
    frame = write_frame(tmp_path / "f.png", np.full((6, 8), 900, np.uint16))
    result = run(tool, "convert", frame, "--fx", "525", "--cx", "3.5", "--fy", "525", "--cy", "2.5",
                 "-o" + str(tmp_path / "attached.ply"))
    assert result.returncode == 0 and (tmp_path / "attached.ply").is_file(), result.stderr
    assert run(tool, "-V").stdout == run(tool, "--version").stdout != ""


def test_open3d_reads_the_same_points(tool, tmp_path):
    o3d = pytest.importorskip("open3d")
    rng = np.random.default_rng(11)
    depth = random_depth(rng, 48, 61)
    frame = write_frame(tmp_path / "frame.png", depth)
    args = ["--fx", "525.5", "--cx", "30.0", "--fy", "524.25", "--cy", "23.5"]
    cloud = reference_cloud(depth, 525.5, 30.0, 524.25, 23.5)
    for ext, extra, mode in LAYOUTS:
        out = tmp_path / ("cloud-%s%s" % (mode, ext))
        if "--ascii" in extra:
            out = out.with_name("ascii-" + out.name)
        assert run(tool, "convert", frame, *args, *extra, "-o", out).returncode == 0
        read = o3d.io.read_point_cloud(str(out), remove_nan_points=False, remove_infinite_points=False)
        got = np.asarray(read.points).astype(np.float32)
        expected = expected_file_points(cloud, depth, mode).reshape(-1, 3)
        assert got.shape == expected.shape, out.name
        nan = np.isnan(expected)
        assert np.array_equal(np.isnan(got), nan), out.name
        assert np.array_equal(bits(got[~nan]), bits(expected[~nan])), out.name


def test_summary_line_counts_and_bounds(tool, tmp_path):
    depth = np.array([[0, 200, 1500], [1501, 1000, 199]], dtype=np.uint16)
    frame = write_frame(tmp_path / "f.png", depth)
    result = run(tool, "convert", frame, "--fx", "1", "--cx", "0", "--fy", "1", "--cy", "0", "-o", tmp_path / "f.ply")
    assert result.returncode == 0
    assert result.stdout == ("%s: 3 points written, 50.0%% of 6 pixels valid, bounds x 200.0..3000.0 "
                             "y 0.0..1000.0 z 200.0..1500.0 mm\n" % (tmp_path / "f.ply"))
    assert run(tool, "convert", frame, "--fx", "1", "--cx", "0", "--fy", "1", "--cy", "0", "-q",
               "-o", tmp_path / "g.ply").stdout == ""


def test_batch_converts_the_good_frames_and_reports_each_bad_one(tool, tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    rng = np.random.default_rng(3)
    depths = {}
    for name, shape in (("a.png", (6, 9)), ("b.tif", (5, 4)), ("c.tiff", (1, 13)), ("d.png", (12, 3))):
        depths[name] = random_depth(rng, *shape)
        write_frame(frames / name, depths[name])
    (frames / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n")
    (frames / "notes.txt").write_text("not a frame, not listed\n")
    extra = tmp_path / "a.tif"   # same stem as frames/a.png: the second writer is refused
    write_frame(extra, depths["a.png"])
    out = tmp_path / "clouds"
    result = run(tool, "convert", "--format", "pcd", "-o", out, "--threads", "3", frames, extra,
                 "--fx", "300", "--cx", "4", "--fy", "301", "--cy", "2.5")
    assert result.returncode == 1
    errors = [line for line in result.stderr.splitlines() if not line.startswith("depthcloud: warning: ")]
    # d.png (3 wide) and c.tiff (1 high) lie around the principal point; one warning says so.
    assert result.stderr.count("the principal point") == 1
    assert sorted(errors) == sorted([
        "depthcloud: %s: truncated or corrupt PNG image" % (frames / "broken.png"),
        "depthcloud: %s: writes the same output as %s, skipped" % (extra, frames / "a.png")])
    assert sorted(p.name for p in out.iterdir()) == ["a.pcd", "b.pcd", "c.pcd", "d.pcd"]
    for name, depth in depths.items():
        expected = expected_file_points(reference_cloud(depth, 300, 4, 301, 2.5), depth, "nan")
        assert np.array_equal(bits(read_pcd(out / (name.split(".")[0] + ".pcd"))[1]), bits(expected)), name
    assert len(result.stdout.splitlines()) == 4
    assert "\r" not in result.stderr  # no progress bar when stderr is not a terminal
    # One frame into an existing folder lands there under its stem too.
    single = run(tool, "convert", frames / "d.png", "-o", out, "--fx", "300", "--cx", "4", "--fy", "301", "--cy", "2.5")
    assert single.returncode == 0 and (out / "d.ply").is_file()


def test_a_failed_run_leaves_the_previous_output_and_no_temporary_file(tool, tmp_path):
    out = tmp_path / "cloud.ply"
    out.write_bytes(b"previous result")
    (tmp_path / "bad.png").write_bytes(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x08\0\0\0\x06\x10\0\0\0\0garbage")
    result = run(tool, "convert", tmp_path / "bad.png", "--fx", "1", "--cx", "0", "--fy", "1", "--cy", "0", "-o", out)
    assert result.returncode == 1 and len(result.stderr.splitlines()) == 1
    assert out.read_bytes() == b"previous result"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.png", "cloud.ply"]


def test_an_input_is_never_overwritten_even_through_another_name(tool, tmp_path):
    depth = np.full((4, 5), 800, dtype=np.uint16)
    frame = write_frame(tmp_path / "frame.png", depth)
    os.link(frame, tmp_path / "frame.ply")
    (tmp_path / "link.pcd").symlink_to(frame)
    before = frame.read_bytes()
    for target in ("frame.ply", "link.pcd"):
        result = run(tool, "convert", frame, "--fx", "1", "--cx", "0", "--fy", "1", "--cy", "0",
                     "-o", tmp_path / target)
        assert result.returncode == 1
        assert result.stderr == "depthcloud: %s: is an input, refusing to overwrite it\n" % (tmp_path / target)
    assert frame.read_bytes() == before


def test_preview_is_a_picture_of_the_cloud(tool, tmp_path):
    sample = ROOT / "data/sample"
    out, picture = tmp_path / "sample.ply", tmp_path / "preview.png"
    result = run(tool, "convert", sample / "sample.png", "--intrinsics", sample / "camera.yml",
                 "-o", out, "--preview", picture)
    assert result.returncode == 0, result.stderr
    data = picture.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert int.from_bytes(data[16:20], "big") == 960 and int.from_bytes(data[20:24], "big") == 720
    o3d = pytest.importorskip("open3d")
    image = np.asarray(o3d.io.read_image(str(picture)))
    background = np.all(image == image[-1, 0], axis=-1)
    assert 0.15 < 1.0 - background.mean() < 0.9   # a scene, not an empty or flooded canvas
    assert len(np.unique(image.reshape(-1, 3), axis=0)) > 200  # coloured and shaded
    for view in ("oblique", "front", "top"):
        picture = tmp_path / ("preview-%s.png" % view)
        result = run(tool, "convert", sample / "sample.png", "--intrinsics", sample / "camera.yml",
                     "-o", out, "--preview", picture, "--preview-view", view)
        assert result.returncode == 0, result.stderr
        if view != "top":  # seen from above, a scene is as deep as it is: a band
            assert min(preview_span(picture)) >= 0.5, view


def test_sample_matches_its_camera_files(tool, tmp_path):
    """The committed sample: its size, its valid share, and the shipped
    extrinsics applied to it."""
    sample = ROOT / "data/sample"
    o3d = pytest.importorskip("open3d")
    depth = np.asarray(o3d.io.read_image(str(sample / "sample.png")))
    assert depth.shape == (240, 320) and depth.dtype == np.uint16
    assert (depth < 200).any() and (depth > 1500).any() and (depth == 0).any()
    out = tmp_path / "aligned.pcd"
    result = run(tool, "convert", sample / "sample.png", "--intrinsics", sample / "camera.yml",
                 "--extrinsics", sample / "extrinsics.yml", "-o", out)
    assert result.returncode == 0, result.stderr
    a = math.radians(4.0)
    rotation = [math.cos(a), 0, math.sin(a), 0, 1, 0, -math.sin(a), 0, math.cos(a)]
    expected = reference_align(reference_cloud(depth, 285.0, 159.5, 285.0, 119.5), rotation, [-52.0, 1.5, 3.0])
    assert np.array_equal(bits(read_pcd(out)[1]), bits(expected_file_points(expected, depth, "nan")))


def test_help_explains_the_command(tool):
    top = run(tool, "--help")
    assert top.returncode == 0 and "depthcloud convert" in top.stdout
    convert = run(tool, "convert", "--help")
    assert convert.returncode == 0
    for option in ("--intrinsics", "--fx", "--extrinsics", "--format", "--ascii", "--invalid", "--preview",
                   "--threads", "Exit status"):
        assert option in convert.stdout
    assert run(tool).returncode == 2


CAMERA_FILES = {
    "opencv.yml": "%YAML:1.0\n---\nK: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: f\n"
                  "   data: [ 300.5, 0., 4.25, 0., 301.75, 2.5, 0., 0., 1. ]\n",
    "plain.yaml": "cameraMatrix: [ 300.5, 0, 4.25, 0, 301.75, 2.5, 0, 0, 1 ]\nimage_width: 9\nimage_height: 6\n",
    "camera.json": '{ "camera_matrix": { "type_id": "opencv-matrix", "rows": 3, "cols": 3, "dt": "d",\n'
                   '  "data": [ 300.5, 0.0, 4.25, 0.0, 301.75, 2.5, 0.0, 0.0, 1.0 ] },\n'
                   '  "image_width": 9, "image_height": 6 }\n',
    "camera.xml": '<?xml version="1.0"?>\n<opencv_storage>\n<camera_matrix type_id="opencv-matrix">\n'
                  "<rows>3</rows><cols>3</cols><dt>d</dt>\n<data>300.5 0. 4.25 0. 301.75 2.5 0. 0. 1.</data>"
                  "</camera_matrix>\n</opencv_storage>\n",
}


def test_camera_files_in_every_form_opencv_writes_give_the_same_cloud(tool, tmp_path):
    depth = random_depth(np.random.default_rng(5), 6, 9)
    frame = write_frame(tmp_path / "frame.png", depth)
    reference = tmp_path / "numbers.ply"
    assert run(tool, "convert", frame, "--fx", "300.5", "--cx", "4.25", "--fy", "301.75", "--cy", "2.5",
               "-o", reference).returncode == 0
    for name, text in CAMERA_FILES.items():
        (tmp_path / name).write_text(text)
        out = tmp_path / (name + ".ply")
        result = run(tool, "convert", frame, "--intrinsics", tmp_path / name, "-o", out)
        assert result.returncode == 0, (name, result.stderr)
        assert out.read_bytes() == reference.read_bytes(), name


def _intrinsics_args(fx, cx, fy, cy):
    return ["--fx", repr(fx), "--cx", repr(cx), "--fy", repr(fy), "--cy", repr(cy)]


# (id, frame, intrinsics at the edge, the same one double past it, whether
# the edge's cloud reaches the largest float, exit status and refusal). cx = 2.268549045198224e+35 times 1500 rounds to the largest
# float, the next double up to infinity; 1.1754942807573643e-38 rounds up to
# the smallest normal float, the next double down to a subnormal;
# 2^128 - 2^103 is the first double that rounds to an infinite float.
FINITE_EDGES = [
    ("X at -FLT_MAX, Y at +FLT_MAX", np.array([[1500] + [200] * 7], np.uint16),
     (1.0, 2.268549045198224e+35, 1.0, -2.268549045198224e+35),
     (1.0, 2.2685490451982243e+35, 1.0, -2.268549045198224e+35), True, 1, "X would reach"),
    ("Y at +FLT_MAX", np.array([[200]] * 5 + [[1500]], np.uint16),
     (1.0, 0.0, 1.0, -2.268549045198224e+35), (1.0, 0.0, 1.0, -2.2685490451982243e+35), True, 1, "Y would reach"),
    ("fx at the smallest normal float", np.array([[1000]], np.uint16),
     (1.1754942807573643e-38, 0.0, 525.0, 0.0), (1.1754942807573642e-38, 0.0, 525.0, 0.0), False, 2, "--fx is too small"),
    ("fy at the largest float", np.array([[1000]], np.uint16),
     (525.0, 0.0, 3.4028235677973362e+38, 0.0), (525.0, 0.0, 2.0**128 - 2.0**103, 0.0), False, 2, "--fy is too large"),
]


@pytest.mark.parametrize("depth,edge,past,reaches_max,status,refusal", [c[1:] for c in FINITE_EDGES],
                         ids=[c[0] for c in FINITE_EDGES])
def test_intrinsics_are_refused_exactly_where_the_cloud_stops_being_finite(tool, tmp_path, depth, edge, past,
                                                                           reaches_max, status, refusal):
    frame = write_frame(tmp_path / "edge.png", depth)
    out = tmp_path / "edge.pcd"
    result = run(tool, "convert", frame, *_intrinsics_args(*edge), "-o", out)
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith(" mm\n"), "summary line cut: " + result.stdout
    points = read_pcd(out)[1]
    assert np.isfinite(points).all()
    assert np.array_equal(bits(points), bits(reference_cloud(depth, *edge)))
    assert (np.abs(points).max() == np.finfo(np.float32).max) == reaches_max

    out.unlink()
    result = run(tool, "convert", frame, *_intrinsics_args(*past), "-o", out)
    assert result.returncode == status
    assert len(result.stderr.splitlines()) == 1 and refusal in result.stderr, result.stderr
    assert not out.exists()


# A 1x2 frame at the deepest valid depth whose second point has X = 2^104
# exactly; moved by R = I and T = (FLT_MAX - 2^104, 0, 0) it lands on the
# largest float, and with T = (FLT_MAX, 0, 0) it rounds to infinity. With
# R = I the check's bound is that point, so the edge is exact. (id, command,
# the translations of the edge and past it: the extrinsics', the pose's.)
FLT_MAX = float(np.finfo(np.float32).max)
EDGE_INTRINSICS = (1500 * 2.0**-104, 0.0, 525.0, 0.0)
ALIGNED_EDGES = [
    ("convert --extrinsics", "convert", ((FLT_MAX - 2.0**104, None), (FLT_MAX, None)), "the extrinsics could move X"),
    ("fuse, the pose", "fuse", ((None, FLT_MAX - 2.0**104), (None, FLT_MAX)), "the pose in"),
    # Composed in double: 2^127 + (2^127 - 2^105) is FLT_MAX - 2^104 exactly.
    ("fuse, the pose after the extrinsics", "fuse", ((2.0**127, 2.0**127 - 2.0**105), (2.0**127, 2.0**127 - 2.0**104)),
     "the pose in"),
]


@pytest.mark.parametrize("command,translations,refusal", [c[1:] for c in ALIGNED_EDGES],
                         ids=[c[0] for c in ALIGNED_EDGES])
def test_transforms_are_refused_exactly_where_the_cloud_stops_being_finite(tool, tmp_path, command, translations,
                                                                           refusal):
    depth = np.array([[1500, 1500]], np.uint16)
    frame = write_frame(tmp_path / "edge.png", depth)
    out = tmp_path / "edge.pcd"
    for (extrinsics_t, pose_t), finite in zip(translations, (True, False)):
        args = [command, frame, *_intrinsics_args(*EDGE_INTRINSICS), "-o", out]
        if extrinsics_t is not None:
            args += ["--extrinsics", write_extrinsics(tmp_path / "ext.yml", np.eye(3), [extrinsics_t, 0.0, 0.0])]
        if pose_t is not None:
            (tmp_path / "edge.pose.txt").write_text("1 0 0 %r\n0 1 0 0\n0 0 1 0\n0 0 0 1\n" % pose_t)
        result = run(tool, *args)
        if finite:
            assert result.returncode == 0, result.stderr
            points = read_pcd(out)[1].reshape(-1, 3)
            expected = reference_align(reference_cloud(depth, *EDGE_INTRINSICS), np.eye(3),
                                       [FLT_MAX - 2.0**104, 0.0, 0.0]).reshape(-1, 3)
            assert np.array_equal(bits(points), bits(expected))
            assert points[1, 0] == FLT_MAX
            out.unlink()
        else:
            assert result.returncode == 1
            assert len(result.stderr.splitlines()) == 1 and refusal in result.stderr, result.stderr
            assert not out.exists()


# (id, intrinsics, translation): every depth rounds to the same float at 3e38,
# so the colour scale has no span; X runs from -3.3e38 to 3.3e38, a width
# past the float range (a cloud moved past the range itself is refused).
PREVIEW_EXTREMES = [
    ("depths collapse", (525.0, 3.5, 525.0, 2.5), [0.0, 0.0, 3e38]),
    ("width past the float range", (1.6e-35, 3.5, 525.0, 2.5), [0.0, 0.0, 0.0]),
]


@pytest.mark.parametrize("intrinsics,translation", [c[1:] for c in PREVIEW_EXTREMES],
                         ids=[c[0] for c in PREVIEW_EXTREMES])
def test_preview_draws_the_finite_points_of_extreme_clouds(tool, tmp_path, intrinsics, translation):
    depth = np.full((6, 8), 1500, np.uint16)
    frame = write_frame(tmp_path / "frame.png", depth)
    extrinsics = write_extrinsics(tmp_path / "ext.yml", np.eye(3), translation)
    picture = tmp_path / "preview.png"
    result = run(tool, "convert", frame, *_intrinsics_args(*intrinsics), "--extrinsics", extrinsics,
                 "--invalid", "keep", "-o", tmp_path / "cloud.pcd", "--preview", picture)
    assert result.returncode == 0, result.stderr
    cloud = read_pcd(tmp_path / "cloud.pcd")[1]
    assert np.isfinite(cloud).any()
    o3d = pytest.importorskip("open3d")
    image = np.asarray(o3d.io.read_image(str(picture)))
    plot = image[72:696, 24:826]  # below the title, left of the colour bar
    assert (plot != plot[-1, 0]).any(axis=-1).sum() > 50, "no point drawn"
