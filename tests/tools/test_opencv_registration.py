"""--registered-depth beside OpenCV contrib's rgbd::registerDepth on the real
RGB-D views, with the real depth and colour intrinsics and depth-to-colour
transform of that camera. Where they differ, and why:
- registerDepth computes in float through one composed matrix K' [R|t] K^-1
  and rounds pixels half to even; we compute in double from the float cloud
  and round half up: a handful of points on a rounding boundary land one pixel
  or one millimetre apart.
- registerDepth registers every non-zero sample; we only the valid window
  200..1500 (the comparison gives it frames already masked to that window).
- with depthDilation it also writes each depth into the 2x2 block above and
  to the left, filling holes; we write exactly the pixel a point lands on."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

from conftest import ROOT, run, valid_mask, write_camera, write_extrinsics, write_frame

REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real"))
PEER = pathlib.Path(os.environ.get("DEPTHCLOUD_OPENCV_REGISTER",
                                   ROOT / "build/release/tools/depthcloud/opencv_register_depth"))
if not (REAL / "apc-f200-cam.info.txt").is_file():
    pytest.skip("no real data at %s" % REAL, allow_module_level=True)
if not PEER.is_file():
    pytest.skip("OpenCV contrib's registerDepth helper is not built (%s; needs libopencv-contrib-dev)" % PEER,
                allow_module_level=True)
o3d = pytest.importorskip("open3d")


def camera_of_the_data():
    text = (REAL / "apc-f200-cam.info.txt").read_text().splitlines()

    def matrix(title):
        start = text.index(title) + 1
        return np.array([[float(v) for v in line.split()] for line in text[start:start + 3]])

    k_colour, k_depth = matrix("# Color camera intrinsic matrix"), matrix("# Depth camera intrinsic matrix")
    m = matrix("# Depth-to-color camera extrinsic matrix")
    pick = lambda k: (k[0, 0], k[0, 2], k[1, 1], k[1, 2])  # noqa: E731
    return pick(k_depth), pick(k_colour), m[:, :3], m[:, 3]


@pytest.mark.parametrize("view", ["frame-000015", "frame-000023", "frame-000029"])
def test_registered_depth_agrees_with_opencv_register_depth(tool, tmp_path, view):
    depth_camera, colour_camera, rotation, translation_m = camera_of_the_data()
    depth = np.asarray(o3d.io.read_image(str(REAL / "rgbd-sequence" / (view + ".depth.png"))))
    frame = write_frame(tmp_path / "masked.png", np.where(valid_mask(depth), depth, 0).astype(np.uint16))
    ours = tmp_path / "ours.png"
    result = run(tool, "convert", frame, "--intrinsics", write_camera(tmp_path / "d.yml", *depth_camera),
                 "--extrinsics", write_extrinsics(tmp_path / "e.yml", rotation, translation_m), "--extrinsics-scale",
                 1000, "--color-intrinsics", write_camera(tmp_path / "c.yml", *colour_camera, 640, 480),
                 "-o", tmp_path / "c.ply", "--registered-depth", ours)
    assert result.returncode == 0, result.stderr
    ours = np.asarray(o3d.io.read_image(str(ours))).astype(np.int64)

    numbers = [repr(float(v)) for v in [*depth_camera, *colour_camera, *np.ravel(rotation), *translation_m]]
    theirs = {}
    for dilate in (0, 1):
        out = tmp_path / ("opencv-%d.png" % dilate)
        subprocess.run([str(PEER), str(frame), str(out), "640", "480", *numbers, str(dilate)], check=True, timeout=60)
        theirs[dilate] = np.asarray(o3d.io.read_image(str(out))).astype(np.int64)

    plain = theirs[0]
    differ = ours != plain
    assert (ours > 0).sum() > 50000
    assert differ.sum() <= 0.0005 * (ours > 0).sum(), differ.sum()
    both = (ours > 0) & (plain > 0)
    assert np.abs(ours - plain)[both].max() <= 1
    # Dilation only adds depth: every pixel we write it writes too (but for the
    # few landing a pixel apart), and it fills far more.
    dilated = theirs[1]
    assert ((ours > 0) & (dilated == 0)).sum() <= differ.sum()
    assert (dilated > 0).sum() > 1.5 * (ours > 0).sum()
