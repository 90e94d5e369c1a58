"""colorize and register_depth: the depthcloud command's colours and registered depth, bit for bit, and the
same discipline about bad arguments as the rest of the module."""

import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import depthcloud
from conftest import REPO

sys.path.insert(0, str(REPO / "scripts"))
sys.path.insert(0, str(REPO / "tests"))
import cloud_reader  # noqa: E402
import depth_images  # noqa: E402

DATA = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", REPO.parent / "shared" / "data" / "real"))
DEPTH_CAMERA = (477.584259, 314.188080, 477.584167, 245.884354)
COLOUR_CAMERA = (615.195190, 298.442688, 615.195251, 247.519196)
ROTATION = [[9.99997556e-01, 1.12038769e-03, -1.88242714e-03],
            [-1.10958668e-03, 9.99982953e-01, 5.72911976e-03],
            [1.88881392e-03, -5.72701730e-03, 9.99981821e-01]]
TRANSLATION_MM = [25.7000010, -0.733263500, 4.27287677]


def _write_camera(path, fx, cx, fy, cy):
    path.write_text("%%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                    "   data: [ %r, 0., %r, 0., %r, %r, 0., 0., 1. ]\n" % (fx, cx, fy, cy))
    return path


def _write_extrinsics(path):
    values = lambda vs: ", ".join(repr(float(v)) for v in np.ravel(vs))  # noqa: E731
    path.write_text("%%YAML:1.0\n---\nR: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ %s ]\n"
                    "T: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n   data: [ %s ]\n"
                    % (values(ROTATION), values(TRANSLATION_MM)))
    return path


def _scenes():
    """A synthetic shelf (a box hiding part of a slanted wall, holes) in a real depth camera with its real
    depth-to-colour transform, and a real view with its colour image (skipped, visibly, without the shared
    data or Pillow)."""
    r, c = np.mgrid[0:480, 0:640]
    depth = (900 + 0.9 * c + 0.3 * r).astype(np.uint16)
    depth[150:330, 200:420] = (450 + (r[150:330, 200:420] - 150) // 4).astype(np.uint16)
    depth[np.random.default_rng(15).random(depth.shape) < 0.05] = 0
    image = np.random.default_rng(16).integers(0, 256, size=(480, 640, 3), dtype=np.uint8)
    scenes = [pytest.param(depth, image, id="synthetic shelf")]
    frame = DATA / "rgbd-sequence/frame-000021.depth.png"
    try:
        import PIL.Image as pil
    except ImportError:
        pil = None
    if pil is not None and frame.is_file():
        depth = np.asarray(pil.open(frame), dtype=np.uint16)
        image = np.asarray(pil.open(str(frame).replace(".depth.", ".color.")).convert("RGB"))
        scenes.append(pytest.param(depth, image, id="real view"))
    else:
        reason = "no Pillow" if pil is None else "%s is absent" % frame
        scenes.append(pytest.param(None, None, id="real view", marks=pytest.mark.skip(reason=reason)))
    return scenes


@pytest.mark.parametrize("depth, image", _scenes())
def test_colours_and_registered_depth_are_the_commands(command, tmp_path, depth, image):
    h, w = depth.shape
    frame = tmp_path / "frame.png"
    frame.write_bytes(depth_images.png(w, h, depth.astype(">u2").tobytes()))
    colour = tmp_path / "colour.png"
    colour.write_bytes(depth_images.png(w, h, image.tobytes(), bit_depth=8, colour_type=2))
    out, registered = tmp_path / "coloured.ply", tmp_path / "registered.png"
    result = subprocess.run(
        [command, "convert", str(frame), "--intrinsics", str(_write_camera(tmp_path / "depth.yml", *DEPTH_CAMERA)),
         "--extrinsics", str(_write_extrinsics(tmp_path / "ext.yml")), "--color", str(colour), "--color-intrinsics",
         str(_write_camera(tmp_path / "colour.yml", *COLOUR_CAMERA)), "--uncoloured", "drop", "-o", str(out),
         "--registered-depth", str(registered)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr

    cloud = depthcloud.depth_to_points(depth, *DEPTH_CAMERA)
    depthcloud.align(cloud, ROTATION, TRANSLATION_MM)
    valid = (depth >= depthcloud.DEPTH_MIN) & (depth <= depthcloud.DEPTH_MAX)
    colours, mask = depthcloud.colorize(cloud, image, COLOUR_CAMERA, valid)
    assert mask.dtype == bool and 0 < mask.sum() < valid.sum()
    # --uncoloured drop writes exactly the coloured points, in pixel order.
    written = cloud_reader.read_cloud(out)
    points, rgb = written.points, written.rgb
    assert np.array_equal(points.view(np.uint32), cloud[mask].view(np.uint32))
    assert np.array_equal(rgb, colours[mask])
    assert not colours[~mask].any()

    pil = pytest.importorskip("PIL.Image")
    expected = np.asarray(pil.open(registered), dtype=np.uint16)
    assert np.array_equal(depthcloud.register_depth(cloud, COLOUR_CAMERA, (h, w), valid), expected)


def test_points_on_their_own_pixels_and_the_rules_at_the_edges():
    # Depth registered to colour: each point on its own pixel; (0, 0, 0) points (outside the depth window,
    # without alignment) have Z = 0 and so no colour, also without `valid`.
    depth = np.random.default_rng(2).integers(0, 1700, size=(5, 7)).astype(np.uint16)
    camera = (300.0, 3.2, 310.0, 1.9)
    cloud = depthcloud.depth_to_points(depth, *camera)
    image = np.random.default_rng(3).integers(0, 256, size=(5, 7, 4), dtype=np.uint8)
    valid = (depth >= 200) & (depth <= 1500)
    colours, mask = depthcloud.colorize(cloud, image, camera)
    assert np.array_equal(mask, valid)
    assert np.array_equal(colours, np.where(valid[..., None], image[..., :3], 0))
    flat_colours, flat_mask = depthcloud.colorize(cloud.reshape(-1, 3), image[..., 0], camera)
    assert np.array_equal(flat_colours, np.repeat(np.where(valid, image[..., 0], 0).reshape(-1, 1), 3, axis=1))
    assert np.array_equal(flat_mask, valid.reshape(-1))
    assert np.array_equal(depthcloud.register_depth(cloud, camera, (5, 7)), np.where(valid, depth, 0))
    # Halves round up; one point 1% behind another on the same pixel keeps its colour, one further does not.
    points = np.array([[0.5, 0, 1], [-1.5, 0, 1], [0, 0, 100], [0, 0, 101], [0, 0, 101.01], [0, 0, -1]], np.float32)
    grid = np.arange(6, dtype=np.uint8).reshape(1, 6)
    colours, mask = depthcloud.colorize(points, grid, (1.0, 2.0, 1.0, 0.0))
    assert colours[:, 0].tolist() == [3, 1, 2, 2, 0, 0] and mask.tolist() == [True] * 4 + [False] * 2
    assert depthcloud.register_depth(points, (1.0, 2.0, 1.0, 0.0), (1, 6)).tolist() == [[0, 1, 100, 1, 0, 0]]
    assert math.isclose(depthcloud.OCCLUSION_TOLERANCE, 0.01)


_points = np.zeros((2, 3, 3), np.float32)
_image = np.zeros((4, 4, 3), np.uint8)
_camera = (500.0, 2.0, 500.0, 2.0)

# (id, call, exception, words the message must hold)
CASES = [
    ("points list", lambda: depthcloud.colorize([[0, 0, 1]], _image, _camera), TypeError, "points must be"),
    ("points float64", lambda: depthcloud.colorize(_points.astype(np.float64), _image, _camera), TypeError,
     "got dtype float64"),
    ("points (2, 4)", lambda: depthcloud.colorize(np.zeros((2, 4), np.float32), _image, _camera), ValueError,
     "got shape (2, 4)"),
    ("image uint16", lambda: depthcloud.colorize(_points, _image.astype(np.uint16), _camera), TypeError,
     "image must be"),
    ("image (4, 4, 2)", lambda: depthcloud.colorize(_points, np.zeros((4, 4, 2), np.uint8), _camera), ValueError,
     "got shape (4, 4, 2)"),
    ("image empty", lambda: depthcloud.colorize(_points, np.zeros((0, 4, 3), np.uint8), _camera), ValueError,
     "got shape (0, 4, 3)"),
    ("intrinsics 3", lambda: depthcloud.colorize(_points, _image, (1.0, 2.0, 3.0)), TypeError, "(fx, cx, fy, cy)"),
    ("intrinsics str", lambda: depthcloud.colorize(_points, _image, "1234"), TypeError, "(fx, cx, fy, cy)"),
    ("intrinsics nan", lambda: depthcloud.colorize(_points, _image, (float("nan"), 2, 3, 4)), ValueError,
     "finite"),
    ("intrinsics fx 0", lambda: depthcloud.colorize(_points, _image, (0, 2, 3, 4)), ValueError, "not zero"),
    ("intrinsics bool", lambda: depthcloud.colorize(_points, _image, (True, 2, 3, 4)), TypeError, "fx must be"),
    ("valid int", lambda: depthcloud.colorize(_points, _image, _camera, np.ones((2, 3), np.int32)), TypeError,
     "valid must be"),
    ("valid shape", lambda: depthcloud.colorize(_points, _image, _camera, np.ones((3, 2), bool)), ValueError,
     "got shape (3, 2)"),
    ("shape 1", lambda: depthcloud.register_depth(_points, _camera, (4,)), TypeError, "(height, width)"),
    ("shape float", lambda: depthcloud.register_depth(_points, _camera, (4.0, 4)), TypeError, "two positive ints"),
    ("shape 0", lambda: depthcloud.register_depth(_points, _camera, (0, 4)), ValueError, "two positive ints"),
    ("shape huge", lambda: depthcloud.register_depth(_points, _camera, (2**31, 4)), ValueError, "two positive ints"),
]


@pytest.mark.parametrize("call, error, words", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_arguments_are_refused_with_a_clear_message(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


# The command's C++ against the numpy references, over the shared shapes, cameras and transforms.
import warnings  # noqa: E402

import numpy_reference as ref  # noqa: E402
from conftest import CAMERAS, SHAPES, TRANSFORMS, depth_frame, point_cloud  # noqa: E402


def _camera_of(fx, cx, fy, cy):
    return depthcloud.Camera(fx=fx, fy=fy, cx=cx, cy=cy)


def _colour_cases():
    """(id, cloud, valid, image (h, w, 3), colour camera (fx, cx, fy, cy)): converted frames moved by each
    transform, the colour camera a shared one; and dense random clouds that pile many points on few pixels,
    where the occlusion rule decides."""
    cases = []
    for i, (h, w) in enumerate(SHAPES):
        depth = depth_frame(h, w, seed=i)
        depth_camera = CAMERAS[i % len(CAMERAS)]
        cloud = ref.convert(depth, *depth_camera)
        # A colour camera beside the depth camera: its pinhole, a margin of 48 pixels around its frame (a few
        # mm of translation moves points by tens of pixels), no, a small or the real depth-to-colour transform.
        rotation, translation = TRANSFORMS[(0, 1, 4)[i % 3]]
        cloud = ref.align(cloud, rotation, translation)
        valid = (depth >= 200) & (depth <= 1500)
        fx, cx, fy, cy = depth_camera
        colour_camera = (fx, cx + 48, fy, cy + 48)
        image = np.random.default_rng(100 + i).integers(0, 256, size=(h + 96, w + 97, 3), dtype=np.uint8)
        cases.append(("frame %dx%d" % (h, w), cloud, valid, image, colour_camera))
    rng = np.random.default_rng(7)
    for n, (h, w) in ((50, (1, 1)), (400, (3, 4)), (5000, (7, 9)), (20000, (31, 17))):
        cloud = np.stack([rng.uniform(-1, 1, n), rng.uniform(-1, 1, n), rng.uniform(0.5, 1.5, n)], 1)
        cloud[rng.random(n) < 0.1, 2] *= 1.005  # within the 1% of a nearer point, or past it
        cloud = cloud.astype(np.float32)
        cloud[rng.random(n) < 0.05] = point_cloud(1, 1, seed=n)[0, 0]  # zeros, huge, negative Z
        valid = rng.random(n) < 0.9
        image = rng.integers(0, 256, size=(h, w, 3), dtype=np.uint8)
        cases.append(("dense %d on %dx%d" % (n, h, w), cloud, valid, image, (w / 2.0, w / 2.0, h / 2.0, h / 2.0)))
    return [pytest.param(*c[1:], id=c[0]) for c in cases]


@pytest.mark.parametrize("cloud, valid, image, camera", _colour_cases())
def test_colours_and_registered_depth_equal_the_references(cloud, valid, image, camera):
    height, width = image.shape[:2]
    colours, mask = depthcloud.colorize(cloud, image, _camera_of(*camera), valid)
    expected, coloured = ref.colours_vectorized(cloud, valid, image, *camera)
    assert np.array_equal(mask.reshape(-1), coloured)
    assert np.array_equal(colours.reshape(-1, 3), expected)
    registered = depthcloud.register_depth(cloud, _camera_of(*camera), (height, width), valid)
    assert np.array_equal(registered, ref.registered_depth_vectorized(cloud, valid, *camera, width, height))
    if cloud.size <= 3 * 5000:  # the point-by-point definition, where it is quick enough
        assert np.array_equal(colours.reshape(-1, 3), ref.colours(cloud, valid, image, *camera)[0])
        assert np.array_equal(registered, ref.registered_depth(cloud, valid, *camera, width, height))
    # Without a mask every point takes part.
    everyone = np.ones(valid.shape, bool)
    assert np.array_equal(depthcloud.colorize(cloud, image, _camera_of(*camera))[1].reshape(-1),
                          ref.colours_vectorized(cloud, everyone, image, *camera)[1])


def test_any_layout_of_the_inputs_gives_the_same_result_and_is_not_copied():
    depth = depth_frame(48, 64, seed=3)
    camera = CAMERAS[2]
    big = np.zeros((48, 64, 5), np.float32)
    big[..., 1:4] = ref.align(ref.convert(depth, *camera), *TRANSFORMS[3])
    cloud = big[..., 1:4]  # not contiguous
    valid = np.asfortranarray((depth >= 200) & (depth <= 1500))
    rgba = np.random.default_rng(4).integers(0, 256, size=(48, 64, 4), dtype=np.uint8)
    plain = np.ascontiguousarray(rgba[..., :3])
    expected = depthcloud.colorize(np.ascontiguousarray(cloud), plain, _camera_of(*camera),
                                   np.ascontiguousarray(valid))
    bgr = np.ascontiguousarray(plain[..., ::-1])
    grey = rgba[::-1, :, 1][::-1]  # negative then positive row strides: a view
    for image in (rgba, bgr[..., ::-1], plain[::1, ::1]):
        colours, mask = depthcloud.colorize(cloud, image, _camera_of(*camera), valid)
        assert np.array_equal(colours, expected[0]) and np.array_equal(mask, expected[1])
    colours, mask = depthcloud.colorize(cloud, grey, _camera_of(*camera), valid)
    assert np.array_equal(mask, expected[1])
    assert np.array_equal(colours, np.where(mask[..., None], rgba[..., 1:2], 0).repeat(3, axis=2))
    big_endian = np.ascontiguousarray(cloud).astype(">f4")
    assert np.array_equal(depthcloud.register_depth(big_endian, _camera_of(*camera), (48, 64), valid),
                          depthcloud.register_depth(cloud, _camera_of(*camera), (48, 64), valid))


def test_a_camera_and_the_old_tuple_give_the_same_and_only_the_tuple_warns():
    points = np.array([[0.0, 0.0, 10.0], [1.0, 1.0, 10.0]], np.float32)
    image = np.arange(4 * 5 * 3, dtype=np.uint8).reshape(4, 5, 3)
    record = (10.0, 2.0, 10.0, 1.5)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        new = depthcloud.colorize(points, image, _camera_of(*record))
        new_depth = depthcloud.register_depth(points, _camera_of(*record), (4, 5))
    with pytest.warns(DeprecationWarning, match="depthcloud.Camera") as caught:
        old = depthcloud.colorize(points, image, record)
        old_depth = depthcloud.register_depth(points, record, (4, 5))
    assert all(w.filename == __file__ for w in caught)  # the warning names the caller's line
    assert np.array_equal(new[0], old[0]) and np.array_equal(new[1], old[1]) and np.array_equal(new_depth, old_depth)
    assert new[0].tolist() == [image[2, 2].tolist(), image[3, 3].tolist()]


def test_an_image_past_the_commands_size_is_refused():
    image = np.lib.stride_tricks.as_strided(np.zeros(3, np.uint8), shape=(8193, 8192, 3), strides=(0, 0, 1))
    with pytest.raises(ValueError, match="8192x8192"):
        depthcloud.colorize(np.zeros((1, 3), np.float32), image, _camera_of(1.0, 0.0, 1.0, 0.0))
