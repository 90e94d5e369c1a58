"""Warnings of likely unit mistakes and of a depth window that misses the
frames: each at most once per run, with the fix, naming the file, and never a
change to what is written (the same bytes with the warning as with the option
that says the unit is meant)."""
import os
import pathlib

import numpy as np
import pytest

from conftest import ROOT, run, write_extrinsics, write_frame

REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real"))
SEQ = REAL / "rgbd-sequence"
F200 = ("--fx", 615.1951904296875, "--cx", 298.44268798828125, "--fy", 615.19525146484375, "--cy", 247.51919555664062)
PRIMESENSE = ("--fx", 525.0, "--cx", 319.5, "--fy", 525.0, "--cy", 239.5)
real_sequence = pytest.mark.skipif(not (SEQ / "frame-000015.pose.txt").is_file(), reason="no real sequence at %s" % SEQ)
real_frames = pytest.mark.skipif(not (REAL / "tum.depth.png").is_file(), reason="no real frames at %s" % REAL)
K = ("--fx", 50.0, "--cx", 4.0, "--fy", 50.0, "--cy", 3.0)
IDENTITY = np.eye(3)


def warnings(result):
    return [line for line in result.stderr.splitlines() if line.startswith("depthcloud: warning: ")]


def write_pose(path, r, t):
    rows = [list(r[i]) + [t[i]] for i in range(3)] + [[0, 0, 0, 1]]
    path.write_text("".join(" ".join(repr(float(v)) for v in row) + "\n" for row in rows))


def turn(degrees):
    a = np.radians(degrees)
    return np.array([[np.cos(a), 0, np.sin(a)], [0, 1, 0], [-np.sin(a), 0, np.cos(a)]])


@real_sequence
def test_real_sequence_warns_of_metre_poses_and_writes_the_same_bytes(tool, tmp_path):
    base = ["fuse", SEQ, *F200, "--quiet"]
    unscaled = run(tool, *base, "-o", tmp_path / "unscaled.ply")
    assert unscaled.returncode == 0
    assert unscaled.stderr.splitlines() == [
        "depthcloud: warning: %s: the largest translation of the poses is 0.0588 long, under 1/100 of the frames'"
        " median depth 404 (both in the samples' unit): for poses in metres and samples in millimetres give"
        " --pose-scale 1000 (giving --pose-scale, even 1, says the unit is meant)" % (SEQ / "frame-000029.pose.txt")]
    meant = run(tool, *base, "--pose-scale", 1, "-o", tmp_path / "meant.ply")
    scaled = run(tool, *base, "--pose-scale", 1000, "-o", tmp_path / "scaled.ply")
    assert (meant.returncode, meant.stderr, scaled.returncode, scaled.stderr) == (0, "", 0, "")
    assert (tmp_path / "unscaled.ply").read_bytes() == (tmp_path / "meant.ply").read_bytes()


@pytest.fixture
def posed(tmp_path):
    """Three 8x6 frames at 700 (the median depth) in a folder; poses written by each case."""
    folder = tmp_path / "seq"
    folder.mkdir()
    for n in range(3):
        write_frame(folder / ("f%d.depth.png" % n), np.full((6, 8), 700, dtype=np.uint16))
    return folder


