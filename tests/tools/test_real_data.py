"""Real frames and camera files from public datasets, when the shared data
folder is there: every frame converts, equals the formula bit for bit, and
its points project back onto their pixels."""
import os
import pathlib
import re

import numpy as np
import pytest

from conftest import (ROOT, bits, preview_span, read_coloured, read_pcd, reference_align, reference_cloud,
                      reference_colours, reference_registered, run, valid_mask, write_camera, write_extrinsics)

REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real"))
if not (REAL / "frames.txt").is_file():
    pytest.skip("no real data at %s" % REAL, allow_module_level=True)
o3d = pytest.importorskip("open3d")

F200 = (615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062)
F200_SCENE0 = (615.195190, 298.442688, 615.195251, 247.519196)
PRIMESENSE = (525.0, 319.5, 525.0, 239.5)
# fx, cx, fy, cy of each frame, as the data folder's README gives them.
INTRINSICS = {
    "apc-f200-015.depth.png": F200,
    "apc-f200-113.depth.png": F200,
    "apc-f200-scene0-000.depth.png": F200_SCENE0,
    "apc-f200-scene0-010.depth.png": F200_SCENE0,
    "person-primesense.depth.png": PRIMESENSE,
    "tum.depth.png": PRIMESENSE,
}
FRAMES = (REAL / "frames.txt").read_text().split()


def test_every_listed_frame_has_intrinsics():
    assert sorted(FRAMES) == sorted(INTRINSICS)


@pytest.mark.parametrize("name", FRAMES)
def test_real_frame_converts_exactly_and_reprojects(tool, tmp_path, name):
    fx, cx, fy, cy = INTRINSICS[name]
    depth = np.asarray(o3d.io.read_image(str(REAL / name)))
    assert depth.dtype == np.uint16
    h, w = depth.shape
    camera = write_camera(tmp_path / "camera.yml", fx, cx, fy, cy, w, h)
    out = tmp_path / "cloud.pcd"
    picture = tmp_path / "preview.png"
    result = run(tool, "convert", REAL / name, "--intrinsics", camera, "-o", out, "--preview", picture)
    assert result.returncode == 0, result.stderr
    # The picture frames the scene, whatever its depth or a few stray points.
    assert min(preview_span(picture)) >= 0.5
    header, grid = read_pcd(out)
    valid = valid_mask(depth)
    expected = reference_cloud(depth, fx, cx, fy, cy)
    expected[~valid] = np.float32(np.nan)
    assert np.array_equal(bits(grid), bits(expected))
    # Back onto the pixel grid: u = X fx / Z + cx, v = Y fy / Z + cy.
    rows, cols = np.nonzero(valid)
    p = grid[valid].astype(np.float64)
    assert np.array_equal(p[:, 2], depth[valid].astype(np.float64))
    assert np.abs(p[:, 0] * np.float32(fx) / p[:, 2] + cx - cols).max() < 1e-3
    assert np.abs(p[:, 1] * np.float32(fy) / p[:, 2] + cy - rows).max() < 1e-3
    assert ("%d points written" % (w * h)) in result.stdout


def test_real_extrinsics_move_the_cloud_into_the_colour_camera(tool, tmp_path):
    """The coded-light camera's own depth-to-colour transform (metres, given
    here in millimetres like the samples)."""
    text = (REAL / "apc-f200-cam.info.txt").read_text().splitlines()
    start = text.index("# Depth-to-color camera extrinsic matrix") + 1
    m = np.array([[float(v) for v in line.split()] for line in text[start:start + 3]])
    rotation, translation = m[:, :3], m[:, 3] * 1000.0
    ext = write_extrinsics(tmp_path / "ext.yml", rotation, translation)
    name = "apc-f200-015.depth.png"
    fx, cx, fy, cy = INTRINSICS[name]
    out = tmp_path / "aligned.pcd"
    result = run(tool, "convert", REAL / name, "--fx", repr(fx), "--cx", repr(cx), "--fy", repr(fy),
                 "--cy", repr(cy), "--extrinsics", ext, "--invalid", "keep", "-o", out)
    assert result.returncode == 0, result.stderr
    depth = np.asarray(o3d.io.read_image(str(REAL / name)))
    expected = reference_align(reference_cloud(depth, fx, cx, fy, cy), rotation, translation)
    assert np.array_equal(bits(read_pcd(out)[1]), bits(expected))


