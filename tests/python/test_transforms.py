"""transform against align and Open3D; Pose, pose files, trajectories and extrinsics against the command."""

import math
import shutil

import numpy as np
import pytest

import depthcloud
import numpy_reference
from conftest import SHAPES, TRANSFORMS, assert_same_bits, camera_of, depth_frame, point_cloud
from tool_clouds import BAD_INPUTS, ply_points, real_data, refusal, run, run_ok


def _matrix(rotation, translation):
    T = np.eye(4)
    T[:3, :3], T[:3, 3] = rotation, translation
    return T


def _is_rotation(rotation):
    try:
        depthcloud.Pose(rotation, [0, 0, 0])
        return True
    except ValueError:
        return False


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: "%dx%d" % (s[1], s[0]))
def test_every_form_gives_aligns_bits_on_a_copy(shape):
    cloud = point_cloud(*shape, seed=shape[0] * 131 + shape[1])
    before = cloud.copy()
    for rotation, translation in TRANSFORMS:
        expected = numpy_reference.align(cloud, rotation, translation)
        assert_same_bits(expected, depthcloud.align(cloud.copy(), rotation, translation))
        forms = [(rotation, translation), (_matrix(rotation, translation),), (_matrix(rotation, translation).tolist(),)]
        if _is_rotation(rotation):
            forms.append((depthcloud.Pose(rotation, translation),))
            forms.append((depthcloud.Pose.from_matrix(_matrix(rotation, translation)),))
        for motion in forms:
            moved = depthcloud.transform(cloud, *motion)
            assert moved.dtype == np.float32 and moved.flags.c_contiguous and moved.flags.writeable
            assert_same_bits(expected, moved, "R %s t %s as %s" % (rotation, translation, type(motion[0]).__name__))
            assert_same_bits(expected.reshape(-1, 3), depthcloud.transform(cloud.reshape(-1, 3), *motion))
    assert_same_bits(before, cloud, "the input cloud")


def test_any_layout_and_read_only_input():
    store = point_cloud(12, 20, seed=3)
    store.setflags(write=False)
    rotation, translation = TRANSFORMS[4]
    pose = depthcloud.Pose(rotation, translation)
    for view in (store[::2, 1::3], store[::-1], np.asfortranarray(store), store.transpose(1, 0, 2),
                 store.reshape(-1, 3)[::5], store.view(np.dtype(np.float32).newbyteorder("=")), store[:0]):
        moved = depthcloud.transform(view, pose)
        assert not np.shares_memory(moved, store)
        assert_same_bits(depthcloud.align(view.copy(order="C"), rotation, translation), moved)


def test_open3d_gives_the_same_points_within_float_precision():
    o3d = pytest.importorskip("open3d")
    cloud = point_cloud(48, 64, seed=5).reshape(-1, 3)
    for rotation, translation in TRANSFORMS:
        T = _matrix(rotation, translation)
        ours = depthcloud.transform(cloud, T).astype(np.float64)
        theirs = np.asarray(o3d.geometry.PointCloud(o3d.utility.Vector3dVector(cloud.astype(np.float64)))
                            .transform(T).points)
        # Ours rounds R and t to float32 and each of three sums: a few float32 steps of the largest term.
        scale = np.abs(translation) + np.abs(cloud.astype(np.float64)) @ np.abs(np.array(rotation, float)).T
        assert (np.abs(ours - theirs) <= 8 * 2.0**-24 * scale + 1e-30).all(), "R %s" % (rotation,)


FLT_MAX = float(np.finfo(np.float32).max)
_GOOD = np.zeros((3, 4, 3), np.float32)

