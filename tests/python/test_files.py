"""read_depth, read_color, write_cloud, read_cloud and valid_mask: the command's readers and writers, so the
same file gives the same array or the same refusal, and the same points give the same file bytes as
`depthcloud convert`; checked against OpenCV's decoder and Open3D's cloud reader where they apply."""

import os
import pathlib
import stat
import struct
import subprocess
import sys

import numpy as np
import pytest

import depthcloud
from conftest import REPO, SHAPES, depth_frame
from numpy_reference import colours as reference_colours

sys.path.insert(0, str(REPO / "tests" / "tool_units"))
import write_cloud_fixtures  # noqa: E402

BAD = REPO / "tests" / "bad-inputs"
DATA = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", REPO.parent / "shared" / "data" / "real"))
SEQUENCE = DATA / "rgbd-sequence"
# (fx, cx, fy, cy) of the bad-input frames (camera.yml) and of the real coded-light frames
SMALL_CAMERA = (525.0, 3.5, 525.0, 2.5)
REAL_CAMERA = (615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062)


def _real(*names):
    """Real files by name, each skipped (visibly) when the shared data is absent."""
    return [pytest.param(DATA / n, marks=pytest.mark.skipif(not (DATA / n).is_file(), reason="no %s" % (DATA / n)))
            for n in names]


REAL_FRAMES = _real("apc-f200-015.depth.png", "apc-f200-113.depth.png", "apc-f200-scene0-000.depth.png",
                    "apc-f200-scene0-010.depth.png", "person-primesense.depth.png", "tum.depth.png",
                    "rgbd-sequence/frame-000021.depth.png")


@pytest.fixture(scope="module")
def cv2():
    return pytest.importorskip("cv2")


@pytest.fixture(scope="module")
def o3d():
    return pytest.importorskip("open3d")


def _points(depth, fx, cx, fy, cy):
    camera = depthcloud.Camera(fx=fx, fy=fy, cx=cx, cy=cy)
    try:
        return depthcloud.depth_to_points(depth, camera)
    except TypeError:  # a depth_to_points that takes the positional intrinsics only
        return depthcloud.depth_to_points(depth, fx, cx, fy, cy)


def _camera_options(camera):
    return [a for name, v in zip(("--fx", "--cx", "--fy", "--cy"), camera) for a in (name, repr(v))]


def _command_reason(command, args, name):
    """What the command says about `name`: the REASON of its `depthcloud: NAME: REASON` line."""
    run = subprocess.run([command] + args, cwd=BAD, capture_output=True, text=True)
    assert run.returncode != 0, run
    lines = [line for line in run.stderr.splitlines() if line.startswith("depthcloud: %s: " % name)]
    assert len(lines) == 1, run.stderr
    return lines[0][len("depthcloud: %s: " % name):]


# ---- read_depth, read_color -------------------------------------------------------------------------------------

@pytest.mark.parametrize("path", [BAD / "good.png", BAD / "deep.png"] + REAL_FRAMES,
                         ids=lambda p: getattr(p, "name", str(p)))
def test_read_depth_is_opencvs_decoding(path, cv2):
    expected = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    depth = depthcloud.read_depth(path)
    assert depth.dtype == np.uint16 and depth.flags.c_contiguous and depth.flags.writeable
    np.testing.assert_array_equal(depth, expected)
    # The array lends the reader's own buffer rather than a copy of it.
    assert type(depth.base).__name__ == "PyCapsule"


def test_read_depth_takes_opencvs_other_files_and_any_path_type(tmp_path, cv2):
    # A TIFF goes through OpenCV's decoder, not the fast PNG path.
    depth = depth_frame(37, 53, seed=3)
    tif = tmp_path / "frame.tif"
    assert cv2.imwrite(str(tif), depth)
    for path in (tif, str(tif), os.fsencode(tif)):
        np.testing.assert_array_equal(depthcloud.read_depth(path), depth)
    with pytest.raises(TypeError, match="path"):
        depthcloud.read_depth(3)


