"""depthcloud fuse: posed frames merged into one world-frame cloud, bit for
bit against the formula (conversion, the pose composed with the extrinsics in
double and rounded once, invalid points left out, voxel centroids summed in
double), the same bytes for any thread count, and, on the real sequence, the
views overlapping once posed and matching Open3D's pipeline."""
import math
import os
import pathlib

import numpy as np
import pytest
from open3d_pipeline import open3d_merged

from conftest import (ROOT, bits, read_coloured, read_pcd, read_ply, reference_align, reference_cloud,
                      reference_colours, run, valid_mask, write_camera, write_colour, write_extrinsics, write_frame)

K = (50.5, 3.7, 49.25, 2.2)
W, H = 9, 7


def rotation(rng):
    q = rng.normal(size=4)
    a, b, c, d = q / np.linalg.norm(q)
    return np.array([[a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)],
                     [2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)],
                     [2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d]])


def write_pose(path, r, t):
    rows = [list(r[i]) + [t[i]] for i in range(3)] + [[0, 0, 0, 1]]
    path.write_text("".join(" ".join(repr(float(v)) for v in row) + "\n" for row in rows))


def compose(ra, ta, rb, tb):
    """a after b in double, summed in the command's order."""
    r = [[sum_in_order(ra[i][k] * rb[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    t = [sum_in_order([ta[i]] + [ra[i][k] * tb[k] for k in range(3)]) for i in range(3)]
    return np.array(r), np.array(t)


def sum_in_order(values):
    s = 0.0
    for v in values:
        s += v
    return s


def make_sequence(folder, frames=3, seed=7):
    """Frames with some invalid samples, their colour images and poses in metres."""
    rng = np.random.default_rng(seed)
    seq = []
    for n in range(frames):
        depth = rng.integers(150, 1600, size=(H, W)).astype(np.uint16)
        depth[0, :3] = 0
        colour = rng.integers(0, 256, size=(H, W, 3)).astype(np.uint8)
        r, t = rotation(rng), rng.uniform(-0.4, 0.4, size=3)
        write_frame(folder / ("f%02d.depth.png" % n), depth)
        write_colour(folder / ("f%02d.color.png" % n), colour)
        write_pose(folder / ("f%02d.pose.txt" % n), r, t)
        seq.append((depth, colour, r, t))
    return seq


def reference_fused(seq, extrinsics=None, colour=False):
    """Per frame: the formula's cloud, its colours, moved by P (E p) rounded
    to float once; valid points only, in frame then pixel order."""
    points, colours = [], []
    for depth, image, r, t in seq:
        cloud = reference_cloud(depth, *K)
        valid = valid_mask(depth)
        rw, tw = r, t * 1000.0
        in_colour = cloud
        if extrinsics is not None:
            re, te = extrinsics
            in_colour = reference_align(cloud, re, te)
            rw, tw = compose(r, t * 1000.0, re, te)
        if colour:
            rgb, _ = reference_colours(in_colour, valid, image, *K)
            colours.append(rgb.reshape(H, W, 3)[valid])
        world = reference_align(cloud, np.float32(rw), np.float32(tw))
        points.append(world[valid])
    return np.concatenate(points), (np.concatenate(colours) if colour else None)


def reference_voxels(frames, size):
    """One centroid per cube floor(p / size), in order of first occupation:
    each frame's (points, colours) summed in double in pixel order, the
    frames' sums then added in frame order."""
    voxels = {}
    for points, colours in frames:
        partial = {}
        for n, p in enumerate(points):
            key = tuple(math.floor(float(v) / size) for v in p)
            v = partial.setdefault(key, [0.0, 0.0, 0.0, 0, [0, 0, 0]])
            for a in range(3):
                v[a] += float(p[a])
                v[4][a] += int(colours[n][a])
            v[3] += 1
        for key, part in partial.items():
            v = voxels.setdefault(key, [0.0, 0.0, 0.0, 0, [0, 0, 0]])
            for a in range(3):
                v[a] += part[a]
                v[4][a] += part[4][a]
            v[3] += part[3]
    out = np.array([[v[a] / v[3] for a in range(3)] for v in voxels.values()], dtype=np.float64).astype(np.float32)
    rgb = np.array([[(v[4][a] + v[3] // 2) // v[3] for a in range(3)] for v in voxels.values()], dtype=np.uint8)
    return out, rgb


def fuse(tool, tmp_path, out, *extra):
    camera = write_camera(tmp_path / "camera.yml", *K, W, H)
    result = run(tool, "fuse", tmp_path / "seq", "--intrinsics", camera, "--pose-scale", 1000, "-o", out, *extra)
    assert result.returncode == 0, result.stderr
    return result


@pytest.fixture
def seq(tmp_path):
    (tmp_path / "seq").mkdir()
    return make_sequence(tmp_path / "seq")


EXTRINSICS = (rotation(np.random.default_rng(3)), np.array([25.0, -3.5, 1.25]))


@pytest.mark.parametrize("name,extrinsics,extra", [
    ("cloud.ply", False, []),
    ("cloud.pcd", True, []),
    ("cloud.ply", True, ["--ascii"]),
])
def test_fused_cloud_equals_the_formula_for_any_thread_count(tool, tmp_path, seq, name, extrinsics, extra):
    if extrinsics:
        extra = extra + ["--extrinsics", write_extrinsics(tmp_path / "ext.yml", *EXTRINSICS)]
    outputs = []
    for threads in (1, 2, 5):
        out = tmp_path / ("%d-%s" % (threads, name))
        result = fuse(tool, tmp_path, out, "--threads", threads, *extra)
        outputs.append(out.read_bytes())
    assert outputs[0] == outputs[1] == outputs[2]
    expected, _ = reference_fused(seq, EXTRINSICS if extrinsics else None)
    if name.endswith(".pcd"):
        header, grid = read_pcd(out)
        assert (int(header["WIDTH"]), int(header["HEIGHT"])) == (len(expected), 1)
        got = grid.reshape(-1, 3)
    else:
        got = read_ply(out)[1]
    assert np.array_equal(bits(got), bits(expected))
    summary = result.stdout.strip()
    valid = sum(int(valid_mask(d).sum()) for d, _, _, _ in seq)
    assert "3 of 3 frames merged, %d valid points in, %d points out" % (valid, valid) in summary, summary
    lo, hi = expected.min(axis=0), expected.max(axis=0)
    assert "bounds x %.1f..%.1f y %.1f..%.1f z %.1f..%.1f mm" % (lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]) in summary


@pytest.mark.parametrize("name", ["voxels.ply", "voxels.pcd"])
def test_voxels_and_colours_equal_the_definition(tool, tmp_path, seq, name):
    ext = write_extrinsics(tmp_path / "ext.yml", *EXTRINSICS)
    points, colours = reference_fused(seq, EXTRINSICS, colour=True)
    out = tmp_path / ("all-" + name)
    fuse(tool, tmp_path, out, "--extrinsics", ext, "--color", tmp_path / "seq")
    _, xyz, rgb = read_coloured(out)
    assert np.array_equal(bits(xyz), bits(points)) and np.array_equal(rgb, colours)
    size = 250.0
    ends = np.cumsum([int(valid_mask(d).sum()) for d, _, _, _ in seq])[:-1]
    expected, expected_rgb = reference_voxels(zip(np.split(points, ends), np.split(colours, ends)), size)
    assert len(expected) < len(points) / 2  # the edge merges points: a real test of the sums
    for threads in (1, 4):
        out = tmp_path / ("%d-%s" % (threads, name))
        result = fuse(tool, tmp_path, out, "--extrinsics", ext, "--color", tmp_path / "seq", "--voxel", size,
                      "--threads", threads)
        _, xyz, rgb = read_coloured(out)
        assert np.array_equal(bits(xyz), bits(expected)) and np.array_equal(rgb, expected_rgb)
        assert "%d points out" % len(expected) in result.stdout


def test_a_frame_without_a_usable_pose_is_left_out(tool, tmp_path, seq):
    (tmp_path / "seq/f01.pose.txt").unlink()
    (tmp_path / "seq/f02.pose.txt").write_text("1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 2\n")
    camera = write_camera(tmp_path / "camera.yml", *K, W, H)
    out = tmp_path / "cloud.ply"
    result = run(tool, "fuse", tmp_path / "seq", "--intrinsics", camera, "--pose-scale", 1000, "-o", out)
    assert result.returncode == 1
    assert sorted(result.stderr.splitlines()) == [
        "depthcloud: %s: no pose: %s does not exist" % (tmp_path / "seq/f01.depth.png", tmp_path / "seq/f01.pose.txt"),
        "depthcloud: %s: the last row is not 0 0 0 1" % (tmp_path / "seq/f02.pose.txt")]
    expected, _ = reference_fused(seq[:1])
    assert np.array_equal(bits(read_ply(out)[1]), bits(expected))
    assert "1 of 3 frames merged" in result.stdout


def test_poses_from_another_folder_pair_by_stem(tool, tmp_path, seq):
    poses = tmp_path / "poses"
    poses.mkdir()
    for n in range(3):
        (tmp_path / "seq" / ("f%02d.pose.txt" % n)).rename(poses / ("f%02d.pose.txt" % n))
    out = tmp_path / "cloud.ply"
    fuse(tool, tmp_path, out, "--poses", poses)
    assert np.array_equal(bits(read_ply(out)[1]), bits(reference_fused(seq)[0]))


# The real sequence: eight views of a shelf bin with camera-to-world poses in metres.
REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real")) / "rgbd-sequence"
F200 = (615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062)
real = pytest.mark.skipif(not (REAL / "frame-000015.pose.txt").is_file(), reason="no real sequence at %s" % REAL)


def fuse_real(tool, out, frames, *extra):
    args = ["fuse", *frames, "--fx", F200[0], "--cx", F200[1], "--fy", F200[2], "--cy", F200[3], "-o", out, *extra]
    result = run(tool, *args)
    assert result.returncode == 0, result.stderr
    return read_ply(out)[1] if str(out).endswith(".ply") else read_coloured(out)[1]


def median_distance(o3d, a, b):
    pa, pb = (o3d.geometry.PointCloud(o3d.utility.Vector3dVector(p.astype(np.float64))) for p in (a, b))
    return float(np.median(np.asarray(pa.compute_point_cloud_distance(pb))))


@real
def test_real_views_overlap_once_posed(tool, tmp_path):
    o3d = pytest.importorskip("open3d")
    first, last = REAL / "frame-000015.depth.png", REAL / "frame-000029.depth.png"
    identity = tmp_path / "identity"
    identity.mkdir()
    for f in (first, last):
        (identity / (f.name.replace(".depth.png", ".pose.txt"))).write_text("1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n")
    posed = [fuse_real(tool, tmp_path / ("%s.ply" % f.name), [f], "--pose-scale", 1000) for f in (first, last)]
    unposed = [fuse_real(tool, tmp_path / ("u%s.ply" % f.name), [f], "--poses", identity) for f in (first, last)]
    with_poses = median_distance(o3d, posed[1], posed[0])
    without = median_distance(o3d, unposed[1], unposed[0])
    figures = "median distance last to first view: %.2f mm posed, %.2f mm without poses" % (with_poses, without)
    print(figures)
    assert with_poses <= 2.0 and with_poses * 5 <= without, figures
    # Both together in one run are the two single-view clouds, in order.
    both = fuse_real(tool, tmp_path / "both.ply", [first, last], "--pose-scale", 1000)
    assert np.array_equal(bits(both), bits(np.concatenate(posed)))


@real
def test_real_voxels_match_open3d_pipeline(tool, tmp_path):
    o3d = pytest.importorskip("open3d")
    size = 5.0
    frames = sorted(REAL.glob("frame-*.depth.png"))
    ours = fuse_real(tool, tmp_path / "ours.pcd", [REAL], "--pose-scale", 1000, "--voxel", size,
                     "--color", REAL)
    # Open3D: per-frame clouds, transform, concatenate, voxel_down_sample.
    merged = open3d_merged(o3d, frames, *F200)
    # Open3D anchors its grid at the minimum bound less half an edge; one extra
    # point below everything puts that anchor on a multiple of the edge, so
    # both grids coincide, and its own voxel is dropped afterwards.
    lo = np.asarray(merged.points).min(axis=0)
    anchor = (np.floor(lo / size) - 1) * size + size / 2
    merged.points.append(anchor)
    theirs = np.asarray(merged.voxel_down_sample(size).points)
    theirs = theirs[np.any(np.abs(theirs - anchor) > 1e-9, axis=1)]
    ab = median_distance(o3d, ours, theirs)
    ba = median_distance(o3d, theirs.astype(np.float32), ours)
    pa = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(ours.astype(np.float64)))
    worst = float(np.max(np.asarray(pa.compute_point_cloud_distance(
        o3d.geometry.PointCloud(o3d.utility.Vector3dVector(theirs))))))
    figures = "voxels: %d ours, %d Open3D; median distance %.4f / %.4f mm, largest %.4f mm" % (
        len(ours), len(theirs), ab, ba, worst)
    print(figures)
    assert abs(len(ours) - len(theirs)) <= 0.002 * len(theirs), figures
    assert ab < 0.01 and ba < 0.01, figures


def quaternion_rotation(x, y, z, w):
    """R from q/|q|, in the command's order of operations."""
    s = 2.0 / (x * x + y * y + z * z + w * w)
    return np.array([[1.0 - s * (y * y + z * z), s * (x * y - z * w), s * (x * z + y * w)],
                     [s * (x * y + z * w), 1.0 - s * (x * x + z * z), s * (y * z - x * w)],
                     [s * (x * z - y * w), s * (y * z + x * w), 1.0 - s * (x * x + y * y)]])


def test_trajectory_poses_by_nearest_timestamp(tool, tmp_path):
    rng = np.random.default_rng(11)
    (tmp_path / "seq").mkdir()
    times = ["1305031102.175304", "1305031102.275304", "1305031102.375304"]
    seq, lines = [], ["# timestamp tx ty tz qx qy qz qw", ""]
    for n, stamp in enumerate(times):
        depth = rng.integers(150, 1600, size=(H, W)).astype(np.uint16)
        write_frame(tmp_path / "seq" / (stamp + ".png"), depth)
        q = rng.normal(size=4)
        q *= (1.0 + 4e-4) / np.linalg.norm(q)  # not quite unit: normalized by the command
        t = rng.uniform(-0.4, 0.4, size=3)
        # The pose 9 ms after the frame, and decoys further away.
        lines.append("%.6f %r %r %r %r %r %r %r  # pose %d" % (float(stamp) + 0.009, *t, *q, n))
        lines.append("%.6f 9 9 9 0 0 0 1" % (float(stamp) + 0.0195 + 0.002))
        if n < 2:
            seq.append((depth, None, quaternion_rotation(*q), t))
    # The last frame is 0.0215 s from its nearest pose: left out.
    lines[-2] = lines[-2].replace("%.6f" % (float(times[2]) + 0.009), "%.6f" % (float(times[2]) - 0.0215), 1)
    trajectory = tmp_path / "trajectory.txt"
    trajectory.write_text("\n".join(lines) + "\n")
    camera = write_camera(tmp_path / "camera.yml", *K, W, H)
    out = tmp_path / "cloud.ply"
    result = run(tool, "fuse", tmp_path / "seq", "--intrinsics", camera, "--trajectory", trajectory,
                 "--pose-scale", 1000, "-o", out)
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        "depthcloud: %s: %s: no pose within 0.02 s of 1305031102.375304 in the trajectory (the nearest is 0.0215 s"
        " away)" % (tmp_path / "seq" / (times[2] + ".png"), trajectory)]
    assert np.array_equal(bits(read_ply(out)[1]), bits(reference_fused(seq)[0]))


@pytest.mark.parametrize("content,reason", [
    ("1 0 0 0 0 0 0\n", "line 1: 7 numbers, 8 needed"),
    ("# fine\n1 0 0 0 0 0 0 1\n2 0 0 0 0 0.2 0 1\n", "line 3: the quaternion is not of unit length"),
    ("1 0 0 nan 0 0 0 1\n", "line 1: value 4 is not finite"),
    ("1 0 0 0 0 0 0 1\n1 1 0 0 0 0 0 1\n", "two poses share the timestamp"),
    ("# nothing\n", "no pose in the trajectory"),
])
def test_bad_trajectory_is_refused_before_any_frame(tool, tmp_path, content, reason):
    (tmp_path / "seq").mkdir()
    write_frame(tmp_path / "seq/1.png", np.full((H, W), 700, dtype=np.uint16))
    trajectory = tmp_path / "t.txt"
    trajectory.write_text(content)
    camera = write_camera(tmp_path / "camera.yml", *K, W, H)
    result = run(tool, "fuse", tmp_path / "seq", "--intrinsics", camera, "--trajectory", trajectory, "-o",
                 tmp_path / "out.ply")
    lines = result.stderr.splitlines()
    assert result.returncode == 1 and len(lines) == 1, result.stderr
    assert lines[0].startswith("depthcloud: %s: %s" % (trajectory, reason)), lines[0]
    assert not (tmp_path / "out.ply").exists()


@pytest.mark.parametrize("x,held", [(-1048576.0, True), (1048575.5, True), (1048576.0, False), (-1048576.5, False)])
def test_cubes_reach_two_to_the_twenty_from_the_origin_each_way(tool, tmp_path, x, held):
    """Cube indexes lie in -2^20..2^20-1 on each axis: a frame with a point
    past them is left out with its line, the other frames still merged."""
    frames = []
    for name, tx in (("far", x), ("near", 0.0)):
        frames.append(write_frame(tmp_path / ("%s.png" % name), np.full((1, 1), 1000, dtype=np.uint16)))
        # The pixel on the optical axis is (0, 0, 1000); the pose moves it to x = tx.
        (tmp_path / ("%s.pose.txt" % name)).write_text("1 0 0 %r\n0 1 0 0\n0 0 1 0\n0 0 0 1\n" % tx)
    out = tmp_path / "cubes.ply"
    result = run(tool, "fuse", *frames, "--fx", 1, "--cx", 0, "--fy", 1, "--cy", 0, "--voxel", 1, "-o", out)
    if held:
        assert result.returncode == 0 and result.stderr == "", result.stderr
        assert "2 of 2 frames merged" in result.stdout
        assert np.array_equal(read_ply(out)[1], np.array([[x, 0, 1000], [0, 0, 1000]], dtype=np.float32))
    else:
        assert result.returncode == 1
        assert result.stderr == ("depthcloud: %s: a point lies too far from the origin, in cubes of --voxel, to be"
                                 " merged (a cube index outside -2^20..2^20-1)\n" % frames[0])
        assert "1 of 2 frames merged" in result.stdout
        assert np.array_equal(read_ply(out)[1], np.array([[0, 0, 1000]], dtype=np.float32))
