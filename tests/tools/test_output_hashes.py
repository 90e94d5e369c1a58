"""The command's outputs held byte for byte to a stored table of SHA-256
hashes (tests/tools/data/output_hashes.tsv): fuse and convert over the real
sequence (when ../shared/data is there) and over synthetic frames made here
from integer formulas (always), in every format, with and without voxels and
colour, on several thread counts, each thread count against the same hash.

A speed-up must not move a bit: any change fails here. When a change of
output is intended, and only then, rewrite the table from the new command:

    /usr/bin/python3 tests/tools/test_output_hashes.py build/tools/tools/depthcloud/depthcloud

(which also checks that every thread count agrees before it writes)."""
import hashlib
import os
import pathlib
import shutil
import sys
import tempfile

import numpy as np
import pytest

from conftest import ROOT, run, write_camera, write_colour, write_frame

TABLE = pathlib.Path(__file__).resolve().parent / "data" / "output_hashes.tsv"
REAL = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", ROOT.parent / "shared/data/real"))
SEQUENCE = REAL / "rgbd-sequence"
THREADS = (1, 4, 15)

# Synthetic frames: small, posed, overlapping, with invalid samples (0, below
# and above the window), negative world coordinates and colour images.
W, H, FRAMES = 64, 48, 6
K = (60.5, 31.7, 59.25, 23.2)
# Small turns (the views overlap) as decimal cosines and sines, rounded to
# 6 digits, so that the pose files are the same text on every machine:
# Rz(a) Rx(b).
TURNS = [((1, 0), (1, 0)), ((0.995, 0.0998), (1, 0)), ((0.995, -0.0998), (0.9988, 0.0499)),
         ((0.98, 0.199), (0.9988, -0.0499)), ((0.9988, -0.0499), (0.995, 0.0998)), ((0.98, -0.199), (0.98, 0.199))]


def pose_text(n):
    (c, s), (cb, sb) = TURNS[n]
    rotation = [[c, -s * cb, s * sb], [s, c * cb, -c * sb], [0, sb, cb]]
    translation = [13.5 * n - 20, -7.25 * n + 3, 10 * n - 15]
    rows = [[round(v, 6) for v in rotation[i]] + [translation[i]] for i in range(3)] + [[0, 0, 0, 1]]
    return "".join(" ".join("%r" % float(v) for v in row) + "\n" for row in rows)


