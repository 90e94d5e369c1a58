#!/usr/bin/env python3
"""Writes the clouds the cloud reader's tests read into FOLDER: files written
by Open3D (when it is installed) and files as PCL writes them, made here
from PCL's documented format. Beside each CLOUD, CLOUD.expected holds what a
reader must find: uint64 points, uint64 width, uint64 height, uint8 coloured,
then float32 x y z a point, then uint8 r g b a point when coloured. For the
Open3D files it is what Open3D itself reads back."""
import math
import pathlib
import struct
import sys

import numpy as np


def expected(path, xyz, rgb=None, width=None, height=1):
    xyz = np.asarray(xyz, dtype="<f4").reshape(-1, 3)
    n = len(xyz)
    head = struct.pack("<QQQB", n, n if width is None else width, height, rgb is not None)
    body = xyz.tobytes() + (b"" if rgb is None else np.asarray(rgb, dtype=np.uint8).reshape(-1, 3).tobytes())
    pathlib.Path(str(path) + ".expected").write_bytes(head + body)


def open3d_clouds(folder):
    import open3d as o3d

    rng = np.random.default_rng(25)
    n = 257
    points = rng.normal(0.0, 800.0, (n, 3))
    points[5] = [math.nan] * 3  # an invalid point, as organized writers leave them
    colours = rng.integers(0, 256, (n, 3)) / 255.0
    normals = rng.normal(0.0, 1.0, (n, 3))
    for coloured in (False, True):
        for with_normals in (False, True):
            cloud = o3d.geometry.PointCloud()
            cloud.points = o3d.utility.Vector3dVector(points)
            if coloured:
                cloud.colors = o3d.utility.Vector3dVector(colours)
            if with_normals:
                cloud.normals = o3d.utility.Vector3dVector(normals)
            for suffix, options in (("ascii.ply", dict(write_ascii=True)), ("binary.ply", {}),
                                    ("ascii.pcd", dict(write_ascii=True)), ("binary.pcd", {}),
                                    ("compressed.pcd", dict(compressed=True))):
                name = folder / ("open3d-%s%s-%s" % ("rgb" if coloured else "xyz", "-normals" if with_normals else "",
                                                    suffix))
                assert o3d.io.write_point_cloud(str(name), cloud, **options), name
                back = o3d.io.read_point_cloud(str(name), remove_nan_points=False, remove_infinite_points=False)
                rgb = np.rint(np.asarray(back.colors) * 255.0) if back.has_colors() else None
                expected(name, np.asarray(back.points).astype(np.float32), rgb)


def lzf(data):
    """A valid LZF stream: runs of one repeated byte as back references of
    distance 1 (overlapping copies, long lengths), the rest as literals."""
    out, i, literal = bytearray(), 0, bytearray()

    def flush():
        for k in range(0, len(literal), 32):
            chunk = literal[k:k + 32]
            out.append(len(chunk) - 1)
            out.extend(chunk)
        literal.clear()

    while i < len(data):
        run = 1
        while i + run < len(data) and data[i + run] == data[i] and run < 265:
            run += 1
        if run >= 4:
            literal.append(data[i])  # the byte the reference repeats
            flush()
            length = run - 1 - 2  # bytes copied, less the 2 LZF adds
            if length < 7:
                out.append(length << 5)
            else:
                out.extend([7 << 5, length - 7])
            out.append(0)  # distance 1
            i += run
        else:
            literal.append(data[i])
            i += 1
    flush()
    return bytes(out)


