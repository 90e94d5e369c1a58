"""The page and the preview as outputs of convert and fuse, on the bundled
sample frame: published with the cloud or not at all, an input never
replaced, and fuse's preview from the page's subsample."""
import os
import pathlib
import subprocess

import pytest
from conftest import ROOT, page_data

SAMPLE = ROOT / "data" / "sample"


@pytest.fixture(scope="module")
def tool():
    path = pathlib.Path(os.environ.get("DEPTHCLOUD_TOOL", ROOT / "build/tools/tools/depthcloud/depthcloud"))
    if not path.is_file():
        pytest.skip("depthcloud command not built: %s" % path)
    return str(path)


def run(tool, *args):
    return subprocess.run([tool, *map(str, args)], capture_output=True, text=True, timeout=120)


def commands(tmp_path):
    """convert and fuse of the sample frame (fuse with the identity pose beside it), -o and its extra outputs."""
    frame = tmp_path / "sample.png"
    frame.write_bytes((SAMPLE / "sample.png").read_bytes())
    (tmp_path / "sample.pose.txt").write_text("1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n")
    camera = ["--intrinsics", SAMPLE / "camera.yml"]
    return {"convert": ["convert", frame, *camera], "fuse": ["fuse", frame, *camera]}


@pytest.mark.parametrize("command", ["convert", "fuse"])
def test_an_unwritable_page_or_preview_leaves_no_cloud(tool, tmp_path, command):
    line = commands(tmp_path)[command]
    for extra in (["--html", tmp_path / "missing" / "p.html"], ["--preview", tmp_path / "missing" / "p.png"]):
        result = run(tool, *line, "-o", tmp_path / "cloud.ply", *extra)
        assert result.returncode == 1 and "cannot write: no such folder" in result.stderr, result.stderr
        assert not (tmp_path / "cloud.ply").exists()
    # A page may not replace an input.
    result = run(tool, *line, "-o", tmp_path / "cloud.ply", "--html", tmp_path / "sample.png.html")
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "cloud.ply").exists() and (tmp_path / "sample.png.html").exists()


@pytest.mark.parametrize("command", ["convert", "fuse"])
def test_the_page_keeps_the_budget_and_the_colours(tool, tmp_path, command):
    line = commands(tmp_path)[command] + ["--color", SAMPLE / "sample.color.png", "--color-intrinsics",
                                          SAMPLE / "colour-camera.yml", "--extrinsics", SAMPLE / "extrinsics.yml"]
    result = run(tool, *line, "-o", tmp_path / "c.ply", "--html", tmp_path / "p.html", "--html-points", "777",
                 "--preview", tmp_path / "p.png")
    assert result.returncode == 0, result.stderr
    meta, xyz, rgb = page_data(tmp_path / "p.html")
    assert meta["points"] == len(xyz) == len(rgb) == 777 and meta["coloured"]
    # convert's cloud is in the colour camera's frame, and the page starts in that camera's view.
    if command == "convert":
        assert (meta["intrinsics"]["width"], meta["intrinsics"]["height"]) == (400, 300)
    else:
        assert meta["intrinsics"] is None
    # fuse's one view: its depth camera, moved by the extrinsics into the world (the identity pose).
    assert meta["cameras"] == ([] if command == "convert" else [[-52, 1.5, 3]])  # data/sample/extrinsics.yml's T
    assert (tmp_path / "p.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_camera_view_is_the_depth_cameras_with_or_without_extrinsics(tool, tmp_path):
    """The cloud moved into the second camera's frame is seen back through the depth camera: the same pixels
    (only the shading, lit in the cloud's own frame, may change)."""
    import numpy as np
    from PIL import Image

    line = commands(tmp_path)["convert"]
    drawn = []
    for extra in ([], ["--extrinsics", SAMPLE / "extrinsics.yml"]):
        picture = tmp_path / ("camera-%d.png" % len(drawn))
        result = run(tool, *line, *extra, "-o", tmp_path / "c.ply", "--preview", picture, "--preview-view", "camera")
        assert result.returncode == 0, result.stderr
        image = np.asarray(Image.open(picture).convert("RGB")).astype(int)
        drawn.append(np.any(np.abs(image - 40) > 2, axis=2))
    assert drawn[0].sum() > 100000 and np.array_equal(drawn[0], drawn[1])
