"""Recorded RGB-D folders and public datasets' layouts: convert leaves a
folder's colour images out and names clouds by the pairing stem; fuse takes
ScanNet's pose/N.txt and pairs TUM's timestamp-named colour images by the
nearest timestamp; a missing --poses folder, a run that merges nothing and
the bounds of points kept by --invalid keep."""
import numpy as np

from conftest import bits, read_coloured, read_ply, run, write_colour, write_frame

K = ("--fx", 50.0, "--cx", 3.5, "--fy", 50.0, "--cy", 2.5)
W, H = 8, 6


def frame(n):
    """A frame in the window whose points tell the frames apart."""
    depth = np.full((H, W), 500 + 100 * n, dtype=np.uint16)
    depth[0, 0] = 0
    return depth


def write_pose(path, t):
    path.write_text("1 0 0 %r\n0 1 0 %r\n0 0 1 %r\n0 0 0 1\n" % tuple(t))


def test_convert_on_a_recorded_folder_skips_its_colour_images_and_drops_the_depth_suffix(tool, tmp_path):
    seq = tmp_path / "seq"
    seq.mkdir()
    for n, (depth_name, colour_name) in enumerate([("a.depth.png", "a.color.png"), ("b_depth.png", "b_color.png")]):
        write_frame(seq / depth_name, frame(n))
        write_colour(seq / colour_name, np.full((H, W, 3), 10 * n + 5, dtype=np.uint8))
    result = run(tool, "convert", seq, *K, "--color", seq, "-o", tmp_path / "out")
    assert result.returncode == 0 and result.stderr == "", result.stderr
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["a.ply", "b.ply"]
    for n, name in enumerate(["a.ply", "b.ply"]):
        assert (read_coloured(tmp_path / "out" / name)[2] == 10 * n + 5).all()
    # a.depth.png and a.png would write one a.ply: the second is refused.
    write_frame(seq / "a.png", frame(3))
    clash = run(tool, "convert", seq / "a.depth.png", seq / "a.png", *K, "-o", tmp_path / "clash")
    assert clash.returncode == 1
    assert clash.stderr.splitlines() == [
        "depthcloud: %s: writes the same output as %s, skipped" % (seq / "a.png", seq / "a.depth.png")]
    assert sorted(p.name for p in (tmp_path / "clash").iterdir()) == ["a.ply"]


def test_a_missing_poses_folder_is_one_line_and_nothing_merged_says_so(tool, tmp_path):
    for n in range(3):
        write_frame(tmp_path / ("f%d.png" % n), frame(n))
    frames = [tmp_path / ("f%d.png" % n) for n in range(3)]
    out = tmp_path / "out.ply"
    for poses, reason in ((tmp_path / "nowhere", "no such folder (--poses)"),
                          (frames[0], "not a folder (--poses names the folder of the poses)")):
        result = run(tool, "fuse", *frames, *K, "--poses", poses, "-o", out)
        assert (result.returncode, result.stderr, result.stdout) == (1, "depthcloud: %s: %s\n" % (poses, reason), "")
    (tmp_path / "poses").mkdir()
    result = run(tool, "fuse", *frames, *K, "--poses", tmp_path / "poses", "-o", out)
    assert result.returncode == 1 and result.stdout == ""
    assert sorted(result.stderr.splitlines()) == sorted(
        ["depthcloud: %s: no pose: %s does not exist, nor f%d.txt" % (f, tmp_path / "poses" / ("f%d.pose.txt" % n), n)
         for n, f in enumerate(frames)] +
        ["depthcloud: %s: nothing written: none of the 3 frames merged" % out])
    assert not out.exists()
    # One frame's own line says it all.
    single = run(tool, "fuse", frames[0], *K, "--poses", tmp_path / "poses", "-o", out)
    assert single.returncode == 1 and len(single.stderr.splitlines()) == 1