# (file, what the file step or the decoder makes of it); the reason is the command's own, compared below.
DEPTH_REFUSALS = [
    ("missing.png", FileNotFoundError), ("empty.png", ValueError), ("not-an-image.png", ValueError),
    ("truncated.png", ValueError), ("signature-only.png", ValueError), ("corrupt.png", ValueError),
    ("truncated.tif", ValueError), ("corrupt.tif", ValueError), ("eight-bit.png", ValueError),
    ("colour.png", ValueError), ("colour-8bit.png", ValueError), ("grey-alpha.png", ValueError),
    ("float.tif", ValueError), ("signed.tif", ValueError), ("huge.png", ValueError), ("huge.tif", ValueError),
]
COLOUR_REFUSALS = [
    ("missing-colour.png", FileNotFoundError), ("not-an-image.png", ValueError), ("colour.png", ValueError),
    ("truncated.jpg", ValueError), ("huge.jpg", ValueError), ("empty.png", ValueError),
]


def _assert_refusal(read, name, kind, reason):
    with pytest.raises(kind) as caught:
        read(BAD / name)
    error = caught.value
    if isinstance(error, OSError) and error.errno is not None:
        assert (error.strerror, error.filename) == (reason, str(BAD / name))
    else:
        assert str(error) == "%s: %s" % (BAD / name, reason)
    assert type(error) is kind


@pytest.mark.parametrize("name,kind", DEPTH_REFUSALS, ids=[c[0] for c in DEPTH_REFUSALS])
def test_read_depth_refuses_as_the_command(name, kind, command, tmp_path):
    reason = _command_reason(command, ["convert", name] + _camera_options(SMALL_CAMERA) +
                             ["-o", str(tmp_path / "out.ply")], name)
    _assert_refusal(depthcloud.read_depth, name, kind, reason)


@pytest.mark.parametrize("name,kind", COLOUR_REFUSALS, ids=[c[0] for c in COLOUR_REFUSALS])
def test_read_color_refuses_as_the_command(name, kind, command, tmp_path):
    reason = _command_reason(command, ["convert", "good.png", "--color", name] + _camera_options(SMALL_CAMERA) +
                             ["-o", str(tmp_path / "out.ply")], name)
    _assert_refusal(depthcloud.read_color, name, kind, reason)


def test_readers_refuse_what_is_no_file(tmp_path):
    fifo = tmp_path / "frame.png"
    os.mkfifo(fifo)
    for read in (depthcloud.read_depth, depthcloud.read_color, depthcloud.read_cloud):
        with pytest.raises(IsADirectoryError, match="is a directory, not a file"):
            read(BAD / "folder.png")
        with pytest.raises(OSError, match="is a FIFO, not a regular file") as caught:
            read(fifo)  # never waits for a writer
        assert not isinstance(caught.value, ValueError)
    assert depthcloud.read_depth(BAD / "good.png").shape == (6, 8)  # and a good file still reads after them


def _colour_cases():
    cases = [pytest.param(BAD / "colour-8bit.png", id="colour-8bit.png")]
    cases += [pytest.param(p, marks=m.marks, id=p.name) for m in _real("rgbd-sequence/frame-000015.color.png")
              for p in m.values]
    return cases


@pytest.mark.parametrize("path", _colour_cases())
def test_read_color_is_opencvs_decoding_in_rgb(path, cv2):
    rgb = depthcloud.read_color(path)
    assert rgb.dtype == np.uint8 and rgb.flags.c_contiguous and rgb.ndim == 3
    np.testing.assert_array_equal(rgb, cv2.imread(str(path), cv2.IMREAD_COLOR)[..., ::-1])


def test_read_color_spreads_grey_and_drops_alpha(tmp_path, cv2):
    rng = np.random.default_rng(7)
    grey = rng.integers(0, 256, (5, 9), dtype=np.uint8)
    bgra = rng.integers(0, 256, (5, 9, 4), dtype=np.uint8)
    for name, pixels, expected in (("grey.png", grey, np.repeat(grey[..., None], 3, axis=2)),
                                   ("alpha.png", bgra, bgra[..., 2::-1]), ("grey.jpg", grey, None)):
        assert cv2.imwrite(str(tmp_path / name), pixels)
        rgb = depthcloud.read_color(tmp_path / name)
        if expected is None:  # JPEG: lossy, but still grey spread over R, G and B
            expected = np.repeat(cv2.imread(str(tmp_path / name), cv2.IMREAD_GRAYSCALE)[..., None], 3, axis=2)
        np.testing.assert_array_equal(rgb, expected, err_msg=name)


# ---- valid_mask --------------------------------------------------------------------------------------------------