@pytest.mark.parametrize("poses,warned", [
    ([(IDENTITY, (0, 0, 0))] * 3, None),                                   # identity: no evidence
    ([(IDENTITY, (0, 0, 0)), (turn(30), (0, 0, 0)), (turn(-20), (0, 0, 0))], None),  # rotation only
    ([(IDENTITY, (0, 0, 0)), (turn(5), (0.02, 0, 0.01)), (turn(9), (0.05, 0.01, 0))], "f2.pose.txt"),
    ([(IDENTITY, (0, 0, 0)), (IDENTITY, (7.1, 0, 0)), (IDENTITY, (0.01, 0, 0))], None),  # 7.1 > 700/100
    ([(IDENTITY, (0, 0, 0)), (IDENTITY, (6.9, 0, 0)), (IDENTITY, (0.01, 0, 0))], "f1.pose.txt"),
], ids=["identity", "rotation-only", "metres", "just-plausible", "just-tiny"])
def test_pose_warning_needs_a_non_zero_translation_under_a_hundredth_of_the_depth(tool, tmp_path, posed, poses,
                                                                                  warned):
    for n, (r, t) in enumerate(poses):
        write_pose(posed / ("f%d.pose.txt" % n), r, t)
    for threads in (1, 3):
        result = run(tool, "fuse", posed, *K, "--threads", threads, "-o", tmp_path / "out.ply")
        assert result.returncode == 0, result.stderr
        if warned is None:
            assert result.stderr == ""
        else:
            lines = warnings(result)
            assert len(lines) == 1 and lines == result.stderr.splitlines(), result.stderr
            assert lines[0].startswith("depthcloud: warning: %s: the largest translation of the poses is "
                                       % (posed / warned)) and "give --pose-scale 1000" in lines[0], lines[0]


def test_a_trajectory_in_metres_warns_once_naming_the_trajectory(tool, tmp_path):
    (tmp_path / "seq").mkdir()
    stamps = ["1305031102.175304", "1305031102.275304"]
    for stamp in stamps:
        write_frame(tmp_path / "seq" / (stamp + ".png"), np.full((6, 8), 900, dtype=np.uint16))
    trajectory = tmp_path / "groundtruth.txt"
    trajectory.write_text("%s 0 0 0 0 0 0 1\n%s 0.031 -0.002 0.004 0 0 0 1\n" % tuple(stamps))
    result = run(tool, "fuse", tmp_path / "seq", *K, "--trajectory", trajectory, "-o", tmp_path / "out.ply")
    assert result.returncode == 0
    assert len(result.stderr.splitlines()) == 1
    assert result.stderr.startswith("depthcloud: warning: %s: the largest translation of the poses is 0.0313 long, "
                                    "under 1/100 of the frames' median depth 900" % trajectory), result.stderr
    again = run(tool, "fuse", tmp_path / "seq", *K, "--trajectory", trajectory, "--pose-scale", 1000,
                "-o", tmp_path / "out.ply")
    assert again.returncode == 0 and again.stderr == ""


@pytest.mark.parametrize("voxel,warned", [(0.005, True), (0.999, True), (1, False), (5, False)])
def test_a_voxel_under_one_sample_unit_warns(tool, tmp_path, posed, voxel, warned):
    for n in range(3):
        write_pose(posed / ("f%d.pose.txt" % n), IDENTITY, (0, 0, 0))
    result = run(tool, "fuse", posed, *K, "--voxel", voxel, "-o", tmp_path / "out.ply")
    assert result.returncode == 0
    expected = ["depthcloud: warning: --voxel: %g is less than one unit of the samples (a millimetre for most"
                " cameras), so hardly any two points share a cube: give the edge in the samples' unit (--voxel 5 for"
                " 5 mm)" % voxel] if warned else []
    assert result.stderr.splitlines() == expected


# The real depth-to-colour transform of the coded-light camera, T in metres.
F200_R = [[9.99997556e-01, 1.12038769e-03, -1.88242714e-03], [-1.10958668e-03, 9.99982953e-01, 5.72911976e-03],
          [1.88881392e-03, -5.72701730e-03, 9.99981821e-01]]
F200_T_METRES = [2.57000010e-02, -7.33263500e-04, 4.27287677e-03]