# (id, call, exception, words of the message)
REFUSED = [
    ("points a list", lambda: depthcloud.transform(_GOOD.tolist(), np.eye(4)), TypeError, "got list"),
    ("points float64", lambda: depthcloud.transform(_GOOD.astype(np.float64), np.eye(4)), TypeError,
     "got dtype float64"),
    ("points big-endian", lambda: depthcloud.transform(_GOOD.astype(">f4"), np.eye(4)), TypeError, ">f4"),
    ("points (N, 4)", lambda: depthcloud.transform(np.zeros((5, 4), np.float32), np.eye(4)), ValueError,
     "got shape (5, 4)"),
    ("points (3,)", lambda: depthcloud.transform(np.zeros(3, np.float32), np.eye(4)), ValueError, "got shape (3,)"),
    ("nothing to apply", lambda: depthcloud.transform(_GOOD), TypeError, "got 0 arguments after points"),
    ("three things", lambda: depthcloud.transform(_GOOD, np.eye(3), [0, 0, 0], 1), TypeError, "got 3"),
    ("T 3x3", lambda: depthcloud.transform(_GOOD, np.eye(3)), ValueError, "T must be an array of real numbers of "
     "shape (4, 4), got shape (3, 3)"),
    ("T strings", lambda: depthcloud.transform(_GOOD, [["1"] * 4] * 4), TypeError, "got dtype"),
    ("T projective", lambda: depthcloud.transform(_GOOD, [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 1, 1]]),
     ValueError, "T: the last row is not 0 0 0 1, got 0 0 1 1"),
    ("T nan", lambda: depthcloud.transform(_GOOD, _matrix(np.eye(3), [0, math.nan, 0])), ValueError,
     "T[1][3] is nan"),
    ("rotation (3,)", lambda: depthcloud.transform(_GOOD, [1, 0, 0], [0, 0, 0]), ValueError,
     "rotation must be an array of real numbers of shape (3, 3) or (9,)"),
    ("past the float32 range", lambda: depthcloud.transform(np.full((2, 3), 1e38, np.float32), np.eye(3) * 4,
                                                            [0, 0, 0]), ValueError, "past the largest float32"),
    ("Pose of a scaling", lambda: depthcloud.Pose(np.eye(3) * 2, [0, 0, 0]), ValueError,
     "rotation is not a rotation matrix"),
    ("Pose of a reflection", lambda: depthcloud.Pose(np.diag([1, 1, -1]), [0, 0, 0]), ValueError,
     "rotation is a reflection, not a rotation"),
    ("Pose translation past float", lambda: depthcloud.Pose(np.eye(3), [0, 3.5e38, 0]), ValueError,
     "the translation has a value too large for a float"),
    ("Pose translation nan", lambda: depthcloud.Pose(np.eye(3), [0, math.nan, 0]), ValueError,
     "translation[1] is nan, not a finite number"),
    ("Pose rotation (2, 2)", lambda: depthcloud.Pose(np.eye(2), [0, 0, 0]), ValueError, "got shape (2, 2)"),
    ("Pose rotation None", lambda: depthcloud.Pose(None, [0, 0, 0]), TypeError, "rotation must be"),
    ("from_matrix 3x4", lambda: depthcloud.Pose.from_matrix(np.eye(4)[:3]), ValueError, "got shape (3, 4)"),
    ("from_matrix scale", lambda: depthcloud.Pose.from_matrix(np.diag([2, 2, 2, 1])), ValueError,
     "the upper-left 3x3 is not a rotation matrix"),
    ("translation_scale 0", lambda: depthcloud.Pose.from_file(BAD_INPUTS / "pose-good" / "good.pose.txt",
                                                              translation_scale=0), ValueError,
     "translation_scale must be a positive number"),
]