def pcl_clouds(folder):
    nan = math.nan
    # Organized 3 x 2 with NaN points, as PCL writes a camera's cloud: an F rgb
    # field holding opaque colours (alpha 255: NaN as a float) written as an
    # integer in ASCII, a padding field "_" and a 3-value field.
    xyz = [(0.5, -1.25, 2.0), (nan, nan, nan), (3.0, 4.0, 5.0), (1e-3, 2e-3, 1e30), (nan, nan, nan), (-7.0, 8.5, 0.25)]
    rgb = [(255, 0, 0), (0, 0, 0), (1, 2, 3), (250, 128, 7), (0, 0, 0), (9, 99, 199)]
    packed = [0xFF000000 | r << 16 | g << 8 | b for r, g, b in rgb]
    header = ("# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z _ rgb histogram\n"
              "SIZE 4 4 4 1 4 4\nTYPE F F F U F F\nCOUNT 1 1 1 4 1 3\nWIDTH 3\nHEIGHT 2\n"
              "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS 6\nDATA %s\n")
    lines = "".join("%s %s %s 0 0 0 0 %d 0.5 0.25 1\n" % (*("nan" if v != v else repr(v) for v in p), c)
                    for p, c in zip(xyz, packed))
    (folder / "pcl-organized-ascii.pcd").write_text(header % "ascii" + lines)
    expected(folder / "pcl-organized-ascii.pcd", xyz, rgb, 3, 2)
    records = [struct.pack("<3f4BI3f", *p, 0, 0, 0, 0, c, 0.5, 0.25, 1.0) for p, c in zip(xyz, packed)]
    (folder / "pcl-organized-binary.pcd").write_bytes((header % "binary").encode() + b"".join(records))
    expected(folder / "pcl-organized-binary.pcd", xyz, rgb, 3, 2)
    # binary_compressed: the fields one after another, then LZF; PCL leaves
    # the padding field out of the data.
    sizes = [4, 4, 4, 4, 4, 12]
    columns = b"".join(b"".join(r[sum(sizes[:f]):sum(sizes[:f + 1])] for r in records) for f in range(len(sizes))
                       if f != 3)
    packed_data = lzf(columns)
    (folder / "pcl-organized-compressed.pcd").write_bytes(
        (header % "binary_compressed").encode() + struct.pack("<II", len(packed_data), len(columns)) + packed_data)
    expected(folder / "pcl-organized-compressed.pcd", xyz, rgb, 3, 2)
    # A long run of equal bytes, for LZF's long back references: 200 points at the origin.
    zeros = [(0.0, 0.0, 0.0)] * 200
    data = b"".join(struct.pack("<3f", *p) for p in zeros)
    packed_data = lzf(data)
    (folder / "pcl-zeros-compressed.pcd").write_bytes(
        ("VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 200\nHEIGHT 1\nPOINTS 200\nDATA binary_compressed\n")
        .encode() + struct.pack("<II", len(packed_data), len(data)) + packed_data)
    expected(folder / "pcl-zeros-compressed.pcd", zeros)
    # rgba as an unsigned integer field, doubles for x y z, CRLF lines, no COUNT.
    pts = [(1.0, 2.0, 3.0), (0.1, 0.2, 0.3)]
    cols = [(10, 20, 30), (40, 50, 60)]
    text = "VERSION 0.7\r\nFIELDS intensity x y z rgba\r\nSIZE 4 8 8 8 4\r\nTYPE F F F F U\r\nWIDTH 2\r\nHEIGHT 1\r\n" \
           "DATA ascii\r\n" + "".join("7 %r %r %r %d\r\n" % (*p, 0x80000000 | r << 16 | g << 8 | b)
                                       for p, (r, g, b) in zip(pts, cols))
    (folder / "pcl-rgba-double-crlf.pcd").write_text(text, newline="")
    expected(folder / "pcl-rgba-double-crlf.pcd", pts, cols)
    # PLY, big-endian, a face element before the vertices, properties in
    # another order with others between them (as meshes and scanners write).
    verts = [(1.5, -2.5, 3.25), (4.0, 5.0, -6.0), (nan, nan, nan)]
    vcols = [(1, 2, 3), (200, 100, 50), (0, 0, 0)]
    ply = ("ply\nformat binary_big_endian 1.0\ncomment a scanner's cloud\nobj_info none\nelement face 2\n"
           "property list uchar int vertex_indices\nelement vertex 3\nproperty uchar blue\nproperty float intensity\n"
           "property double z\nproperty uchar green\nproperty float y\nproperty short label\nproperty uchar red\n"
           "property float x\nproperty uchar alpha\nend_header\n").encode()
    ply += struct.pack(">B3i", 3, 0, 1, 2) + struct.pack(">B4i", 4, 0, 1, 2, 0)
    for (x, y, z), (r, g, b) in zip(verts, vcols):
        ply += struct.pack(">BfdBfhBfB", b, 0.5, z, g, y, -3, r, x, 255)
    ply += b"trailing bytes of a later element are not read"
    (folder / "ply-big-endian-face-first.ply").write_bytes(ply)
    expected(folder / "ply-big-endian-face-first.ply", verts, vcols)
    text = ("ply\r\nformat ascii 1.0\r\nelement vertex 2\r\nproperty float nx\r\nproperty float x\r\n"
            "property float y\r\nproperty float z\r\nelement face 1\r\nproperty list uchar int vertex_indices\r\n"
            "end_header\r\n0 1e-45 -0 3.4028235e38\r\n\r\n1 nan inf -inf\r\n3 0 1 1\r\n")
    (folder / "ply-ascii-crlf-extremes.ply").write_text(text, newline="")
    expected(folder / "ply-ascii-crlf-extremes.ply", [(1e-45, -0.0, 3.4028235e38), (nan, math.inf, -math.inf)])


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    pcl_clouds(folder)
    try:
        import open3d  # noqa: F401
    except ImportError:
        print("open3d is not installed: only the PCL-format clouds were written")
        return 0
    open3d_clouds(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