def test_valid_mask_is_the_depth_window():
    for shape in SHAPES:
        depth = depth_frame(*shape, seed=shape[0] * 7 + shape[1])
        mask = depthcloud.valid_mask(depth)
        assert mask.dtype == np.bool_ and mask.shape == shape
        np.testing.assert_array_equal(mask, (depth >= depthcloud.DEPTH_MIN) & (depth <= depthcloud.DEPTH_MAX))
    samples = np.array([[0, 199, 200, 201, 1499, 1500, 1501, 65535]], dtype=np.uint16)
    np.testing.assert_array_equal(depthcloud.valid_mask(samples), [[0, 0, 1, 1, 1, 1, 0, 0]])
    cropped = depth_frame(40, 60, seed=1)[3:30:2, 5:50:3]
    np.testing.assert_array_equal(depthcloud.valid_mask(cropped), (cropped >= 200) & (cropped <= 1500))


@pytest.mark.parametrize("depth,kind", [
    ([[300]], TypeError), (np.zeros((2, 2), np.int32), TypeError), (np.zeros((2, 2), ">u2"), TypeError),
    (np.zeros(4, np.uint16), ValueError), (np.zeros((2, 2, 1), np.uint16), ValueError)])
def test_valid_mask_refuses_what_is_no_frame(depth, kind):
    with pytest.raises(kind, match="depth must be"):
        depthcloud.valid_mask(depth)


# ---- write_cloud: the command's bytes ----------------------------------------------------------------------------

# (output extension, command options, write_cloud keywords)
OUTPUTS = [
    (".ply", [], {}),
    (".ply", ["--ascii"], dict(ascii=True)),
    (".ply", ["--invalid", "nan"], dict(invalid="nan")),
    (".ply", ["--invalid", "keep", "--ascii"], dict(invalid="keep", ascii=True)),
    (".pcd", [], {}),
    (".pcd", ["--ascii"], dict(ascii=True)),
    (".pcd", ["--invalid", "keep"], dict(invalid="keep")),
]
OUTPUT_IDS = ["%s%s" % (ext, "".join(opts)) for ext, opts, _ in OUTPUTS]


def _convert(command, frame, camera, out, options):
    subprocess.run([command, "convert", str(frame)] + _camera_options(camera) + options + ["-q", "-o", str(out)],
                   check=True, capture_output=True)
    return out.read_bytes()


@pytest.mark.parametrize("ext,options,keywords", OUTPUTS, ids=OUTPUT_IDS)
@pytest.mark.parametrize("frame", [BAD / "good.png", BAD / "deep.png"] + REAL_FRAMES[:2] + REAL_FRAMES[4:5],
                         ids=lambda p: getattr(p, "name", str(p)))
def test_write_cloud_writes_the_commands_bytes(frame, ext, options, keywords, command, tmp_path):
    camera = SMALL_CAMERA if frame.parent == BAD else REAL_CAMERA
    expected = _convert(command, frame, camera, tmp_path / ("command" + ext), options)
    depth = depthcloud.read_depth(frame)
    cloud = _points(depth, *camera)
    mask = depthcloud.valid_mask(depth)
    out = tmp_path / ("module" + ext.upper())  # the extension in any case, as the command takes it
    written = depthcloud.write_cloud(out, cloud, valid=mask, **keywords)
    assert out.read_bytes() == expected
    assert written == (int(mask.sum()) if keywords.get("invalid", "drop" if ext == ".ply" else "nan") == "drop"
                       else depth.size)
    if ext == ".ply" and not options:  # the valid points alone, unorganized, give the same PLY
        depthcloud.write_cloud(out, cloud[mask])
        assert out.read_bytes() == expected


def _coloured_frames():
    cases = [pytest.param(BAD / "good.png", BAD / "colour-8bit.png", SMALL_CAMERA, id="good.png")]
    for m in _real("rgbd-sequence/frame-000015.depth.png"):
        cases.append(pytest.param(m.values[0], SEQUENCE / "frame-000015.color.png", REAL_CAMERA, marks=m.marks,
                                  id="frame-000015"))
    return cases


@pytest.mark.parametrize("ext,options,keywords", [OUTPUTS[0], OUTPUTS[3], OUTPUTS[4], OUTPUTS[5]],
                         ids=[OUTPUT_IDS[0], OUTPUT_IDS[3], OUTPUT_IDS[4], OUTPUT_IDS[5]])
