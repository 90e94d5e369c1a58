#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus (corpus/<target>/seed-*).

Each seed is laid out as its target decodes it (see the comment at the top of
each *_fuzzer.cpp). Inputs that libFuzzer found and merged sit beside them
under their hash names; rerunning this script rewrites only the seeds.
"""
import math
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
I32_MIN, I32_MAX = -(2**31), 2**31 - 1
KINECT = (570.3422, 319.5, 570.3422, 239.5)
EDGES = [0, 1, 199, 200, 201, 1499, 1500, 1501, 65535, 32768, 800, 1200]
ROT = [0.999997556, 0.00112038769, -0.00188242714, -0.00110958668, 0.999982953,
       0.00572911976, 0.00188881392, -0.0057270173, 0.999981821]
TRANS = [25.7, -0.7332635, 4.27287677]


def samples(n):
    return struct.pack(f"<{n}H", *[EDGES[i % len(EDGES)] for i in range(n)])


def convert(flags, w, h, camera=KINECT, fmt=None):
    head = struct.pack("<Bii", flags, w, h)
    head += struct.pack("<B", 1) if fmt is None else struct.pack("<Bi", 0, fmt)
    return head + struct.pack("<4d", *camera) + samples(max(0, min(w, 64)) * max(0, min(h, 16)))


def align(flags, w, h, rot=ROT, trans=TRANS):
    n = max(0, min(w, 64)) * max(0, min(h, 16))
    cloud = [float((i * 37) % 3000 - 1500) for i in range(3 * n)]
    return struct.pack("<Bii9f3f", flags, w, h, *rot, *trans) + struct.pack(f"<{3 * n}f", *cloud)


def kernels(w, h, camera=KINECT):
    return struct.pack("<HH4d9f3f", w - 1, h - 1, *camera, *ROT, *TRANS) + samples(w * h)


nan, inf = math.nan, math.inf
SEEDS = {
    "convert": {
        "2x2": convert(0, 2, 2),
        "odd-17x3": convert(0, 17, 3),
        "row-1x7": convert(0, 1, 7),
        "column-7x1": convert(0, 7, 1),
        "null-image": convert(1, 4, 4),
        "null-intrinsics": convert(2, 4, 4),
        "null-samples": convert(4, 4, 4),
        "null-points": convert(8, 4, 4),
        "null-all": convert(15, 4, 4),
        "null-buffers-zero-width": convert(12, 0, 5),
        "null-buffers-both-negative": convert(12, -1, -1),
        "format-0": convert(0, 4, 4, fmt=0),
        "format-int32-min-null-rest": convert(14, 4, 4, fmt=I32_MIN),
        "zero-height": convert(0, 5, 0),
        "negative-both": convert(0, -3, -5),
        "int32-min-both": convert(0, I32_MIN, I32_MIN),
        "int32-min-by-one": convert(0, I32_MIN, 1),
        "int32-max-both": convert(0, I32_MAX, I32_MAX),
        "nan-intrinsics": convert(0, 9, 3, (nan, nan, nan, nan)),
        "inf-intrinsics": convert(0, 9, 3, (inf, -inf, -inf, inf)),
        "zero-focal": convert(0, 9, 3, (0.0, 4.0, -0.0, 1.0)),
        "huge-focal": convert(0, 9, 3, (1e300, 1e300, 5e-324, -1e308)),
    },
    "align": {
        "2x2": align(0, 2, 2),
        "odd-17x3": align(0, 17, 3),
        "row-1x7": align(0, 1, 7),
        "column-7x1": align(0, 7, 1),
        "null-rotation": align(1, 4, 4),
        "null-translation": align(2, 4, 4),
        "null-points": align(4, 4, 4),
        "zero-width": align(0, 0, 4),
        "negative-both": align(0, -3, -5),
        "int32-min-both": align(0, I32_MIN, I32_MIN),
        "int32-max-both": align(0, I32_MAX, I32_MAX),
        "nan-transform": align(0, 5, 3, [nan] * 9, [inf, -inf, nan]),
        "huge-transform": align(0, 5, 3, [3e38] * 9, [3e38, -3e38, 1e-45]),
    },
    "kernels": {
        "2x2": kernels(2, 2),
        "odd-17x3": kernels(17, 3),
        "row-1x33": kernels(1, 33),
        "column-65x1": kernels(65, 1),
        "wide-641x2": kernels(641, 2),
        "nan-camera": kernels(15, 2, (nan, inf, -inf, nan)),
    },
}

for target, seeds in SEEDS.items():
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / f"seed-{name}").write_bytes(data)
