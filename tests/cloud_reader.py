"""One strict reader of the PLY and PCD files the command writes, for every test suite: written from the
formats' own definitions, independent of the command's writers (and of Open3D, which the tests compare with)."""
import collections
import pathlib

import numpy as np

# lines: the header's lines; header: PCD's KEY -> value (empty for PLY); points: (N, 3) float32;
# rgb: (N, 3) uint8, or None without colour; width, height: PCD's organization (N, 1 for PLY).
Cloud = collections.namedtuple("Cloud", "lines header points rgb width height")


def _split_header(data, last_keyword):
    lines = []
    pos = 0
    while True:
        end = data.index(b"\n", pos)
        line = data[pos:end].decode("ascii")
        lines.append(line)
        pos = end + 1
        if line.split(" ")[0] == last_keyword:
            return lines, data[pos:]


def _ascii_table(body, count, columns):
    # Through double: the shortest text of a float reads back to the same float.
    values = np.array([float(v) for v in body.split()], dtype=np.float64)
    assert values.size == count * columns
    return values.reshape(count, columns)


def _read_ply(data):
    lines, body = _split_header(data, "end_header")
    assert lines[0] == "ply"
    count = int(next(l for l in lines if l.startswith("element vertex ")).split()[2])
    properties = [l for l in lines if l.startswith("property")]
    xyz = ["property float x", "property float y", "property float z"]
    colour = properties == xyz + ["property uchar red", "property uchar green", "property uchar blue"]
    assert colour or properties == xyz
    binary = lines[1] == "format binary_little_endian 1.0"
    assert binary or lines[1] == "format ascii 1.0"
    if binary:
        record = np.dtype([("xyz", "<f4", 3), ("rgb", "u1", 3)] if colour else [("xyz", "<f4", 3)])
        assert len(body) == count * record.itemsize
        rows = np.frombuffer(body, dtype=record)
        points, rgb = rows["xyz"].astype(np.float32), rows["rgb"].copy() if colour else None
    elif colour:
        table = [l.split() for l in body.decode("ascii").splitlines()]
        assert len(table) == count and all(len(r) == 6 for r in table)
        points = np.array([[float(v) for v in r[:3]] for r in table], dtype=np.float64).reshape(-1, 3)
        points = points.astype(np.float32)
        ints = np.array([[int(v) for v in r[3:]] for r in table], dtype=np.int64).reshape(-1, 3)
        assert ((ints >= 0) & (ints <= 255)).all()
        rgb = ints.astype(np.uint8)
    else:
        points, rgb = _ascii_table(body, count, 3).astype(np.float32), None
    return Cloud(lines, {}, points, rgb, count, 1)


def _read_pcd(data):
    lines, body = _split_header(data, "DATA")
    header = dict(l.split(" ", 1) for l in lines if not l.startswith("#"))
    colour = header["FIELDS"] == "x y z rgb"
    assert header["VERSION"] == "0.7" and (colour or header["FIELDS"] == "x y z")
    fields = 4 if colour else 3
    assert header["SIZE"] == " ".join(["4"] * fields) and header["TYPE"] == " ".join(["F"] * fields)
    assert header["COUNT"] == " ".join(["1"] * fields)
    width, height, n = int(header["WIDTH"]), int(header["HEIGHT"]), int(header["POINTS"])
    assert n == width * height
    if header["DATA"] == "binary":
        assert len(body) == n * 4 * fields
        values = np.frombuffer(body, dtype="<f4").reshape(n, fields)
    else:
        assert header["DATA"] == "ascii"
        values = _ascii_table(body, n, fields).astype(np.float32)
    points = values[:, :3].astype(np.float32)
    rgb = None
    if colour:
        packed = values[:, 3].copy().view(np.uint32)
        assert (packed >> 24 == 0).all()
        rgb = np.stack([(packed >> 16) & 255, (packed >> 8) & 255, packed & 255], axis=-1).astype(np.uint8)
    return Cloud(lines, header, points, rgb, width, height)


def read_cloud(path):
    """The PLY or PCD file at `path`, by its first line."""
    data = pathlib.Path(path).read_bytes()
    return _read_ply(data) if data.startswith(b"ply\n") else _read_pcd(data)