@pytest.mark.parametrize("call, error, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused_with_a_reason(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_pose_holds_what_it_was_given():
    rotation, translation = TRANSFORMS[4]
    pose = depthcloud.Pose(np.array(rotation).reshape(9), translation)
    assert np.array_equal(pose.rotation, rotation) and np.array_equal(pose.translation, translation)
    assert np.array_equal(pose.matrix, _matrix(rotation, translation))
    assert depthcloud.Pose.from_matrix(pose.matrix) == pose
    pose.rotation[0, 0] = 7.0  # a copy
    assert pose.rotation[0, 0] == rotation[0][0]
    # R^T R may stray 1e-3 from the identity, entry by entry: the command's tolerance.
    assert _is_rotation(np.diag([1, 1, math.sqrt(1.0009)])) and not _is_rotation(np.diag([1, 1, math.sqrt(1.0011)]))


# Pose matrices written as pose files: accepted or refused as the command's fuse does, with its reason.
_turn = TRANSFORMS[3][0]
POSE_MATRICES = [
    ("turn", _matrix(_turn, [1.5, -2, 0.25])),
    ("near the tolerance", _matrix(np.diag([1, 1, math.sqrt(1.0009)]), [0, 0, 0])),
    ("past the tolerance", _matrix(np.diag([1, 1, math.sqrt(1.0011)]), [0, 0, 0])),
    ("reflection", _matrix(np.diag([-1, 1, 1]), [0, 0, 0])),
    ("last row", np.vstack([_matrix(_turn, [0, 0, 0])[:3], [0, 0, 0, 2]])),
]


@pytest.mark.parametrize("T", [c[1] for c in POSE_MATRICES], ids=[c[0] for c in POSE_MATRICES])
def test_pose_files_and_matrices_are_judged_as_fuse_judges_them(tmp_path, T):
    (tmp_path / "poses").mkdir()
    path = tmp_path / "poses" / "good.pose.txt"
    path.write_text("\n".join(" ".join(repr(float(v)) for v in row) for row in T) + "\n")
    status, errors = run("fuse", BAD_INPUTS / "good.png", "--intrinsics", BAD_INPUTS / "camera.yml", "--poses",
                         tmp_path / "poses", "--pose-scale", "1", "-o", tmp_path / "fused.ply", "--quiet")
    if status == 0:
        assert depthcloud.Pose.from_file(path) == depthcloud.Pose.from_matrix(T)
        return
    reason = refusal(errors, path)
    with pytest.raises(ValueError) as from_file:
        depthcloud.Pose.from_file(path)
    assert str(from_file.value) == reason
    with pytest.raises(ValueError) as from_matrix:
        depthcloud.Pose.from_matrix(T)
    assert reason.split(": ", 1)[1] in str(from_matrix.value)


POSE_FILES = ["pose-reflection", "pose-not-rotation", "pose-last-row", "pose-nan", "pose-short", "pose-long",
              "pose-text", "pose-empty"]


@pytest.mark.parametrize("folder", POSE_FILES)
def test_pose_file_refusals_are_the_commands(tmp_path, folder):
    path = BAD_INPUTS / folder / "good.pose.txt"
    with pytest.raises(ValueError) as raised:
        depthcloud.Pose.from_file(path)
    status, errors = run("fuse", BAD_INPUTS / "good.png", "--intrinsics", BAD_INPUTS / "camera.yml", "--poses",
                         BAD_INPUTS / folder, "-o", tmp_path / "fused.ply")
    assert status == 1 and str(raised.value) == refusal(errors, path)
    with pytest.raises(FileNotFoundError, match="no such file"):
        depthcloud.Pose.from_file(BAD_INPUTS / folder / "missing.pose.txt")


def _valid_points(depth, camera):
    return depthcloud.depth_to_points(depth, camera)[(depth >= 200) & (depth <= 1500)]


def _fused(depths, poses, camera, extrinsics=None):
    """What fuse writes without --voxel: each frame's valid points moved by pose (after extrinsics), in order."""
    moved = []
    for depth, pose in zip(depths, poses):
        moved.append(depthcloud.transform(_valid_points(depth, camera), pose if extrinsics is None else
                                          pose @ extrinsics))
    return np.concatenate(moved)


def _real_sequence(count):
    cv2 = pytest.importorskip("cv2")
    folder = real_data("rgbd-sequence")
    frames = sorted(folder.glob("frame-*.depth.png"))[:count]
    depths = [cv2.imread(str(f), cv2.IMREAD_UNCHANGED) for f in frames]
    return folder, frames, depths


@pytest.mark.parametrize("with_extrinsics", [False, True], ids=["poses", "poses after extrinsics"])
def test_pose_files_move_frames_as_fuse_does(tmp_path, with_extrinsics):
    folder, frames, depths = _real_sequence(3)
    camera = depthcloud.Camera.from_file(folder / "intrinsics.K.txt")
    poses = [depthcloud.Pose.from_file(str(f).replace(".depth.png", ".pose.txt"), translation_scale=1000)
             for f in frames]
    args = ["fuse"] + frames + ["--intrinsics", folder / "intrinsics.K.txt", "--pose-scale", "1000", "--threads",
                                "3", "-o", tmp_path / "fused.ply"]
    extrinsics = None
    if with_extrinsics:
        path = real_data("kinect2-calibration", "calib_pose.yaml")
        extrinsics = depthcloud.read_extrinsics(path, translation_scale=1000)
        args += ["--extrinsics", path, "--extrinsics-scale", "1000"]
    run_ok(*args)
    assert_same_bits(ply_points(tmp_path / "fused.ply"), _fused(depths, poses, camera, extrinsics))


_TRAJECTORY = """# timestamp tx ty tz qx qy qz qw, out of time order
1305031102.211214 0.1 -0.25 0.0125 0.0 0.0 0.38268343236508984 0.9238795325112867
1305031102.175304 0.0 0.0 0.0 0.0 0.0 0.0 1.0

1305031102.30 -0.5 0.5 1.0 0.1 -0.2 0.3 0.9269  # |q|^2 = 0.99917361, normalized
"""


def test_trajectory_poses_are_fuses(tmp_path):
    o3d = pytest.importorskip("open3d")
    folder, frames, depths = _real_sequence(2)
    for frame, stamp in zip(frames, ("1305031102.175304", "1305031102.211214")):
        shutil.copy(frame, tmp_path / (stamp + ".png"))
    trajectory = tmp_path / "groundtruth.txt"
    trajectory.write_text(_TRAJECTORY)
    poses = depthcloud.Pose.read_trajectory(trajectory, translation_scale=1000)
    assert [t for t, _ in poses] == [1305031102.175304, 1305031102.211214, 1305031102.30]  # sorted by time
    for line, (_, pose) in zip(sorted(_TRAJECTORY.splitlines()[1:])[1:], poses):
        t, q = np.array(line.split("#")[0].split()[1:4], float), np.array(line.split()[4:8], float)
        q /= np.linalg.norm(q)
        R = o3d.geometry.get_rotation_matrix_from_quaternion([q[3], q[0], q[1], q[2]])  # w first
        assert np.abs(pose.rotation - R).max() < 1e-15 and np.array_equal(pose.translation, t * 1000)
    run_ok("fuse", tmp_path / "1305031102.175304.png", tmp_path / "1305031102.211214.png", "--intrinsics",
           folder / "intrinsics.K.txt", "--trajectory", trajectory, "--pose-scale", "1000", "-o",
           tmp_path / "fused.ply")
    camera = depthcloud.Camera.from_file(folder / "intrinsics.K.txt")
    assert_same_bits(ply_points(tmp_path / "fused.ply"), _fused(depths, [p for _, p in poses[:2]], camera))


TRAJECTORY_REFUSALS = [
    ("twice the same time", "1.5 0 0 0 0 0 0 1\n1.5 1 0 0 0 0 0 1\n"),
    ("long quaternion", "1.5 0 0 0 0 0 0 1.01\n"),
    ("seven numbers", "# a comment\n1.5 0 0 0 0 0 1\n"),
    ("only comments", "# nothing\n"),
    ("far translation", "1.5 1e36 0 0 0 0 0 1\n"),
]


@pytest.mark.parametrize("text", [c[1] for c in TRAJECTORY_REFUSALS], ids=[c[0] for c in TRAJECTORY_REFUSALS])
def test_trajectory_refusals_are_fuses(tmp_path, text):
    trajectory = tmp_path / "trajectory.txt"
    trajectory.write_text(text)
    with pytest.raises(ValueError) as raised:
        depthcloud.Pose.read_trajectory(trajectory, translation_scale=1000)
    status, errors = run("fuse", BAD_INPUTS / "good.png", "--intrinsics", BAD_INPUTS / "camera.yml", "--trajectory",
                         trajectory, "--pose-scale", "1000", "-o", tmp_path / "fused.ply")
    assert status == 1 and str(raised.value) == refusal(errors, trajectory)


EXTRINSICS = [
    ("45-degree turn", lambda: BAD_INPUTS / "ext-turn-45.yml", 1.0),
    ("real, metres", lambda: real_data("kinect2-calibration", "calib_pose.yaml"), 1000.0),
]


@pytest.mark.parametrize("path, scale", [c[1:] for c in EXTRINSICS], ids=[c[0] for c in EXTRINSICS])
def test_extrinsics_move_the_cloud_as_convert_does(tmp_path, path, scale):
    path = path()
    depth = depth_frame(30, 41, seed=8)
    frame = tmp_path / "frame.png"
    assert pytest.importorskip("cv2").imwrite(str(frame), depth)
    camera = camera_of((525.0, 20.5, 525.0, 14.5))
    run_ok("convert", frame, "--fx", camera.fx, "--cx", camera.cx, "--fy", camera.fy, "--cy", camera.cy,
           "--extrinsics", path, "--extrinsics-scale", scale, "--invalid", "keep", "-o", tmp_path / "cloud.ply")
    moved = depthcloud.transform(depthcloud.depth_to_points(depth, camera),
                                 depthcloud.read_extrinsics(path, translation_scale=scale))
    assert_same_bits(ply_points(tmp_path / "cloud.ply"), moved.reshape(-1, 3))


@pytest.mark.parametrize("name", ["ext-no-T.yml", "ext-not-rotation.yml", "ext-reflection.yml", "ext-T-2.yml",
                                  "ext-deep.yml", "cam-info.txt", "camera.yml", "missing.yml"])
def test_extrinsics_refusals_are_converts(tmp_path, name):
    path = BAD_INPUTS / name
    with pytest.raises((ValueError, FileNotFoundError)) as raised:
        depthcloud.read_extrinsics(path)
    status, errors = run("convert", BAD_INPUTS / "good.png", "--intrinsics", BAD_INPUTS / "camera.yml",
                         "--extrinsics", path, "-o", tmp_path / "cloud.ply")
    assert status == 1 and str(raised.value) == refusal(errors, path)