@real_frames
@pytest.mark.parametrize("command", ["convert", "fuse"])
def test_extrinsics_in_metres_warn_and_write_the_same_bytes(tool, tmp_path, command):
    frame = REAL / "apc-f200-015.depth.png"
    ext = write_extrinsics(tmp_path / "ext.yml", F200_R, F200_T_METRES)
    poses = tmp_path / "poses"
    poses.mkdir()
    write_pose(poses / "apc-f200-015.pose.txt", IDENTITY, (0, 0, 0))
    base = [command, frame, *F200, "--extrinsics", ext, "--quiet"] + (["--poses", poses] if command == "fuse" else [])
    unscaled = run(tool, *base, "-o", tmp_path / "unscaled.ply")
    assert unscaled.returncode == 0
    lines = unscaled.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(
        "depthcloud: warning: %s: the translation is 0.0261 long, under 1/100 of the frames' median depth" % ext)
    assert lines[0].endswith("for T in metres and samples in millimetres give --extrinsics-scale 1000 (giving"
                             " --extrinsics-scale, even 1, says the unit is meant)"), lines[0]
    for scale in (1, 1000):
        result = run(tool, *base, "--extrinsics-scale", scale, "-o", tmp_path / ("%d.ply" % scale))
        assert (result.returncode, result.stderr) == (0, "")
    assert (tmp_path / "unscaled.ply").read_bytes() == (tmp_path / "1.ply").read_bytes()


@real_frames
def test_real_far_frame_says_once_how_its_samples_miss_the_window(tool, tmp_path):
    tum = REAL / "tum.depth.png"
    near = REAL / "apc-f200-015.depth.png"
    expected = (
        "depthcloud: warning: %s: most of its non-zero samples lie outside the depth window 200..1500 and make no"
        " points: of its 307200 pixels 0.0%% are below 200, 80.3%% above 1500 (the non-zero samples' median is"
        " 2415), 0.6%% inside and 19.2%% zero. The window is fixed, in the samples' unit: convert frames of another"
        " unit (0.1 mm, 1/5000 m) to millimetres first" % tum)
    single = run(tool, "convert", tum, *PRIMESENSE, "-o", tmp_path / "tum.ply")
    assert single.returncode == 0 and single.stderr.splitlines() == [expected]
    for n in range(3):
        (tmp_path / ("copy%d.png" % n)).write_bytes(tum.read_bytes())
    copies = [tmp_path / ("copy%d.png" % n) for n in range(3)]
    for threads in (1, 4):
        batch = run(tool, "convert", near, tum, *copies, *PRIMESENSE, "--threads", threads, "-o", tmp_path / "out")
        assert batch.returncode == 0
        assert batch.stderr.splitlines() == [expected + " (and so do 3 more frames)"]
    quiet = run(tool, "convert", near, *F200, "-o", tmp_path / "near.ply")
    assert quiet.returncode == 0 and quiet.stderr == ""


def test_window_shares_are_of_all_pixels_and_half_outside_is_not_most(tool, tmp_path):
    # most: 3 zero, 2 below, 3 inside, 4 above (both ends of the window inside);
    # half: 4 outside, 4 inside.
    most = np.array([[0, 0, 0, 150, 199, 200], [1500, 700, 1501, 3000, 3000, 65535]], dtype=np.uint16)
    half = np.array([[0, 0, 150, 199, 200, 1500], [700, 1400, 3000, 65535, 0, 0]], dtype=np.uint16)
    write_frame(tmp_path / "half.png", half)
    write_frame(tmp_path / "most.png", most)
    result = run(tool, "convert", tmp_path / "half.png", tmp_path / "most.png", "--fx", 50, "--cx", 2.5, "--fy", 50,
                 "--cy", 0.5, "-o", tmp_path / "out")
    assert result.returncode == 0
    assert result.stderr.splitlines() == [
        "depthcloud: warning: %s: most of its non-zero samples lie outside the depth window 200..1500 and make no"
        " points: of its 12 pixels 16.7%% are below 200, 33.3%% above 1500 (the non-zero samples' median is 1500),"
        " 25.0%% inside and 25.0%% zero. The window is fixed, in the samples' unit: convert frames of another unit"
        " (0.1 mm, 1/5000 m) to millimetres first" % (tmp_path / "most.png")]