def make_synthetic(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    r, c = np.mgrid[0:H, 0:W].astype(np.uint64)
    for n in range(FRAMES):
        mixed = (r * 37 + c * 101 + n * 53) * 2654435761 % 4096
        # Mostly a smooth surface (neighbours share cubes), with holes and
        # samples outside 200..1500 scattered by the hash.
        depth = (600 + 3 * r + 5 * c + 40 * n).astype(np.int64)
        depth = np.where(mixed < 300, 0, depth)
        depth = np.where((mixed >= 300) & (mixed < 340), 150 + mixed % 40, depth)
        depth = np.where((mixed >= 340) & (mixed < 380), 1501 + mixed, depth)
        depth = np.where((mixed >= 380) & (mixed < 700), 200 + mixed * 3 % 1301, depth)
        write_frame(folder / ("f%02d.depth.png" % n), depth.astype(np.uint16))
        colour = np.stack([(r * 7 + c * 3 + n * 11) % 256, (r * 5 + c * 13 + n) % 256, (mixed * 7) % 256], axis=-1)
        write_colour(folder / ("f%02d.color.png" % n), colour.astype(np.uint8))
        (folder / ("f%02d.pose.txt" % n)).write_text(pose_text(n))
    write_camera(folder / "camera.yml", *K, W, H)
    return folder


def cases(synthetic, real):
    """(name, command, arguments with {out} for the output, thread counts)."""
    out = []
    if real:
        seq = str(SEQUENCE)
        camera = ["--intrinsics", str(SEQUENCE / "intrinsics.K.txt")]
        for voxel in (None, 2, 5, 20):
            for colour in (False, True):
                for ext, ascii_ in (("ply", False), ("ply", True), ("pcd", False)):
                    if ascii_ and voxel is None:
                        continue  # 2 M points of text: the binary cases hold the same points
                    name = "real-fuse-%s-%s%s.%s" % ("voxel%s" % voxel if voxel else "points",
                                                     "colour" if colour else "plain", "-ascii" if ascii_ else "", ext)
                    args = [seq, *camera, "--pose-scale", "1000", "-o", "{out}/cloud." + ext]
                    args += ["--voxel", str(voxel)] if voxel else []
                    args += ["--color", seq] if colour else []
                    args += ["--ascii"] if ascii_ else []
                    out.append((name, "fuse", args, THREADS))
        out.append(("real-fuse-voxel5-colour-dropped.ply", "fuse",
                    [seq, *camera, "--pose-scale", "1000", "--voxel", "5", "--color", seq, "--uncolored", "drop",
                     "-o", "{out}/cloud.ply"], THREADS))
        out.append(("real-fuse-points-colour-dropped.ply", "fuse",
                    [seq, *camera, "--pose-scale", "1000", "--color", seq, "--uncolored", "drop",
                     "-o", "{out}/cloud.ply"], (1, 4)))
        frames = [str(p) for p in sorted(SEQUENCE.glob("*.depth.png"))]
        for fmt, invalid in (("ply", "drop"), ("ply", "nan"), ("ply", "keep"), ("pcd", "nan"), ("pcd", "keep")):
            for colour in (False, True):
                for ascii_ in (False, True):
                    # Text output of two frames: enough to hold the number formatting.
                    inputs = frames[:2] if ascii_ else frames
                    name = "real-convert-%s-%s-%s%s" % (fmt, invalid, "colour" if colour else "plain",
                                                        "-ascii" if ascii_ else "")
                    args = [*inputs, *camera, "--format", fmt, "--invalid", invalid, "-o", "{out}"]
                    args += ["--color", seq] if colour else []
                    args += ["--ascii"] if ascii_ else []
                    out.append((name, "convert", args, (1, 4)))
        out.append(("real-convert-ply-drop-colour-dropped", "convert",
                    [*frames, *camera, "--color", seq, "--uncolored", "drop", "-o", "{out}"], (4,)))
    syn = str(synthetic)
    camera = ["--intrinsics", str(synthetic / "camera.yml")]
    frames = [str(synthetic / ("f%02d.depth.png" % n)) for n in range(FRAMES)]
    for voxel in (None, "0.01", "0.1", "3", "25", "60", "1e9"):
        for colour in (False, True):
            for ext, ascii_ in (("ply", False), ("ply", True), ("pcd", False), ("pcd", True)):
                name = "synthetic-fuse-%s-%s%s.%s" % ("voxel" + voxel if voxel else "points",
                                                      "colour" if colour else "plain", "-ascii" if ascii_ else "", ext)
                args = [*frames, *camera, "-o", "{out}/cloud." + ext]
                args += ["--voxel", voxel] if voxel else []
                args += ["--color", syn] if colour else []
                args += ["--ascii"] if ascii_ else []
                out.append((name, "fuse", args, (1, 3, 7)))
    out.append(("synthetic-fuse-voxel3-colour-dropped.ply", "fuse",
                [*frames, *camera, "--voxel", "3", "--color", syn, "--uncolored", "drop", "-o", "{out}/cloud.ply"],
                (1, 3, 7)))
    for fmt, invalid in (("ply", "drop"), ("ply", "nan"), ("ply", "keep"), ("pcd", "nan"), ("pcd", "keep")):
        for colour in (False, True):
            for ascii_ in (False, True):
                name = "synthetic-convert-%s-%s-%s%s" % (fmt, invalid, "colour" if colour else "plain",
                                                         "-ascii" if ascii_ else "")
                args = [*frames, *camera, "--format", fmt, "--invalid", invalid, "-o", "{out}"]
                args += ["--color", syn] if colour else []
                args += ["--ascii"] if ascii_ else []
                out.append((name, "convert", args, (1, 3)))
    return out


def hashes_of(tool, command, args, threads, folder):
    """{row name suffix: SHA-256} of every file the run writes ("" for fuse's one file)."""
    folder = pathlib.Path(folder)
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    result = run(tool, command, *[a.replace("{out}", str(folder)) for a in args], "--threads", threads, "--quiet")
    assert result.returncode == 0, result.stderr
    files = sorted(p for p in folder.rglob("*") if p.is_file())
    assert files, "nothing written"
    digests = {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in files}
    shutil.rmtree(folder)
    return {"": digests[files[0].name]} if command == "fuse" else {"/" + k: v for k, v in digests.items()}


def read_table():
    table = {}
    for line in TABLE.read_text().splitlines():
        if line and not line.startswith("#"):
            name, digest = line.split("\t")
            table[name] = digest
    return table


@pytest.fixture(scope="module")
def synthetic(tmp_path_factory):
    return make_synthetic(tmp_path_factory.mktemp("synthetic"))


HAVE_REAL = (SEQUENCE / "intrinsics.K.txt").is_file()
# Collected with a placeholder folder: the frames are made once per module.
CASES = cases(pathlib.Path("SYNTHETIC"), HAVE_REAL)


@pytest.mark.parametrize("name,command,args,threads",
                         [(n, c, a, t) for n, c, a, ts in CASES for t in ts],
                         ids=["%s-t%d" % (n, t) for n, _, _, ts in CASES for t in ts])
def test_output_is_byte_identical_to_the_stored_hashes(tool, tmp_path, synthetic, name, command, args, threads):
    args = [a.replace("SYNTHETIC", str(synthetic)) for a in args]
    table = read_table()
    got = hashes_of(tool, command, args, threads, tmp_path / "out")
    expected = {k[len(name):]: v for k, v in table.items() if k == name or k.startswith(name + "/")}
    assert expected, "%s has no row in %s: regenerate the table (see this file's docstring)" % (name, TABLE)
    assert got == expected


def regenerate(tool):
    tool = str(pathlib.Path(tool).resolve())
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        synthetic = make_synthetic(scratch / "synthetic")
        rows = []
        for name, command, args, threads in cases(synthetic, HAVE_REAL):
            first = None
            for t in threads:
                got = hashes_of(tool, command, args, t, scratch / "out")
                if first is not None and got != first:
                    sys.exit("%s: --threads %d differs from --threads %d" % (name, t, threads[0]))
                first = got
            rows += ["%s%s\t%s" % (name, k, v) for k, v in sorted(first.items())]
    if not HAVE_REAL:
        # Keep the real rows already stored: this machine cannot remake them.
        rows += ["%s\t%s" % kv for kv in sorted(read_table().items()) if kv[0].startswith("real-")]
    TABLE.write_text("# name[/file]\tSHA-256 of the output, written by test_output_hashes.py\n"
                     + "".join(row + "\n" for row in sorted(rows)))
    print("%d rows written to %s" % (len(rows), TABLE))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: test_output_hashes.py DEPTHCLOUD_COMMAND")
    regenerate(sys.argv[1])