@pytest.mark.parametrize("frame,image,camera", _coloured_frames())
def test_write_cloud_writes_the_commands_coloured_bytes(frame, image, camera, ext, options, keywords, command,
                                                         tmp_path):
    # The colours from the colour rule's reference, the rest from the module: the command's file.
    expected = _convert(command, frame, camera, tmp_path / ("command" + ext), options + ["--color", str(image)])
    depth = depthcloud.read_depth(frame)
    cloud = _points(depth, *camera)
    mask = depthcloud.valid_mask(depth)
    rgb, _ = reference_colours(cloud, mask, depthcloud.read_color(image), *camera)
    out = tmp_path / ("module" + ext)
    depthcloud.write_cloud(out, cloud, rgb.reshape(cloud.shape), valid=mask, **keywords)
    assert out.read_bytes() == expected


# ---- write_cloud: its arguments and its files --------------------------------------------------------------------

def _cloud(n=6):
    return depth_frame(n, 3, seed=n).astype(np.float32)


@pytest.mark.parametrize("name,call,kind,message", [
    ("c.txt", lambda p: depthcloud.write_cloud(p, _cloud()), ValueError,
     r"the output .*c\.txt must end in \.ply or \.pcd"),
    ("c.pcd", lambda p: depthcloud.write_cloud(p, _cloud(), valid=np.ones(6, bool), invalid="drop"), ValueError,
     "invalid='drop' is not possible for PCD, which stays organized"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud(), invalid="none"), ValueError, "invalid is 'drop', 'nan'"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud().astype(np.float64)), TypeError, "got dtype <f8"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud().tolist()), TypeError, "points must be"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud().reshape(3, 6)), ValueError, r"got shape \(3, 6\)"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud(12)[::2]), ValueError, "ascontiguousarray"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud(), np.zeros((6, 3), np.float32)), TypeError, "colors must"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud(), np.zeros((5, 3), np.uint8)), ValueError, "colors must"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud(), valid=np.ones(6, np.uint8)), TypeError, "valid must"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud(), valid=np.ones((6, 1), bool)), ValueError, "valid must"),
    ("c.ply", lambda p: depthcloud.write_cloud(p, _cloud(), ascii="yes"), TypeError, "ascii must be a bool"),
    ("no/such/folder/c.ply", lambda p: depthcloud.write_cloud(p, _cloud()), FileNotFoundError,
     "cannot write: no such folder"),
    ("folder.ply", lambda p: depthcloud.write_cloud(p, _cloud()), IsADirectoryError,
     "is a directory, cannot write a file there"),
], ids=["extension", "drop-pcd", "invalid-mode", "float64", "list", "shape", "strided", "colour-dtype",
        "colour-shape", "valid-dtype", "valid-shape", "ascii-type", "no-folder", "a-folder"])
def test_write_cloud_refuses_and_leaves_nothing_behind(name, call, kind, message, tmp_path):
    (tmp_path / "folder.ply").mkdir()
    (tmp_path / "c.ply").write_bytes(b"the previous file")
    with pytest.raises(kind, match=message):
        call(tmp_path / name)
    assert (tmp_path / "c.ply").read_bytes() == b"the previous file"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["c.ply", "folder.ply"]


def test_write_cloud_replaces_a_file_keeping_its_mode(tmp_path):
    out = tmp_path / "c.pcd"
    out.write_bytes(b"old")
    out.chmod(0o640)
    depthcloud.write_cloud(str(out).encode(), _cloud())
    assert stat.S_IMODE(out.stat().st_mode) == 0o640
    assert out.read_bytes().startswith(b"# .PCD v0.7") and [p.name for p in tmp_path.iterdir()] == ["c.pcd"]


# ---- read_cloud --------------------------------------------------------------------------------------------------

def _expected(path):
    """The .expected beside a fixture: (points, colours or None, width, height)."""
    data = pathlib.Path(str(path) + ".expected").read_bytes()
    n, width, height, coloured = struct.unpack_from("<QQQB", data)
    xyz = np.frombuffer(data, "<f4", 3 * n, 25).reshape(n, 3)
    rgb = np.frombuffer(data, np.uint8, 3 * n, 25 + 12 * n).reshape(n, 3) if coloured else None
    return xyz, rgb, width, height


def _same_floats(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), np.asarray(b, np.float32).view(np.uint32))


