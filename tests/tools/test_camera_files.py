"""Camera files: hostile layouts nested up to a million levels deep are
refused cleanly through every option that reads a camera file, in convert and
fuse; the bare 3x3 and 4x4 matrices many RGB-D datasets ship are read as K."""
import os
import pathlib

import numpy as np
import pytest

from conftest import ROOT, run, write_camera, write_extrinsics, write_frame

K = "[ 525.0, 0, 3.5, 0, 525.0, 2.5, 0, 0, 1 ]"
DEEP = 10 ** 6  # unclosed brackets: the file stays under the 1 MiB limit
DASHES = "\n  " + "- " * (DEEP // 2) + "1\n"  # YAML lists in lists, well formed, half a million deep

# Layouts that once led a bracket counter astray (a quote, a '#' or a key it
# misread), each followed by nesting as deep as fits in the 1 MiB limit.
LAYOUTS = {
    "yaml-quote-in-plain-scalar": ".yml", "yaml-keys-on-one-line": ".yml", "yaml-hash-in-plain-scalar": ".yml",
    "json-key-ending-in-backslash": ".json", "json-quote-in-line-comment": ".json",
    "json-quote-in-block-comment": ".json", "xml-elements": ".xml",
}


def hostile(name):
    if name == "yaml-quote-in-plain-scalar":
        return "%YAML:1.0\nK: " + K + "\ntitle: it's\nextra:" + DASHES
    if name == "yaml-keys-on-one-line":
        return "%YAML:1.0\nK: " + K + "\npair: {a: 1, b: 2}\nextra:" + DASHES
    if name == "yaml-hash-in-plain-scalar":
        return "%YAML:1.0\nK: " + K + "\nnote: a #'\nextra:" + DASHES
    if name == "json-key-ending-in-backslash":
        return '{ "K": ' + K + ', "a\\\\": ' + "[" * DEEP
    if name == "json-quote-in-line-comment":
        return '{ "K": ' + K + ', // "\n "extra": ' + "[" * DEEP
    if name == "json-quote-in-block-comment":
        return '{ "K": ' + K + ', /* " */ "extra": ' + "[" * DEEP
    assert name == "xml-elements"
    levels = 140000  # 7 bytes a level, closed: a well-formed document
    return ('<?xml version="1.0"?>\n<opencv_storage>\n<K>525 0 3.5 0 525 2.5 0 0 1</K>\n' + "<a>" * levels
            + "</a>" * levels + "\n</opencv_storage>\n")


@pytest.fixture
def scene(tmp_path):
    frame = write_frame(tmp_path / "f.png", np.full((6, 8), 700, np.uint16))
    (tmp_path / "f.pose.txt").write_text("1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n")
    colour = write_frame(tmp_path / "c.png", np.zeros((6, 8), np.uint16))  # any image: never read
    camera = write_camera(tmp_path / "camera.yml", 525.0, 3.5, 525.0, 2.5)
    extrinsics = write_extrinsics(tmp_path / "ext.yml", np.eye(3), [0, 0, 0])
    return {"frame": frame, "colour": colour, "camera": camera, "extrinsics": extrinsics, "dir": tmp_path}


def command_with(scene, route, bad):
    """The command line that reads `bad` through `route`."""
    command, option = route
    camera = bad if option == "--intrinsics" else scene["camera"]
    args = [command, scene["frame"], "--intrinsics", camera, "-o", scene["dir"] / "out.ply"]
    if option == "--extrinsics":
        args += ["--extrinsics", bad]
    if option == "--color-intrinsics":
        args += ["--color", scene["colour"], "--color-intrinsics", bad]
    return args


def expect_refusal(result, bad, scene, *fragments):
    assert result.returncode == 1, (result.returncode, result.stderr)  # not a crash, not a hang
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("depthcloud: %s: " % bad), result.stderr
    assert any(f in lines[0] for f in fragments), lines[0]
    assert not (scene["dir"] / "out.ply").exists()
    assert not [p for p in scene["dir"].iterdir() if p.name.startswith(".depthcloud-")]


STOPS = ("nested deeper than 16 levels",)


@pytest.mark.parametrize("layout", LAYOUTS)
def test_hostile_layouts_nested_deep_are_refused(tool, scene, layout):
    bad = scene["dir"] / ("hostile" + LAYOUTS[layout])
    bad.write_text(hostile(layout))
    assert bad.stat().st_size <= 1 << 20
    expect_refusal(run(tool, *command_with(scene, ("convert", "--intrinsics"), bad)), bad, scene, *STOPS)


ROUTES = [("convert", "--extrinsics"), ("convert", "--color-intrinsics"), ("fuse", "--intrinsics"),
          ("fuse", "--extrinsics")]


@pytest.mark.parametrize("route", ROUTES, ids=["-".join(r) for r in ROUTES])
def test_every_option_that_reads_a_camera_file_refuses_them(tool, scene, route):
    for layout in ("yaml-keys-on-one-line", "json-quote-in-line-comment", "xml-elements"):
        bad = scene["dir"] / ("hostile" + LAYOUTS[layout])
        bad.write_text(hostile(layout))
        expect_refusal(run(tool, *command_with(scene, route, bad)), bad, scene, *STOPS)


def test_a_million_levels_closed_is_refused_for_its_size(tool, scene):
    bad = scene["dir"] / "million.json"
    bad.write_text('{ "K": ' + "[" * DEEP + "]" * DEEP + " }\n")
    expect_refusal(run(tool, *command_with(scene, ("convert", "--intrinsics"), bad)), bad, scene,
                   "file too large (over 1 MiB)")


# fx, cx, fy, cy of tests/tools/data/intrinsics.K.txt (a copy of the real
# sequence's file).
SEQUENCE_K = ("615.1951904296875", "298.44268798828125", "615.19525146484375", "247.51919555664062")


def same_cloud_as_numbers(tool, tmp_path, frame, k_file, numbers):
    by_file = tmp_path / "by-file.ply"
    by_numbers = tmp_path / "by-numbers.ply"
    fx, cx, fy, cy = numbers
    first = run(tool, "convert", frame, "--intrinsics", k_file, "-o", by_file, "--quiet")
    second = run(tool, "convert", frame, "--fx", fx, "--cx", cx, "--fy", fy, "--cy", cy, "-o", by_numbers, "--quiet")
    assert first.returncode == 0 and second.returncode == 0, (first.stderr, second.stderr)
    assert by_file.read_bytes() == by_numbers.read_bytes()


@pytest.mark.parametrize("form", ["3x3", "3x3-tabs-crlf", "4x4", "scientific"])
def test_plain_matrices_are_read_as_K(tool, tmp_path, form):
    frame = write_frame(tmp_path / "f.png", np.random.default_rng(5).integers(0, 1600, (480, 640), dtype=np.uint16))
    fx, cx, fy, cy = SEQUENCE_K
    if form == "3x3":
        k_file = ROOT / "tests/tools/data/intrinsics.K.txt"
    else:
        rows = [[fx, "0", cx], ["0", fy, cy], ["0", "0", "1"]]
        if form == "4x4":  # ScanNet's intrinsic_depth.txt: [K 0; 0 0 0 1]
            rows = [r + ["0"] for r in rows] + [["0", "0", "0", "1"]]
        if form == "scientific":
            rows = [["%.17e" % float(v) for v in r] for r in rows]
        sep, end = ("\t", "\r\n") if form == "3x3-tabs-crlf" else (" ", "\n")
        k_file = tmp_path / "K.txt"
        k_file.write_bytes("".join(sep.join(r) + end for r in rows).encode())
    same_cloud_as_numbers(tool, tmp_path, frame, k_file, SEQUENCE_K)


REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real"))


def test_the_real_sequence_intrinsics_file(tool, tmp_path):
    sequence = REAL / "rgbd-sequence"
    if not (sequence / "intrinsics.K.txt").is_file():
        pytest.skip("no real data at %s" % REAL)
    same_cloud_as_numbers(tool, tmp_path, sequence / "frame-000015.depth.png", sequence / "intrinsics.K.txt",
                          SEQUENCE_K)
