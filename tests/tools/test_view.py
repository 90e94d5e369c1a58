"""depthcloud view end to end: the page holds exactly the points a plain
reference of the subsample picks (the budget's smallest ranks of (cloud,
point) among the finite points), in their colours; the same clouds give the
same bytes; a cloud that cannot be read is named and left out."""
import base64
import json
import re
import struct

import numpy as np

from conftest import run

M64 = (1 << 64) - 1


def rank(cloud, point):
    """The page's rank of a point: splitmix64's finalizer of (cloud << 32 | point)."""
    z = (cloud << 32) | point
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def page_points(path):
    text = path.read_text(encoding="utf-8")

    def block(name):
        return re.search(r'id="%s">([^<]*)</script>' % name, text).group(1)

    meta = json.loads(block("dc-meta"))
    q = np.frombuffer(base64.b64decode(block("dc-positions")), dtype="<u2").reshape(-1, 3).astype(np.float64)
    low, high = np.array(meta["low"]), np.array(meta["high"])
    rgb = np.frombuffer(base64.b64decode(block("dc-colours")), dtype=np.uint8).reshape(-1, 3)
    return meta, low + q * (high - low) / 65535, rgb, (high - low) / 65535


def write_clouds(folder):
    rng = np.random.default_rng(7)
    a = rng.uniform(-500, 500, (300, 3)).astype(np.float32)
    a[::7] = np.nan  # invalid points, as an organized cloud keeps them
    b = rng.uniform(200, 1500, (200, 3)).astype(np.float32)
    colours = [rng.integers(0, 256, (len(a), 3), dtype=np.uint8), rng.integers(0, 256, (len(b), 3), dtype=np.uint8)]
    head = "ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n" \
           "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n"
    (folder / "a.ply").write_bytes((head % len(a)).encode() + b"".join(
        struct.pack("<3f3B", *p, *c) for p, c in zip(a.tolist(), colours[0].tolist())))
    lines = "".join("%r %r %r %d\n" % (*p, int(c[0]) << 16 | int(c[1]) << 8 | int(c[2]))
                    for p, c in zip(b.tolist(), colours[1]))
    (folder / "b.pcd").write_text("VERSION 0.7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nWIDTH %d\nHEIGHT 1\n"
                                  "DATA ascii\n%s" % (len(b), lines))
    return [a, b], colours


def test_the_page_holds_the_reference_subsample_in_its_colours(tool, tmp_path):
    clouds, colours = write_clouds(tmp_path)
    result = run(tool, "view", "a.ply", "b.pcd", "--html-points", "120", "-o", "page.html", cwd=tmp_path)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    finite = [(c, i) for c, cloud in enumerate(clouds) for i in range(len(cloud)) if np.isfinite(cloud[i]).all()]
    assert result.stdout.startswith("page.html: 2 of 2 clouds, 120 of %d valid points shown, bounds x " % len(finite))
    kept = sorted(sorted(finite, key=lambda key: rank(*key))[:120])
    meta, xyz, rgb, step = page_points(tmp_path / "page.html")
    assert meta["name"] == "a.ply, b.pcd" and meta["points"] == 120 and meta["source"] == len(finite)
    assert meta["coloured"] and meta["intrinsics"] is None
    want = np.array([clouds[c][i] for c, i in kept], dtype=np.float64)
    assert np.all(np.abs(xyz - want) <= step / 2 + 1e-9)
    assert np.array_equal(rgb, np.array([colours[c][i] for c, i in kept]))
    # The same clouds, the same page.
    again = run(tool, "view", "a.ply", "b.pcd", "--html-points=120", "-q", "-o", "again.html", cwd=tmp_path)
    assert again.returncode == 0 and again.stdout == ""
    assert (tmp_path / "again.html").read_bytes() == (tmp_path / "page.html").read_bytes()


def test_a_cloud_without_colour_makes_the_page_colour_by_depth(tool, tmp_path):
    write_clouds(tmp_path)
    (tmp_path / "grey.ply").write_text("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                                       "property float z\nend_header\n1 2 3\n")
    result = run(tool, "view", "a.ply", "grey.ply", "-o", "page.html", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    meta, xyz, rgb, _ = page_points(tmp_path / "page.html")
    assert not meta["coloured"] and len(rgb) == 0 and meta["points"] == len(xyz) == 258


def test_a_cloud_that_cannot_be_read_is_named_and_left_out(tool, tmp_path):
    write_clouds(tmp_path)
    (tmp_path / "bad.pcd").write_text("VERSION 0.7\nFIELDS x y\n")
    result = run(tool, "view", "bad.pcd", "a.ply", "-o", "page.html", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == "depthcloud: bad.pcd: the PCD header has no DATA line\n"
    assert result.stdout.startswith("page.html: 1 of 2 clouds, 257 of 257 valid points shown")
    meta, _, _, _ = page_points(tmp_path / "page.html")
    assert meta["name"] == "a.ply" and meta["points"] == 257