@pytest.fixture(scope="module")
def fixture_clouds(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clouds")
    write_cloud_fixtures.pcl_clouds(folder)
    try:
        write_cloud_fixtures.open3d_clouds(folder)
    except ImportError:
        pass  # the Open3D-written files are checked only where Open3D is
    return sorted(p for p in folder.iterdir() if p.suffix in (".ply", ".pcd"))


def test_read_cloud_reads_pcl_and_open3d_files(fixture_clouds):
    assert len(fixture_clouds) >= 7
    for path in fixture_clouds:
        xyz, rgb, _, _ = _expected(path)
        cloud = depthcloud.read_cloud(path)
        assert isinstance(cloud, depthcloud.Cloud)
        assert cloud.points.dtype == np.float32 and cloud.points.flags.c_contiguous, path.name
        assert _same_floats(cloud.points, xyz), path.name
        if rgb is None:
            assert cloud.colors is None, path.name
        else:
            np.testing.assert_array_equal(cloud.colors, rgb, err_msg=path.name)


def _open3d_cloud(o3d, path):
    pcd = o3d.io.read_point_cloud(str(path), remove_nan_points=False, remove_infinite_points=False)
    colors = np.rint(np.asarray(pcd.colors) * 255.0).astype(np.uint8) if pcd.has_colors() else None
    return np.asarray(pcd.points), colors


def _written_clouds(folder):
    """Every encoding write_cloud has, organized and not, with and without colour, NaN and signed zeros."""
    rng = np.random.default_rng(11)
    points = rng.uniform(-3000.0, 3000.0, (4, 5, 3)).astype(np.float32)
    points[0, 0] = [-0.0, 0.0, 1e-30]
    points[1, 2] = np.nan
    colors = rng.integers(0, 256, points.shape, dtype=np.uint8)
    paths = []
    for ext in (".ply", ".pcd"):
        for ascii in (False, True):
            for shape in ((4, 5, 3), (20, 3)):
                for rgb in (None, colors):
                    path = folder / ("w-%s-%s-%d%s" % ("ascii" if ascii else "binary", "rgb" if rgb is not None
                                                         else "xyz", len(shape), ext))
                    depthcloud.write_cloud(path, points.reshape(shape),
                                           None if rgb is None else rgb.reshape(shape), ascii=ascii)
                    paths.append((path, points.reshape(-1, 3), None if rgb is None else rgb.reshape(-1, 3)))
    return paths


def test_write_cloud_and_read_cloud_round_trip(tmp_path):
    for path, points, colors in _written_clouds(tmp_path):
        cloud = depthcloud.read_cloud(path)
        assert _same_floats(cloud.points, points), path.name
        if colors is None:
            assert cloud.colors is None, path.name
        else:
            np.testing.assert_array_equal(cloud.colors, colors, err_msg=path.name)


def test_read_cloud_agrees_with_open3d(tmp_path, o3d, fixture_clouds):
    open3d_files = [p for p in fixture_clouds if p.name.startswith("open3d-")]
    ours = [path for path, _, _ in _written_clouds(tmp_path)]
    assert open3d_files
    for path in open3d_files + ours:
        points, colors = _open3d_cloud(o3d, path)
        cloud = depthcloud.read_cloud(path)
        # Open3D holds doubles: a float32 file's values exactly, a double file's within a float32's rounding.
        np.testing.assert_allclose(cloud.points, points, rtol=1e-7, atol=0, equal_nan=True, err_msg=path.name)
        if colors is None:
            assert cloud.colors is None, path.name
        else:
            np.testing.assert_array_equal(cloud.colors, colors, err_msg=path.name)


CLOUD_REFUSALS = ["missing.ply", "cloud-empty.ply", "cloud-text.pcd", "good.png", "cloud-huge-count.ply",
                  "cloud-no-z.ply", "cloud-short.ply", "cloud-lz4.pcd", "cloud-truncated.pcd",
                  "cloud-huge-compressed.pcd", "cloud-corrupt-lzf.pcd"]


@pytest.mark.parametrize("name", CLOUD_REFUSALS)
def test_read_cloud_refuses_as_the_viewer(name, command, tmp_path):
    reason = _command_reason(command, ["view", name, "-o", str(tmp_path / "page.html")], name)
    _assert_refusal(depthcloud.read_cloud, name, FileNotFoundError if name.startswith("missing") else ValueError,
                    reason)
