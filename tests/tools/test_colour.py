"""--color, --uncoloured and --registered-depth: whole outputs against the
definition computed point by point, on synthetic frames of a real coded-light
depth camera moved into its colour camera by the real depth-to-colour
transform, and read back by Open3D with exact colours."""
import subprocess
import sys

import numpy as np
import pytest

from conftest import (ROOT, bits, read_coloured, reference_align, reference_cloud, reference_colours, reference_registered,
                      run, valid_mask, write_camera, write_colour, write_extrinsics, write_frame)

o3d = pytest.importorskip("open3d")

# The F200-class camera of the shared real data: depth and colour intrinsics,
# and its depth-to-colour transform (translation in metres).
DEPTH_CAMERA = (477.584259, 314.188080, 477.584167, 245.884354)
COLOUR_CAMERA = (615.195190, 298.442688, 615.195251, 247.519196)
ROTATION = [[9.99997556e-01, 1.12038769e-03, -1.88242714e-03],
            [-1.10958668e-03, 9.99982953e-01, 5.72911976e-03],
            [1.88881392e-03, -5.72701730e-03, 9.99981821e-01]]
TRANSLATION_M = [2.57000010e-02, -7.33263500e-04, 4.27287677e-03]
H, W = 480, 640


def shelf_frame():
    """A slanted back wall (part of it beyond 1500), a box in front of it whose
    edges hide wall points from the colour camera, and missing samples."""
    rng = np.random.default_rng(15)
    r, c = np.mgrid[0:H, 0:W]
    depth = (900 + 0.9 * c + 0.3 * r).astype(np.uint16)
    depth[150:330, 200:420] = (450 + (r[150:330, 200:420] - 150) // 4).astype(np.uint16)
    depth[rng.random((H, W)) < 0.05] = 0
    return depth


@pytest.fixture(scope="module")
def shelf(tmp_path_factory):
    """The files of the shelf scene and its expected cloud, colours and registered depth."""
    folder = tmp_path_factory.mktemp("shelf")
    depth = shelf_frame()
    image = np.random.default_rng(16).integers(0, 256, size=(H, W, 3), dtype=np.uint8)
    files = dict(
        frame=write_frame(folder / "shelf.depth.png", depth),
        colour=write_colour(folder / "shelf.color.png", image),
        depth_camera=write_camera(folder / "depth.yml", *DEPTH_CAMERA, W, H),
        colour_camera=write_camera(folder / "colour.yml", *COLOUR_CAMERA, W, H),
        extrinsics=write_extrinsics(folder / "depth-to-colour.yml", ROTATION, TRANSLATION_M))
    valid = valid_mask(depth)
    cloud = reference_align(reference_cloud(depth, *DEPTH_CAMERA), ROTATION, np.array(TRANSLATION_M) * 1000.0)
    colours, coloured = reference_colours(cloud, valid, image, *COLOUR_CAMERA)
    registered = reference_registered(cloud, valid, *COLOUR_CAMERA, W, H)
    return dict(files, depth=depth, valid=valid.reshape(-1), cloud=cloud.reshape(-1, 3), colours=colours,
                coloured=coloured, registered=registered)


def colour_args(shelf):
    return ["--intrinsics", shelf["depth_camera"], "--extrinsics", shelf["extrinsics"], "--extrinsics-scale", "1000",
            "--color", shelf["colour"], "--color-intrinsics", shelf["colour_camera"]]


def test_the_shelf_scene_reaches_every_case(shelf):
    """The scene is only a good fixture if it has points outside the colour
    image, points hidden behind the box, and coloured points."""
    valid, coloured = shelf["valid"], shelf["coloured"]
    z = shelf["cloud"][:, 2].astype(np.float64)
    u = COLOUR_CAMERA[0] * shelf["cloud"][:, 0].astype(np.float64) / z + COLOUR_CAMERA[1]
    outside = valid & ((np.floor(u + 0.5) < 0) | (np.floor(u + 0.5) >= W))
    hidden = valid & ~coloured & ~outside
    assert outside.sum() > 1000 and hidden.sum() > 1000 and coloured.sum() > 100000


# (output, extra options, what invalid points become, whether uncoloured valid points are written);
# --uncolored is the option's name, --uncoloured its alias.
LAYOUTS = [
    ("cloud.ply", [], "drop", True),
    ("cloud.ply", ["--ascii", "--invalid", "keep", "--uncolored", "drop"], "keep", False),
    ("cloud.ply", ["--invalid", "nan", "--uncoloured", "drop"], "nan", False),
    ("cloud.pcd", [], "nan", True),
    ("cloud.pcd", ["--ascii", "--invalid", "keep"], "keep", True),
]


@pytest.mark.parametrize("name,extra,invalid,uncoloured_written", LAYOUTS)
def test_coloured_cloud_equals_the_definition_and_open3d_reads_it(tool, tmp_path, shelf, name, extra, invalid,
                                                                  uncoloured_written):
    out = tmp_path / name
    result = run(tool, "convert", shelf["frame"], *colour_args(shelf), "-o", out, *extra)
    assert result.returncode == 0, result.stderr
    valid, coloured = shelf["valid"], shelf["coloured"]
    uncoloured = int((valid & ~coloured).sum())
    assert "%d valid points uncoloured" % uncoloured in result.stdout

    points = shelf["cloud"].copy()
    colours = shelf["colours"].copy()
    written = valid & (coloured | uncoloured_written)
    if invalid == "nan":
        points[~valid] = np.float32(np.nan)
    if invalid != "drop":
        written |= ~valid
    colours[~valid] = 0
    _, got_points, got_colours = read_coloured(out)
    assert np.array_equal(bits(got_points), bits(points[written]))
    assert np.array_equal(got_colours, colours[written])

    cloud = o3d.io.read_point_cloud(str(out), remove_nan_points=False, remove_infinite_points=False)
    assert np.array_equal(np.asarray(cloud.colors), colours[written] / 255.0)


def test_uncoloured_drop_is_refused_for_pcd_and_colour_options_need_color(tool, tmp_path, shelf):
    frame, camera = shelf["frame"], shelf["depth_camera"]
    for args, words in [
        (["--color", shelf["colour"], "-o", tmp_path / "c.pcd", "--uncoloured", "drop"], "--uncoloured drop is not"),
        (["-o", tmp_path / "c.ply", "--uncoloured", "drop"], "--uncoloured goes with --color"),
        (["-o", tmp_path / "c.ply", "--color-intrinsics", camera], "--color-intrinsics goes with --color"),
        (["--color", shelf["colour"], "-o", tmp_path / "c.ply", "--uncoloured", "some"], "--uncoloured is keep or"),
    ]:
        result = run(tool, "convert", frame, "--intrinsics", camera, *args)
        assert result.returncode == 2 and words in result.stderr, result.stderr
    assert list(tmp_path.iterdir()) == []


def pixel_grid(height, width):
    """A colour image whose pixel (r, c) is (c, r, 7): a colour names its pixel."""
    r, c = np.mgrid[0:height, 0:width]
    return np.stack([c, r, np.full_like(c, 7)], axis=-1).astype(np.uint8)


@pytest.mark.parametrize("cx,shift,first_coloured,last_coloured", [
    (0.0, 0, True, True),      # on the pixel centres
    (0.5, 1, True, False),     # exactly half-way: to the next pixel; the last lands outside
    (0.49, 0, True, True),
    (-0.5, 0, True, True),     # half-way below: floor(u + 0.5) keeps the pixel
    (-0.51, -1, False, True),  # just past half-way: the first lands outside
])
def test_nearest_pixel_rounds_half_up_at_pixel_centres(tool, tmp_path, cx, shift, first_coloured, last_coloured):
    # fx 100, cx 0 and a depth of 1000: X = 10 c exactly, and the colour
    # camera (fx 100, the given cx) sees u = c + cx.
    depth = np.full((3, 9), 1000, dtype=np.uint16)
    frame = write_frame(tmp_path / "f.png", depth)
    write_colour(tmp_path / "grid.png", pixel_grid(3, 9))
    colour_camera = write_camera(tmp_path / "colour.yml", 100.0, cx, 100.0, 0.0, 9, 3)
    out = tmp_path / "c.ply"
    result = run(tool, "convert", frame, "--fx", 100, "--cx", 0, "--fy", 100, "--cy", 0, "--color", tmp_path / "grid.png",
                 "--color-intrinsics", colour_camera, "-o", out)
    assert result.returncode == 0, result.stderr
    _, _, rgb = read_coloured(out)
    rgb = rgb.reshape(3, 9, 3)
    expected = pixel_grid(3, 9)
    expected = np.roll(expected, -shift, axis=1)
    if not first_coloured:
        expected[:, 0] = 0
    if not last_coloured:
        expected[:, -1] = 0
    assert np.array_equal(rgb, expected)


def test_hidden_points_beyond_the_depth_tolerance_get_no_colour(tool, tmp_path):
    # A colour camera with a tiny focal length sees every point on pixel (0, 0):
    # the nearest is at 1000, and 1% of it is the tolerance.
    depth = np.array([[1010, 1000, 1011, 1500, 199]], dtype=np.uint16)
    frame = write_frame(tmp_path / "f.png", depth)
    write_colour(tmp_path / "one.png", np.array([[[40, 50, 60]]], dtype=np.uint8))
    colour_camera = write_camera(tmp_path / "colour.yml", 1e-6, 0.0, 1e-6, 0.0, 1, 1)
    out = tmp_path / "c.ply"
    result = run(tool, "convert", frame, "--fx", 500, "--cx", 2, "--fy", 500, "--cy", 0, "--color", tmp_path / "one.png",
                 "--color-intrinsics", colour_camera, "-o", out, "--invalid", "keep")
    assert result.returncode == 0, result.stderr
    _, _, rgb = read_coloured(out)
    assert rgb.tolist() == [[40, 50, 60], [40, 50, 60], [0, 0, 0], [0, 0, 0], [0, 0, 0]]
    assert "2 valid points uncoloured" in result.stdout


def test_points_behind_the_colour_camera_get_no_colour(tool, tmp_path):
    # Half a turn about X puts every point at Z < 0 in the colour frame, where
    # u and v alone would still fall inside the image.
    depth = np.full((4, 5), 800, dtype=np.uint16)
    frame = write_frame(tmp_path / "f.png", depth)
    write_colour(tmp_path / "c.png", np.full((4, 5, 3), 200, dtype=np.uint8))
    flip = write_extrinsics(tmp_path / "flip.yml", [[1, 0, 0], [0, -1, 0], [0, 0, -1]], [0, 0, 0])
    out = tmp_path / "c.ply"
    result = run(tool, "convert", frame, "--fx", 500, "--cx", 2, "--fy", 500, "--cy", 1.5, "--extrinsics", flip,
                 "--color", tmp_path / "c.png", "-o", out, "--uncoloured", "drop")
    assert result.returncode == 0, result.stderr
    assert "0 points written" in result.stdout and "20 valid points uncoloured" in result.stdout
    assert read_coloured(out)[1].shape == (0, 3)


# (name, stored pixels, the RGB each pixel must give)
IMAGE_KINDS = [
    ("grey", lambda g: g[..., 0], lambda g: np.repeat(g[..., :1], 3, axis=2)),
    ("grey+alpha", lambda g: np.stack([g[..., 0], 255 - g[..., 1]], axis=-1), lambda g: np.repeat(g[..., :1], 3, axis=2)),
    ("rgb", lambda g: g, lambda g: g),
    ("rgba", lambda g: np.concatenate([g, g[..., 1:2]], axis=-1), lambda g: g),
]


@pytest.mark.parametrize("kind,stored,expected", IMAGE_KINDS, ids=[k[0] for k in IMAGE_KINDS])
def test_grey_and_alpha_images(tool, tmp_path, kind, stored, expected):
    depth = np.random.default_rng(3).integers(150, 1600, size=(6, 8)).astype(np.uint16)
    frame = write_frame(tmp_path / "f.png", depth)
    image = np.random.default_rng(4).integers(0, 256, size=(6, 8, 3), dtype=np.uint8)
    write_colour(tmp_path / "c.png", stored(image))
    out = tmp_path / "c.pcd"
    result = run(tool, "convert", frame, "--fx", 500, "--cx", 3.5, "--fy", 500, "--cy", 2.5, "--color",
                 tmp_path / "c.png", "-o", out)
    assert result.returncode == 0, result.stderr
    want = expected(image).copy()
    want[~valid_mask(depth)] = 0
    assert np.array_equal(read_coloured(out)[2].reshape(6, 8, 3), want)


def test_jpeg_colours_are_the_decoded_pixels(tool, tmp_path):
    image_module = pytest.importorskip("PIL.Image", reason="Pillow writes and decodes the JPEG")
    depth = np.full((16, 24), 700, dtype=np.uint16)
    frame = write_frame(tmp_path / "f.png", depth)
    image = np.random.default_rng(5).integers(0, 256, size=(16, 24, 3), dtype=np.uint8)
    image_module.fromarray(image).save(tmp_path / "c.jpg", quality=90)
    decoded = np.asarray(image_module.open(tmp_path / "c.jpg").convert("RGB"))
    out = tmp_path / "c.ply"
    result = run(tool, "convert", frame, "--fx", 500, "--cx", 11.5, "--fy", 500, "--cy", 7.5, "--color",
                 tmp_path / "c.jpg", "-o", out)
    assert result.returncode == 0, result.stderr
    assert np.array_equal(read_coloured(out)[2].reshape(16, 24, 3), decoded)


def test_registered_depth_equals_the_definition(tool, tmp_path, shelf):
    """Sized by the colour image, and without it by the colour camera file."""
    for with_image in (True, False):
        out = tmp_path / ("registered-%d.png" % with_image)
        args = colour_args(shelf)
        if not with_image:
            args = args[:6] + args[8:]
        result = run(tool, "convert", shelf["frame"], *args, "-o", tmp_path / "c.ply", "--registered-depth", out)
        assert result.returncode == 0, result.stderr
        got = np.asarray(o3d.io.read_image(str(out)))
        assert got.dtype == np.uint16 and np.array_equal(got, shelf["registered"])
    assert (shelf["registered"] > 0).sum() > 100000


def test_registered_depth_refusals(tool, tmp_path, shelf):
    frame, camera = shelf["frame"], shelf["depth_camera"]
    sizeless = write_camera(tmp_path / "sizeless.yml", *COLOUR_CAMERA)
    out_folder = tmp_path / "out"
    out_folder.mkdir()
    for args, status, words in [
        ([frame, frame, "-o", out_folder, "--registered-depth", out_folder / "r.png"], 2, "single input"),
        ([frame, "-o", out_folder / "c.ply", "--registered-depth", out_folder / "r.tif"], 2, "must end in .png"),
        ([frame, "-o", out_folder / "c.ply", "--registered-depth", out_folder / "r.png", "--color-intrinsics",
          sizeless], 1, "sizeless.yml: gives no image_width and image_height"),
    ]:
        result = run(tool, "convert", *args, "--intrinsics", camera)
        assert result.returncode == status and words in result.stderr, result.stderr
    assert list(out_folder.iterdir()) == []


def test_depth_registered_to_colour_registers_onto_itself(tool, tmp_path):
    depth = np.random.default_rng(8).integers(0, 1700, size=(30, 40)).astype(np.uint16)
    frame = write_frame(tmp_path / "f.png", depth)
    out = tmp_path / "r.png"
    result = run(tool, "convert", frame, "--fx", 600, "--cx", 20.3, "--fy", 600, "--cy", 14.9, "-o", tmp_path / "c.ply",
                 "--registered-depth", out)
    assert result.returncode == 0, result.stderr
    assert np.array_equal(np.asarray(o3d.io.read_image(str(out))), np.where(valid_mask(depth), depth, 0))


def test_folder_of_colour_images_is_matched_by_stem(tool, tmp_path):
    frames = tmp_path / "frames"
    colours = tmp_path / "colours"
    frames.mkdir()
    colours.mkdir()
    depth = np.full((2, 3), 600, dtype=np.uint16)
    pairs = {"a.depth.png": "a.color.png", "b_depth.png": "b_color.png", "c.png": "c.png", "d.depth.tif": "d.jpg"}
    for number, (frame, colour) in enumerate(sorted(pairs.items())):
        write_frame(frames / frame, depth)
        write_colour(colours / colour, np.full((2, 3, 3), 10 * number + 1, dtype=np.uint8))
    if "d.jpg" in pairs.values():
        (colours / "d.jpg").unlink()
        pil = pytest.importorskip("PIL.Image", reason="Pillow writes the JPEG")
        pil.fromarray(np.full((2, 3, 3), 31, dtype=np.uint8)).save(colours / "d.jpg", quality=100)
    write_frame(frames / "lonely.depth.png", depth)
    write_frame(frames / "twice.depth.png", depth)
    write_colour(colours / "twice.png", np.zeros((2, 3, 3), np.uint8))
    write_colour(colours / "twice_color.png", np.zeros((2, 3, 3), np.uint8))
    write_colour(colours / "a.depth.png", np.zeros((2, 3, 3), np.uint8))  # pairs with nothing
    out = tmp_path / "out"
    result = run(tool, "convert", frames, "--fx", 500, "--cx", 1, "--fy", 500, "--cy", 0.5, "--color", colours,
                 "-o", out)
    assert result.returncode == 1
    errors = sorted(result.stderr.splitlines())
    assert errors == [
        "depthcloud: %s: no colour image named lonely[.color|_color].EXT in %s" % (frames / "lonely.depth.png", colours),
        "depthcloud: %s: several colour images in %s pair with it: twice.png twice_color.png"
        % (frames / "twice.depth.png", colours)]
    for number, frame in enumerate(sorted(pairs)):
        stem = frame.rsplit(".", 1)[0].replace(".depth", "").replace("_depth", "")
        assert (read_coloured(out / (stem + ".ply"))[2] == 10 * number + 1).all(), frame
    # Outputs are named by the pairing stem, without .depth/_depth.
    assert sorted(p.name for p in out.iterdir()) == ["a.ply", "b.ply", "c.ply", "d.ply"]


def test_a_folder_holding_frames_and_colours_pairs_them(tool, tmp_path):
    depth = np.full((2, 3), 600, dtype=np.uint16)
    for number in (1, 2):
        write_frame(tmp_path / ("f%d.png" % number), depth)
        write_colour(tmp_path / ("f%d_color.png" % number), np.full((2, 3, 3), number, dtype=np.uint8))
    out = tmp_path / "out"
    result = run(tool, "convert", tmp_path / "f1.png", tmp_path / "f2.png", "--fx", 500, "--cx", 1, "--fy", 500,
                 "--cy", 0.5, "--color", tmp_path, "-o", out)
    assert result.returncode == 0, result.stderr
    for number in (1, 2):
        assert (read_coloured(out / ("f%d.ply" % number))[2] == number).all()
    refused = run(tool, "convert", tmp_path / "f1.png", tmp_path / "f2.png", "--fx", 500, "--cx", 1, "--fy", 500,
                  "--cy", 0.5, "--color", tmp_path / "f1_color.png", "-o", out)
    assert refused.returncode == 2 and "--color names a folder" in refused.stderr


def test_preview_shows_the_colours(tool, tmp_path):
    depth = np.full((60, 80), 900, dtype=np.uint16)
    frame = write_frame(tmp_path / "f.png", depth)
    write_colour(tmp_path / "c.png", np.tile(np.array([10, 200, 30], np.uint8), (60, 80, 1)))
    picture = tmp_path / "p.png"
    result = run(tool, "convert", frame, "--fx", 80, "--cx", 40, "--fy", 80, "--cy", 30, "--color", tmp_path / "c.png",
                 "-o", tmp_path / "c.ply", "--preview", picture, "--preview-view", "front")
    assert result.returncode == 0, result.stderr
    image = np.asarray(o3d.io.read_image(str(picture)))
    background = image[-1, 0]
    drawn = image[np.any(image != background, axis=-1)]
    # The points in their own colour, and no depth scale beside them; the title's text is grey.
    assert (np.all(drawn == [10, 200, 30], axis=-1)).sum() > 0.9 * len(drawn)


def test_coloured_sample_is_reproducible_and_converts_as_defined(tool, tmp_path):
    """data/sample's colour camera: scripts/make_sample.py writes the same files
    again, and the shipped options colour the sample as the definition says."""
    sample = ROOT / "data/sample"
    subprocess.run([sys.executable, str(ROOT / "scripts/make_sample.py"), str(tmp_path / "again")], check=True,
                   capture_output=True)
    for name in ("sample.png", "sample.color.png", "camera.yml", "colour-camera.yml", "extrinsics.yml"):
        assert (tmp_path / "again" / name).read_bytes() == (sample / name).read_bytes(), name
    out = tmp_path / "sample.ply"
    result = run(tool, "convert", sample / "sample.png", "--intrinsics", sample / "camera.yml", "--extrinsics",
                 sample / "extrinsics.yml", "--color", sample / "sample.color.png", "--color-intrinsics",
                 sample / "colour-camera.yml", "-o", out)
    assert result.returncode == 0, result.stderr
    depth = np.asarray(o3d.io.read_image(str(sample / "sample.png")))
    image = np.asarray(o3d.io.read_image(str(sample / "sample.color.png")))
    assert image.shape == (300, 400, 3)
    a = np.radians(4.0)
    rotation = [np.cos(a), 0, np.sin(a), 0, 1, 0, -np.sin(a), 0, np.cos(a)]
    cloud = reference_align(reference_cloud(depth, 285.0, 159.5, 285.0, 119.5), rotation, [-52.0, 1.5, 3.0])
    colours, coloured = reference_colours(cloud, valid_mask(depth), image, 330.0, 199.5, 330.0, 149.5)
    valid = valid_mask(depth).reshape(-1)
    assert np.array_equal(read_coloured(out)[2], colours[valid])
    assert coloured.sum() > 0.95 * valid.sum()