def test_scannet_pose_folder_gives_the_same_cloud_as_pose_files_beside_the_frames(tool, tmp_path):
    # ScanNet: depth/N.png, color/N.png, pose/N.txt (camera-to-world, metres).
    for folder in ("depth", "color", "pose", "beside"):
        (tmp_path / folder).mkdir()
    for n in range(3):
        t = (0.1 * n, -0.05 * n, 0.02)
        write_frame(tmp_path / "depth" / ("%d.png" % n), frame(n))
        write_frame(tmp_path / "beside" / ("%d.png" % n), frame(n))
        write_colour(tmp_path / "color" / ("%d.png" % n), np.full((H, W, 3), 40 * n + 1, dtype=np.uint8))
        write_pose(tmp_path / "pose" / ("%d.txt" % n), t)
        write_pose(tmp_path / "beside" / ("%d.pose.txt" % n), t)
    # STEM.pose.txt, where there is one, comes first.
    write_pose(tmp_path / "pose" / "2.txt", (9.0, 9.0, 9.0))
    write_pose(tmp_path / "pose" / "2.pose.txt", (0.2, -0.1, 0.02))
    common = [*K, "--pose-scale", 1000, "--color"]
    scannet = run(tool, "fuse", tmp_path / "depth", *common, tmp_path / "color", "--poses", tmp_path / "pose",
                  "-o", tmp_path / "scannet.ply")
    beside = run(tool, "fuse", tmp_path / "beside", *common, tmp_path / "color", "-o", tmp_path / "beside.ply")
    assert (scannet.returncode, scannet.stderr, beside.returncode, beside.stderr) == (0, "", 0, ""), scannet.stderr
    assert (tmp_path / "scannet.ply").read_bytes() == (tmp_path / "beside.ply").read_bytes()
    _, points, rgb = read_coloured(tmp_path / "scannet.ply")
    assert [int(c) for c in np.unique(rgb[:, 0])] == [1, 41, 81]


def test_tum_colour_images_pair_by_the_nearest_timestamp_within_two_hundredths(tool, tmp_path):
    # TUM: depth/T.png and rgb/T'.png, T' a few ms off T; a trajectory of the depth's stamps.
    (tmp_path / "depth").mkdir()
    (tmp_path / "rgb").mkdir()
    stamps = ["1305031102.160407", "1305031102.194330", "1305031102.226738"]
    offsets = [0.0115, -0.0089, 0.0251]  # the last frame has no colour image near enough
    lines = []
    for n, (stamp, offset) in enumerate(zip(stamps, offsets)):
        write_frame(tmp_path / "depth" / (stamp + ".png"), frame(n))
        write_colour(tmp_path / "rgb" / ("%.6f.png" % (float(stamp) + offset)), np.full((H, W, 3), 50 * n + 3,
                                                                                          dtype=np.uint8))
        lines.append("%s 0 0 0 0 0 0 1" % stamp)
    # A decoy 0.03 s before the first frame, the nearest to none.
    write_colour(tmp_path / "rgb" / ("%.6f.png" % (float(stamps[0]) - 0.03)), np.zeros((H, W, 3), np.uint8))
    trajectory = tmp_path / "groundtruth.txt"
    trajectory.write_text("\n".join(lines) + "\n")
    out = tmp_path / "out.ply"
    result = run(tool, "fuse", tmp_path / "depth", *K, "--trajectory", trajectory, "--color", tmp_path / "rgb",
                 "-o", out)
    assert result.returncode == 1
    nearest = float("%.6f" % (float(stamps[2]) + offsets[2])) - float(stamps[2])
    assert result.stderr.splitlines() == [
        "depthcloud: %s: no colour image named %s[.color|_color].EXT in %s, nor one within 0.02 s of %s (the nearest"
        " is %.3g s away)" % (tmp_path / "depth" / (stamps[2] + ".png"), stamps[2], tmp_path / "rgb", stamps[2],
                              nearest)]
    _, points, rgb = read_coloured(out)
    per_frame = int((frame(0) > 0).sum())
    assert len(points) == 2 * per_frame
    assert (rgb[:per_frame] == 3).all() and (rgb[per_frame:] == 53).all()


def test_convert_summary_bounds_take_in_the_points_invalid_keep_writes(tool, tmp_path):
    depth = np.array([[700, 0], [100, 700]], dtype=np.uint16)
    write_frame(tmp_path / "f.png", depth)
    fx = ("--fx", 100.0, "--cx", 0.0, "--fy", 100.0, "--cy", 0.0)
    bounds = {}
    for mode in ("drop", "keep"):
        result = run(tool, "convert", tmp_path / "f.png", *fx, "--invalid", mode, "-o", tmp_path / (mode + ".ply"))
        assert result.returncode == 0, result.stderr
        bounds[mode] = result.stdout.split("bounds ")[1].strip()
    kept = read_ply(tmp_path / "keep.ply")[1]
    assert len(kept) == 4 and bits(kept[1]).tolist() == [0, 0, 0]  # (0, 0, 0) for a zero sample
    assert bounds["drop"] == "x 0.0..7.0 y 0.0..7.0 z 700.0..700.0 mm"
    assert bounds["keep"] == "x 0.0..7.0 y 0.0..7.0 z 0.0..700.0 mm"
