"""voxel_downsample and fuse: the bits of `depthcloud fuse` (its output file read back) for frames as arrays and
as paths, on one thread and on four, with and without cubes, extrinsics and colours; the cube rule against a
plain reference and against Open3D; and the refusals."""

import math
import os
import pathlib
import subprocess
import sys
import threading

import numpy as np
import pytest

import depthcloud
from conftest import REPO

sys.path.insert(0, str(REPO / "scripts"))
sys.path.insert(0, str(REPO / "tests"))
import cloud_reader  # noqa: E402
import depth_images  # noqa: E402

REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", REPO.parent / "shared" / "data" / "real")) / "rgbd-sequence"
real = pytest.mark.skipif(not (REAL / "frame-000015.pose.txt").is_file(), reason="no real sequence at %s" % REAL)
F200 = depthcloud.Camera(fx=615.1951904296875, cx=298.44268798828125, fy=615.19525146484375, cy=247.51919555664062)
K = depthcloud.Camera(fx=50.5, cx=3.7, fy=49.25, cy=2.2, width=9, height=7)
W, H = 9, 7


def run_fuse(command, out, *args):
    """`depthcloud fuse ARGS -o OUT`, its cloud read back: (points, colours or None)."""
    result = subprocess.run([command, "fuse", *map(str, args), "-o", str(out), "--quiet"], capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    cloud = cloud_reader.read_cloud(out)
    return cloud.points, cloud.rgb


def assert_same_cloud(expected, cloud):
    points, rgb = expected
    assert cloud.points.dtype == np.float32 and cloud.points.shape == points.shape, (cloud.points.shape, points.shape)
    assert np.array_equal(cloud.points.view(np.uint32), points.view(np.uint32))
    if rgb is None:
        assert cloud.colors is None
    else:
        assert cloud.colors.dtype == np.uint8 and np.array_equal(cloud.colors, rgb)


def rotation(rng):
    """A random rotation: the orthonormal factor of a random matrix, turned to determinant +1."""
    q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else -q


def matrix(r, t):
    m = np.eye(4)
    m[:3, :3], m[:3, 3] = r, t
    return m


def text_of(m):
    return "".join(" ".join(repr(float(v)) for v in row) + "\n" for row in m)


class Sequence:
    """Frames with invalid samples, RGB colour images and poses in metres, in memory and in `folder`."""

    def __init__(self, folder, frames=4, seed=7):
        rng = np.random.default_rng(seed)
        folder.mkdir()
        self.folder = folder
        self.depth, self.colours, self.poses, self.depth_files, self.colour_files = [], [], [], [], []
        for n in range(frames):
            depth = rng.integers(150, 1600, size=(H, W)).astype(np.uint16)
            depth[0, :3] = 0
            colour = rng.integers(0, 256, size=(H, W, 3)).astype(np.uint8)
            pose = matrix(rotation(rng), rng.uniform(-0.4, 0.4, size=3))
            stem = folder / ("f%02d" % n)
            self.depth_files.append(pathlib.Path(str(stem) + ".depth.png"))
            self.colour_files.append(pathlib.Path(str(stem) + ".color.png"))
            self.depth_files[-1].write_bytes(depth_images.png(W, H, depth.astype(">u2").tobytes()))
            self.colour_files[-1].write_bytes(depth_images.png(W, H, colour.tobytes(), bit_depth=8, colour_type=2))
            pathlib.Path(str(stem) + ".pose.txt").write_text(text_of(pose))
            self.depth.append(depth)
            self.colours.append(colour)
            self.poses.append(pose)
        self.camera_file = folder.parent / "camera.yml"
        self.camera_file.write_text(
            "%%YAML:1.0\n---\nimage_width: %d\nimage_height: %d\ncamera_matrix: !!opencv-matrix\n   rows: 3\n"
            "   cols: 3\n   dt: d\n   data: [ %r, 0., %r, 0., %r, %r, 0., 0., 1. ]\n"
            % (W, H, K.fx, K.cx, K.fy, K.cy))


# Depth to colour camera: a small turn and a shift, so that most points still land in the colour image.
EXTRINSICS = matrix([[math.cos(0.02), -math.sin(0.02), 0.0], [math.sin(0.02), math.cos(0.02), 0.0], [0.0, 0.0, 1.0]],
                    [25.0, -3.5, 1.25])


def write_extrinsics(path, m):
    values = lambda vs: ", ".join(repr(float(v)) for v in np.ravel(vs))  # noqa: E731
    path.write_text("%%YAML:1.0\n---\nR: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ %s ]\n"
                    "T: !!opencv-matrix\n   rows: 3\n   cols: 1\n   dt: d\n   data: [ %s ]\n"
                    % (values(m[:3, :3]), values(m[:3, 3])))
    return path


@pytest.fixture(scope="module")
def seq(tmp_path_factory):
    return Sequence(tmp_path_factory.mktemp("fuse") / "seq")


# (voxel edge, extrinsics, colours, uncolored): each run of the command against the module's fuse on frames as
# arrays and as paths (colours likewise), on one thread and on four.
CASES = [
    (None, False, False, "keep"),
    (None, True, True, "keep"),
    (None, True, True, "drop"),
    (5.0, False, False, "keep"),
    (37.5, True, True, "keep"),
    (37.5, True, True, "drop"),
    (0.3, False, True, "keep"),  # nearly a cube per point
]


@pytest.mark.parametrize("voxel,extrinsics,colour,uncolored", CASES)
def test_fuse_gives_the_commands_bits(command, seq, tmp_path, voxel, extrinsics, colour, uncolored):
    args = [seq.folder, "--intrinsics", seq.camera_file, "--pose-scale", 1000]
    keywords = {"uncolored": uncolored}
    if voxel is not None:
        args += ["--voxel", voxel]
        keywords["voxel"] = voxel
    if extrinsics:
        args += ["--extrinsics", write_extrinsics(tmp_path / "ext.yml", EXTRINSICS)]
        keywords["extrinsics"] = EXTRINSICS
    if colour:
        args += ["--color", seq.folder, "--uncolored", uncolored]
    suffix = ".pcd" if voxel else ".ply"
    expected = run_fuse(command, tmp_path / ("fused" + suffix), *args)
    assert len(expected[0]) > 0
    for as_paths in (False, True):
        frames = seq.depth_files if as_paths else seq.depth
        colours = (seq.colour_files if as_paths else seq.colours) if colour else None
        for threads in (1, 4):
            cloud = depthcloud.fuse(frames, seq.poses, K, colors=colours, pose_scale=1000, threads=threads,
                                    **keywords)
            assert_same_cloud(expected, cloud)


def test_fuse_takes_pose_objects_and_mixed_frames(command, seq, tmp_path):
    class Pose:  # anything with .matrix stands for depthcloud.Pose
        def __init__(self, m):
            self.matrix = m

    poses = [Pose(m) for m in seq.poses]
    frames = [seq.depth[0], str(seq.depth_files[1]), seq.depth_files[2], seq.depth[3]]
    expected = run_fuse(command, tmp_path / "fused.ply", seq.folder, "--intrinsics", seq.camera_file,
                        "--pose-scale", 1000)
    assert_same_cloud(expected, depthcloud.fuse(frames, poses, K, pose_scale=1000))
    # Poses already in millimetres: the translation multiplied in double, as the command does.
    scaled = [matrix(m[:3, :3], m[:3, 3] * 1000.0) for m in seq.poses]
    assert_same_cloud(expected, depthcloud.fuse(seq.depth, scaled, K, threads=2))


def test_fuse_from_python_threads_at_once(seq):
    expected = depthcloud.fuse(seq.depth, seq.poses, K, voxel=20.0, colors=seq.colours, pose_scale=1000)
    results = [None] * 4

    def work(k):
        results[k] = depthcloud.fuse(seq.depth, seq.poses, K, voxel=20.0, colors=seq.colours, pose_scale=1000,
                                     threads=2)

    workers = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    for cloud in results:
        assert_same_cloud((expected.points, expected.colors), cloud)


def read_real_depth(path):
    """The real frames through Open3D's decoder, independent of the command's."""
    o3d = pytest.importorskip("open3d")
    return np.ascontiguousarray(np.asarray(o3d.io.read_image(str(path))), dtype=np.uint16)


@real
@pytest.mark.parametrize("voxel,colour", [(None, False), (5.0, True)])
def test_fuse_real_sequence_gives_the_commands_bits(command, tmp_path, voxel, colour):
    depth_files = sorted(REAL.glob("frame-*.depth.png"))
    poses = [np.loadtxt(str(f).replace(".depth.png", ".pose.txt")) for f in depth_files]
    args = [REAL, "--fx", F200.fx, "--cx", F200.cx, "--fy", F200.fy, "--cy", F200.cy, "--pose-scale", 1000]
    keywords = {"pose_scale": 1000}
    if voxel:
        args += ["--voxel", voxel]
        keywords["voxel"] = voxel
    if colour:
        args += ["--color", REAL]
        keywords["colors"] = [str(f).replace(".depth.png", ".color.png") for f in depth_files]
    expected = run_fuse(command, tmp_path / "real.ply", *args)
    frames = [read_real_depth(f) for f in depth_files] if not colour else depth_files
    for threads in (1, 4):
        assert_same_cloud(expected, depthcloud.fuse(frames, poses, F200, threads=threads, **keywords))


def reference_voxels(points, colours, size):
    """One centroid per cube floor(p / size) in order of first occupation, summed in double in the order given,
    (0, 0, 0) left out; mean colours rounded half up."""
    cubes = {}
    for n, p in enumerate(points):
        if p[0] == 0 and p[1] == 0 and p[2] == 0:
            continue
        key = tuple(math.floor(float(v) / size) for v in p)
        v = cubes.setdefault(key, [0.0, 0.0, 0.0, 0, [0, 0, 0]])
        for a in range(3):
            v[a] += float(p[a])
            if colours is not None:
                v[4][a] += int(colours[n][a])
        v[3] += 1
    out = np.array([[v[a] / v[3] for a in range(3)] for v in cubes.values()], dtype=np.float64)
    rgb = np.array([[(v[4][a] + v[3] // 2) // v[3] for a in range(3)] for v in cubes.values()], dtype=np.uint8)
    return out.astype(np.float32).reshape(-1, 3), (None if colours is None else rgb.reshape(-1, 3))


def unusual_cloud(n, seed):
    """Coordinates spanning cube edges, negative and positive, with invalid (0, 0, 0) and signed-zero points."""
    rng = np.random.default_rng(seed)
    points = rng.uniform(-300.0, 300.0, size=(n, 3)).astype(np.float32)
    points[rng.random(n) < 0.1] = 0.0
    points[rng.random(n) < 0.05] = -0.0
    points[rng.random(n) < 0.05, 1] = 0.0  # valid, on a cube face
    points[::17] = np.round(points[::17] / 7.5) * 7.5  # on a grid line of the 7.5 mm cubes
    return points, rng.integers(0, 256, size=(n, 3)).astype(np.uint8)


@pytest.mark.parametrize("size", [7.5, 0.001, 1e3, 1.0 / 3.0])
def test_voxel_downsample_equals_the_definition(size):
    points, colours = unusual_cloud(3000, 11)
    expected, expected_rgb = reference_voxels(points, colours, size)
    cloud = depthcloud.voxel_downsample(points, size, colours)
    assert_same_cloud((expected, expected_rgb), cloud)
    # An organized cloud is taken row by row; without colours, the same centroids.
    organized = depthcloud.voxel_downsample(points.reshape(60, 50, 3), size)
    assert_same_cloud((expected, None), organized)


def test_voxel_downsample_of_a_frame_equals_fuse_voxel(command, tmp_path):
    rng = np.random.default_rng(5)
    r, c = np.mgrid[0:48, 0:64]
    depth = (700 + 3 * c + 2 * r + rng.integers(0, 9, size=r.shape)).astype(np.uint16)
    depth[rng.random(depth.shape) < 0.2] = 0
    (tmp_path / "one").mkdir()
    (tmp_path / "one" / "a.depth.png").write_bytes(depth_images.png(64, 48, depth.astype(">u2").tobytes()))
    (tmp_path / "one" / "a.pose.txt").write_text(text_of(np.eye(4)))
    camera = ["--fx", 61.5, "--cx", 31.2, "--fy", 60.75, "--cy", 23.9]
    points, _ = run_fuse(command, tmp_path / "points.ply", tmp_path / "one", *camera)
    for size in (2.5, 10.0):
        expected = run_fuse(command, tmp_path / "cubes.ply", tmp_path / "one", *camera, "--voxel", size)
        assert_same_cloud(expected, depthcloud.voxel_downsample(points, size))
        # Invalid points, (0, 0, 0) as depth_to_points gives them, change nothing.
        holes = np.insert(points, np.arange(0, len(points), 7), 0.0, axis=0)
        assert_same_cloud(expected, depthcloud.voxel_downsample(holes, size))


def open3d_voxels(o3d, points, colours, size):
    """Open3D's voxel_down_sample on the grid anchored at the origin: Open3D anchors its grid at the cloud's
    minimum less half an edge, so one extra point below everything puts that anchor on a multiple of the edge,
    and its own voxel is dropped afterwards."""
    pcd = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(points.astype(np.float64)))
    pcd.colors = o3d.utility.Vector3dVector(colours.astype(np.float64) / 255.0)
    anchor = (np.floor(points.min(axis=0) / size) - 1) * size + size / 2
    pcd.points.append(anchor)
    pcd.colors.append([0.0, 0.0, 0.0])
    down = pcd.voxel_down_sample(size)
    theirs, rgb = np.asarray(down.points), np.asarray(down.colors) * 255.0
    keep = np.any(np.abs(theirs - anchor) > 1e-9, axis=1)
    return theirs[keep], rgb[keep]


def frame_cloud(seed):
    """A real frame's valid points when the shared data is there, else a synthetic surface."""
    path = REAL / "frame-000019.depth.png"
    if path.is_file():
        depth = read_real_depth(path)
        camera = F200
    else:
        r, c = np.mgrid[0:120, 0:160]
        depth = (800 + 2 * c + r).astype(np.uint16)
        camera = depthcloud.Camera(fx=150.0, fy=150.0, cx=80.0, cy=60.0)
    cloud = depthcloud.fuse([depth], [np.eye(4)], camera).points
    return cloud, np.random.default_rng(seed).integers(0, 256, size=cloud.shape).astype(np.uint8)


@pytest.mark.parametrize("size", [5.0, 12.5])
def test_voxel_downsample_matches_open3d(size):
    o3d = pytest.importorskip("open3d")
    points, colours = frame_cloud(2)
    ours = depthcloud.voxel_downsample(points, size, colours)
    theirs, their_rgb = open3d_voxels(o3d, points, colours, size)
    # The same cubes, by the cube each centroid lies in, up to points within rounding of a face.
    ours_keys = {tuple(k): n for n, k in enumerate(np.floor(ours.points / size).astype(np.int64))}
    their_keys = {tuple(k): n for n, k in enumerate(np.floor(theirs / size).astype(np.int64))}
    common = sorted(set(ours_keys) & set(their_keys))
    figures = "%d cubes ours, %d Open3D's, %d in common" % (len(ours_keys), len(their_keys), len(common))
    assert len(common) >= 0.998 * max(len(ours_keys), len(their_keys)), figures
    a = ours.points[[ours_keys[k] for k in common]].astype(np.float64)
    b = theirs[[their_keys[k] for k in common]]
    close = np.all(np.abs(a - b) <= 1e-4 * np.maximum(1.0, np.abs(b)), axis=1)
    assert close.mean() >= 0.998, figures
    # Colours: ours the mean rounded half up, Open3D's the mean itself.
    ca = ours.colors[[ours_keys[k] for k in common]][close].astype(np.float64)
    cb = their_rgb[[their_keys[k] for k in common]][close]
    assert np.all(np.abs(ca - cb) <= 0.5 + 1e-6), figures


def test_voxel_downsample_refusals():
    points = np.ones((4, 3), np.float32)
    cases = [
        (dict(points=points.astype(np.float64), size=1.0), TypeError, "float32"),
        (dict(points=[[1.0, 2.0, 3.0]], size=1.0), TypeError, "numpy array"),
        (dict(points=np.ones((4, 2), np.float32), size=1.0), ValueError, "shape"),
        (dict(points=np.ones((3, 4, 3), np.float32)[:, ::2], size=1.0), ValueError, "ascontiguousarray"),
        (dict(points=points, size=0.0), ValueError, "positive"),
        (dict(points=points, size=-2.0), ValueError, "positive"),
        (dict(points=points, size=math.nan), ValueError, "positive"),
        (dict(points=points, size=math.inf), ValueError, "positive"),
        (dict(points=points, size="5"), TypeError, "size"),
        (dict(points=points, size=True), TypeError, "size"),
        (dict(points=points, size=1.0, colors=np.ones((4, 3), np.float32)), TypeError, "uint8"),
        (dict(points=points, size=1.0, colors=np.ones((3, 3), np.uint8)), ValueError, "shape"),
        (dict(points=np.array([[1, math.nan, 1]], np.float32), size=1.0), ValueError, "too far"),
        (dict(points=np.array([[1, 1, math.inf]], np.float32), size=1.0), ValueError, "too far"),
        (dict(points=np.array([[2.0**20, 1, 1]], np.float32), size=1.0), ValueError, "too far"),
    ]
    for arguments, error, text in cases:
        with pytest.raises(error, match=text):
            depthcloud.voxel_downsample(**arguments)
    # The cube reach is [-2^20, 2^20) cubes on each axis, and a normal call still works after a refusal.
    edge = np.array([[-(2.0**20), 2.0**20 - 1, 0.5]], np.float32)
    assert_same_cloud((edge, None), depthcloud.voxel_downsample(edge, 1.0))
    assert depthcloud.voxel_downsample(np.zeros((5, 3), np.float32), 1.0).points.shape == (0, 3)


def test_fuse_refusals(seq, tmp_path):
    not_rotation = np.eye(4)
    not_rotation[0, 0] = 2.0
    last_row = np.eye(4)
    last_row[3, 0] = 1.0
    frames, poses = seq.depth[:2], seq.poses[:2]
    cases = [
        (dict(poses=poses[:1]), ValueError, "2 frames, 1 poses"),
        (dict(frames=[]), ValueError, "empty"),
        (dict(colors=seq.colours[:1]), ValueError, "2 frames, 1 images"),
        (dict(colors=[seq.colours[0], seq.colours[1][:, :, :2]]), ValueError, r"colors\[1\]"),
        (dict(color_camera=K), ValueError, "color_camera goes with colors"),
        (dict(poses=[poses[0], not_rotation]), ValueError, r"poses\[1\]: the upper-left 3x3"),
        (dict(poses=[poses[0], last_row]), ValueError, r"poses\[1\]: the last row is not 0 0 0 1"),
        (dict(poses=[poses[0], np.eye(3)]), ValueError, r"poses\[1\] must be a 4x4"),
        (dict(poses=[poses[0], "pose"]), TypeError, r"poses\[1\]"),
        (dict(extrinsics=not_rotation), ValueError, "extrinsics: the upper-left 3x3"),
        (dict(frames=[frames[0], frames[1].astype(np.int32)]), TypeError, r"frames\[1\].*int32"),
        (dict(frames=[frames[0], frames[1][:, ::2]]), ValueError, "ascontiguousarray"),
        (dict(frames=[frames[0], frames[1][:0]]), ValueError, "at least one pixel"),
        (dict(frames=frames[0]), TypeError, "sequence of frames"),
        (dict(frames=[frames[0], tmp_path / "missing.png"]), FileNotFoundError, "missing.png"),
        (dict(camera=(50.5, 3.7, 49.25, 2.2)), TypeError, "depthcloud.Camera"),
        (dict(voxel=0), ValueError, "voxel"),
        (dict(uncolored="none"), ValueError, "uncolored"),
        (dict(threads=0), ValueError, "threads"),
        (dict(threads=2.0), TypeError, "threads"),
        (dict(pose_scale=-1.0), ValueError, "pose_scale"),
    ]
    for change, error, text in cases:
        arguments = dict(frames=frames, poses=poses, camera=K)
        arguments.update(change)
        with pytest.raises(error, match=text):
            depthcloud.fuse(arguments.pop("frames"), arguments.pop("poses"), arguments.pop("camera"), **arguments)


def test_fuse_refuses_a_frame_with_the_commands_message(command, seq, tmp_path):
    folder = tmp_path / "bad"
    folder.mkdir()
    bad = folder / "f00.depth.png"
    bad.write_bytes(b"not an image at all")
    (folder / "f00.pose.txt").write_text(text_of(np.eye(4)))
    result = subprocess.run([command, "fuse", str(bad), "--fx", "50.5", "--cx", "3.7", "--fy", "49.25", "--cy", "2.2",
                             "-o", str(tmp_path / "x.ply")], capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    line = result.stderr.strip().splitlines()[0]
    with pytest.raises(ValueError) as refused:
        depthcloud.fuse([bad, seq.depth[0]], [np.eye(4)] * 2, depthcloud.Camera(fx=50.5, cx=3.7, fy=49.25, cy=2.2))
    assert str(refused.value) == line
    # A frame of another size than the camera's, and a colour image of another size than the frame.
    with pytest.raises(ValueError, match=r"frames\[0\]: wrong size .* the frame is 8x7"):
        depthcloud.fuse([seq.depth[0][:, :8].copy()], [np.eye(4)], K)
    with pytest.raises(ValueError, match=r"colors\[0\]: the image is 8x7 but the depth frame frames\[0\] is 9x7"):
        depthcloud.fuse([seq.depth[0]], [np.eye(4)], K, colors=[seq.colours[0][:, :8].copy()])
    # The command's warnings come as UserWarning, and the cloud is still made.
    far = depthcloud.Camera(fx=50.5, cx=1e4, fy=49.25, cy=2.2)
    with pytest.warns(UserWarning, match=r"depthcloud: warning: camera: the principal point \(10000, 2.2\) lies"):
        assert len(depthcloud.fuse([seq.depth[0]], [np.eye(4)], far).points) > 0


def quaternion(rng):
    q = rng.normal(size=4)
    return q / np.linalg.norm(q)


@pytest.fixture(scope="module")
def layouts(seq, tmp_path_factory):
    """The frames of `seq` laid out as the command pairs them: beside (seq.folder itself: STEM.depth.png,
    STEM.color.png, STEM.pose.txt), ScanNet's (depth/N.png, color/N.png, pose/N.txt) and TUM's (depth/T.png,
    rgb/T'.png 0.01 s later, groundtruth.txt of quaternions)."""
    root = tmp_path_factory.mktemp("layouts")
    rng = np.random.default_rng(11)
    for name in ("depth", "color", "pose", "tum/depth", "tum/rgb"):
        (root / name).mkdir(parents=True)
    lines = ["# timestamp tx ty tz qx qy qz qw"]
    for n, (depth, colour) in enumerate(zip(seq.depth_files, seq.colour_files)):
        (root / "depth" / ("%d.png" % n)).write_bytes(depth.read_bytes())
        (root / "color" / ("%d.png" % n)).write_bytes(colour.read_bytes())
        (root / "pose" / ("%d.txt" % n)).write_text(text_of(seq.poses[n]))
        stamp = 1305031102.0 + 0.033 * n
        (root / "tum/depth" / ("%.6f.png" % stamp)).write_bytes(depth.read_bytes())
        (root / "tum/rgb" / ("%.6f.png" % (stamp + 0.01))).write_bytes(colour.read_bytes())
        t = rng.uniform(-0.4, 0.4, size=3)
        lines.append(" ".join(repr(float(v)) for v in [stamp + 0.005, *t, *quaternion(rng)]))
    (root / "tum/groundtruth.txt").write_text("\n".join(lines) + "\n")
    return {"beside": seq.folder, "scannet": root, "tum": root / "tum"}


# (layout, fuse's frames/poses/colors inside it, the command's arguments for them, other options of both,
# output): frames given as the command takes them and paired by its own rules.
SEQUENCE_CASES = [
    ("beside", (".", None, None), ["."], {}, "ply"),
    ("beside", (".", None, "."), [".", "--color", "."], {"voxel": 5.0, "ascii": True}, "pcd"),
    ("beside", ([3, 0, 2], None, "."), [3, 0, 2, "--color", "."], {"uncolored": "drop"}, "pcd"),
    ("scannet", ("depth", "pose", "color"), ["depth", "--poses", "pose", "--color", "color"],
     {"uncolored": "drop", "voxel": 37.5}, "ply"),
    ("tum", ("depth", "groundtruth.txt", "rgb"), ["depth", "--trajectory", "groundtruth.txt", "--color", "rgb"],
     {"ascii": True}, "ply"),
]


@pytest.mark.parametrize("layout,given,arguments,options,format", SEQUENCE_CASES,
                         ids=["beside", "beside-colour-voxel-ascii", "file-list-drop", "scannet", "tum"])
def test_fuse_of_a_sequence_folder_gives_the_commands_file(command, seq, layouts, tmp_path, layout, given,
                                                           arguments, options, format):
    folder = layouts[layout]
    inside = lambda name: name if name is None else str(folder / name)  # noqa: E731
    pick = lambda item: str(seq.depth_files[item]) if isinstance(item, int) else inside(item)  # noqa: E731
    frames, poses, colours = given
    frames = [pick(f) for f in frames] if isinstance(frames, list) else inside(frames)
    flags = {"voxel": "--voxel", "uncolored": "--uncolored"}
    args = [pick(a) if isinstance(a, int) or not a.startswith("--") else a for a in arguments]
    for key, value in options.items():
        args += ["--ascii"] if key == "ascii" else [flags[key], value]
    expected = tmp_path / ("command." + format)
    read_back = run_fuse(command, expected, *args, "--intrinsics", seq.camera_file, "--pose-scale", 1000)
    keywords = dict(pose_scale=1000, colors=inside(colours), **{k: v for k, v in options.items() if k != "ascii"})
    cloud = depthcloud.fuse(frames, inside(poses), K, **keywords)
    assert_same_cloud(read_back, cloud)
    written = depthcloud.fuse(frames, inside(poses), K, output=tmp_path / ("fused." + format),
                              ascii=options.get("ascii", False), threads=3, **keywords)
    assert written == (str(tmp_path / ("fused." + format)), len(frames) if isinstance(frames, list) else 4,
                       len(cloud.points))
    assert pathlib.Path(written.path).read_bytes() == expected.read_bytes()
    # write_cloud of the arrays: the command's bytes for cubes; without, the same points but the header's
    # counts unpadded (the command pads them to rewrite the header once its frames are streamed).
    depthcloud.write_cloud(tmp_path / ("arrays." + format), cloud.points, cloud.colors,
                           ascii=options.get("ascii", False))
    header = b"end_header\n" if format == "ply" else b"DATA ascii\n" if options.get("ascii") else b"DATA binary\n"
    mine, theirs = [(p.read_bytes().split(header, 1)) for p in (tmp_path / ("arrays." + format), expected)]
    assert mine[1] == theirs[1]
    if "voxel" in options:
        assert mine[0] == theirs[0]
    else:
        assert mine[0].split() == theirs[0].split()


def test_fuse_of_a_sequence_refusals_and_warnings(command, seq, layouts, tmp_path):
    # Poses in metres against millimetre samples, no pose_scale: the command's warning, as UserWarning.
    with pytest.warns(UserWarning, match=r"^depthcloud: warning: .*give --pose-scale 1000"):
        depthcloud.fuse(seq.folder, None, K)
    # A frame without its pose: the command's own line (its --poses hint), and the other frames still written.
    scannet = layouts["scannet"]
    broken = tmp_path / "pose"
    broken.mkdir()
    for n in (0, 1, 3):
        (broken / ("%d.txt" % n)).write_text((scannet / "pose" / ("%d.txt" % n)).read_text())
    result = subprocess.run([command, "fuse", str(scannet / "depth"), "--poses", str(broken), "--intrinsics",
                             str(seq.camera_file), "--pose-scale", "1000", "-o", str(tmp_path / "command.ply")],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    for output in (None, tmp_path / "fused.ply"):
        with pytest.raises(ValueError) as refused:
            depthcloud.fuse(scannet / "depth", broken, K, pose_scale=1000, output=output)
        assert str(refused.value) == result.stderr.strip()
    assert (tmp_path / "fused.ply").read_bytes() == (tmp_path / "command.ply").read_bytes()
    cases = [
        (dict(frames=tmp_path / "none"), FileNotFoundError, "none: no such file or folder"),
        (dict(poses=tmp_path / "none.txt"), FileNotFoundError, "none.txt: no such file or folder"),
        (dict(colors=tmp_path / "none"), FileNotFoundError, "none: no such file or folder"),
        (dict(colors=seq.colour_files[0]), NotADirectoryError, "folder of colour images"),
        (dict(frames=[seq.depth_files[0], seq.depth[1]]), TypeError, r"frames\[1\] must be a path"),
        (dict(colors=seq.colours), TypeError, "colors must be a folder"),
        (dict(camera=None), TypeError, "needs camera"),
        (dict(output=tmp_path / "x.xyz"), ValueError, "must end in .ply or .pcd"),
        (dict(ascii=True), ValueError, "ascii goes with output"),
        (dict(frames=seq.folder / "f00.pose.txt"), ValueError, "f00.pose.txt: "),
    ]
    for change, error, text in cases:
        arguments = dict(frames=seq.folder, poses=None, camera=K, pose_scale=1000)
        arguments.update(change)
        with pytest.raises(error, match=text):
            depthcloud.fuse(arguments.pop("frames"), arguments.pop("poses"), arguments.pop("camera"), **arguments)


def test_fuse_and_convert_say_what_failed_with_the_right_error(command, tmp_path, capfd):
    sample = str(REPO / "data" / "sample" / "sample.png")
    camera = depthcloud.Camera.from_file(str(REPO / "data" / "sample" / "camera.yml"))
    (tmp_path / "taken.ply").mkdir()
    (tmp_path / "empty").mkdir()
    odd = os.fsdecode(os.fsencode(tmp_path) + b"/\xff.png")
    with open(os.fsencode(odd), "wb") as copy:
        copy.write(pathlib.Path(sample).read_bytes())
    cases = [
        # the output, not a frame: the OSError write_cloud gives for it
        (lambda: depthcloud.fuse([sample], [np.eye(4)], camera, output=str(tmp_path / "taken.ply")),
         IsADirectoryError, "is a directory"),
        (lambda: depthcloud.fuse([sample], [np.eye(4)], camera, output=str(tmp_path / "no" / "x.ply")),
         FileNotFoundError, "no such folder"),
        # a name UTF-8 cannot hold: refused by name, never a binding's TypeError
        (lambda: depthcloud.fuse([odd], [np.eye(4)], camera), ValueError, "not valid UTF-8"),
        (lambda: depthcloud.fuse([sample], [np.eye(4)], camera, uncolored="drop"), ValueError, "goes with colors"),
        (lambda: depthcloud.convert(odd, camera, str(tmp_path / "out")), ValueError, "not valid UTF-8"),
        # a folder without frames among the inputs: the command's line in the error, nothing printed
        (lambda: depthcloud.convert([str(tmp_path / "empty"), sample], camera, str(tmp_path / "out")), ValueError,
         "%s: no .png, .tif or .tiff frames in this folder" % (tmp_path / "empty")),
    ]
    for call, error, words in cases:
        with pytest.raises(error) as raised:
            call()
        assert words in str(raised.value)
    assert capfd.readouterr().err == ""


def test_colour_projection_takes_the_mask_it_was_given_or_refuses_it():
    from depthcloud._extension import core

    points = np.zeros((1000, 3), np.float32)
    points[:, 2] = 1.0
    image = np.full((4, 4, 3), 9, np.uint8)
    assert core().colorize(points, image, 1.0, 1.0, 1.0, 1.0, np.ones(1000, np.uint8))[1].all()
    # A mask the binding would have to convert is refused: a converted copy would be freed while still read.
    for mask in (np.ones(1000, bool), np.ones(2000, np.uint8)[::2]):
        with pytest.raises(TypeError, match="C-contiguous uint8"):
            core().colorize(points, image, 1.0, 1.0, 1.0, 1.0, mask)