def test_kinect2_calibration_files_are_camera_files(tool, tmp_path):
    """OpenCV FileStorage YAML from a calibration tool, with its cameraMatrix
    key: the same cloud as the numbers given on the command line."""
    calib = REAL / "kinect2-calibration/calib_ir.yaml"
    text = calib.read_text()
    data = re.search(r"cameraMatrix:.*?data: \[(.*?)\]", text, re.S).group(1)
    k = [float(v) for v in data.replace("\n", " ").split(",")]
    frame = REAL / FRAMES[0]
    by_file, by_numbers = tmp_path / "file.ply", tmp_path / "numbers.ply"
    assert run(tool, "convert", frame, "--intrinsics", calib, "-o", by_file).returncode == 0
    assert run(tool, "convert", frame, "--fx", repr(k[0]), "--cx", repr(k[2]), "--fy", repr(k[4]),
               "--cy", repr(k[5]), "-o", by_numbers).returncode == 0
    assert by_file.read_bytes() == by_numbers.read_bytes()


SEQUENCE = REAL / "rgbd-sequence"


def test_real_rgbd_sequence_colours_each_point_from_its_own_pixel(tool, tmp_path):
    """Depth registered to colour: with the shared intrinsics and no extrinsics
    every valid point takes its own pixel's colour; the folder's colour images
    are no frames, and each frame finds its own by stem in the same folder
    (frame-N.depth.png gives frame-N.pcd)."""
    frames = sorted(SEQUENCE.glob("frame-*.depth.png"))
    assert len(frames) == 8
    out = tmp_path / "clouds"
    result = run(tool, "convert", SEQUENCE, "--intrinsics", SEQUENCE / "intrinsics.K.txt", "--color", SEQUENCE,
                 "-o", out, "--format", "pcd")
    assert result.returncode == 0 and result.stderr == "", result.stderr
    assert sorted(p.name for p in out.iterdir()) == [f.name.replace(".depth.png", ".pcd") for f in frames]
    for frame in frames:
        depth = np.asarray(o3d.io.read_image(str(frame)))
        image = np.asarray(o3d.io.read_image(str(frame).replace(".depth.", ".color.")))
        valid = valid_mask(depth)
        _, points, rgb = read_coloured(out / frame.name.replace(".depth.png", ".pcd"))
        assert np.array_equal(bits(points[valid.reshape(-1)]), bits(reference_cloud(depth, *F200)[valid]))
        assert np.array_equal(rgb.reshape(480, 640, 3), np.where(valid[..., None], image, 0)), frame.name
    assert result.stdout.count(" 0 valid points uncoloured") == 8


def test_real_frame_through_the_real_depth_to_colour_transform(tool, tmp_path):
    """A real frame taken as if in the depth camera of apc-f200-cam.info.txt and
    moved into its colour camera: colours, registered depth and the preview."""
    text = (REAL / "apc-f200-cam.info.txt").read_text().splitlines()

    def matrix(title, rows):
        start = text.index(title) + 1
        return np.array([[float(v) for v in line.split()] for line in text[start:start + rows]])

    k_colour = matrix("# Color camera intrinsic matrix", 3)
    k_depth = matrix("# Depth camera intrinsic matrix", 3)
    m = matrix("# Depth-to-color camera extrinsic matrix", 3)
    depth_camera = (k_depth[0, 0], k_depth[0, 2], k_depth[1, 1], k_depth[1, 2])
    colour_camera = (k_colour[0, 0], k_colour[0, 2], k_colour[1, 1], k_colour[1, 2])
    ext = write_extrinsics(tmp_path / "ext.yml", m[:, :3], m[:, 3])
    depth_file = write_camera(tmp_path / "depth.yml", *depth_camera, 640, 480)
    colour_file = write_camera(tmp_path / "colour.yml", *colour_camera, 640, 480)
    frame = SEQUENCE / "frame-000019.depth.png"
    colour = SEQUENCE / "frame-000019.color.png"
    out, registered, picture = tmp_path / "c.ply", tmp_path / "r.png", tmp_path / "p.png"
    result = run(tool, "convert", frame, "--intrinsics", depth_file, "--extrinsics", ext, "--extrinsics-scale", 1000,
                 "--color", colour, "--color-intrinsics", colour_file, "-o", out, "--registered-depth", registered,
                 "--preview", picture)
    assert result.returncode == 0, result.stderr
    depth = np.asarray(o3d.io.read_image(str(frame)))
    image = np.asarray(o3d.io.read_image(str(colour)))
    valid = valid_mask(depth)
    cloud = reference_align(reference_cloud(depth, *depth_camera), m[:, :3], m[:, 3] * 1000.0)
    colours, coloured = reference_colours(cloud, valid, image, *colour_camera)
    _, points, rgb = read_coloured(out)
    assert np.array_equal(bits(points), bits(cloud[valid]))
    assert np.array_equal(rgb, colours[valid.reshape(-1)])
    # The depth camera sees wider than the colour camera: its edges have no colour.
    assert 0 < (valid.reshape(-1) & ~coloured).sum() < 0.5 * valid.sum()
    got = np.asarray(o3d.io.read_image(str(registered)))
    assert np.array_equal(got, reference_registered(cloud, valid, *colour_camera, 640, 480))
    assert min(preview_span(picture)) >= 0.5
