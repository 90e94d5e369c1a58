#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpus (corpus/<target>/seed-*).

Each seed is laid out as its target decodes it (see the comment at the top of
each *_fuzzer.cpp). Inputs that libFuzzer found and merged sit beside them
under their hash names; rerunning this script rewrites only the seeds.
"""
import base64
import math
import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "scripts"))
import camera_texts  # noqa: E402
import depth_images  # noqa: E402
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


DEPTH, INTRINSICS, EXTRINSICS, COLOUR, POSE, TRAJECTORY = 0, 1, 2, 3, 4, 5
CLOUD = 240  # and every value above
METRES = 6  # added to POSE or TRAJECTORY: read with a translation scale of 1000


def readers(selector, content):
    return bytes([selector]) + (content.encode() if isinstance(content, str) else content)


def files(pattern, selector):
    """The command's own sample and bad-input files, as seeds of one reader."""
    found = sorted((ROOT / "tests" / "bad-inputs").glob(pattern)) + sorted((ROOT / "data" / "sample").glob(pattern))
    return {f"{p.parent.name}-{p.name}": readers(selector, p.read_bytes()) for p in found if p.is_file()}


def cloud_seeds():
    """Clouds as depthcloud, PCL and Open3D write them (the cloud reader's
    PCL-format fixtures, which need no Open3D), and small ones of each kind."""
    import tempfile
    sys.path.insert(0, str(ROOT / "tests" / "tool_units"))
    import write_cloud_fixtures  # noqa: E402
    out = {}
    with tempfile.TemporaryDirectory() as folder:
        write_cloud_fixtures.pcl_clouds(pathlib.Path(folder))
        for p in sorted(pathlib.Path(folder).iterdir()):
            if p.suffix != ".expected":
                out["cloud-" + p.name] = readers(CLOUD, p.read_bytes())
    xyz = "property float x\nproperty float y\nproperty float z\n"
    rgb = "property uchar red\nproperty uchar green\nproperty uchar blue\n"
    points = [(1.5, -2.0, 800.0), (float("nan"),) * 3, (0.25, 3e38, -1e-40)]
    body = b"".join(struct.pack("<3f3B", *p, 10 * i, 20 * i, 30 * i) for i, p in enumerate(points))
    out["cloud-ply-binary-rgb"] = readers(CLOUD, ("ply\nformat binary_little_endian 1.0\ncomment written by depthcloud\n"
                                                  "element vertex 3\n" + xyz + rgb + "end_header\n").encode() + body)
    out["cloud-ply-ascii-padded"] = readers(CLOUD, "ply\nformat ascii 1.0\nelement vertex 2                   \n" + xyz
                                            + "end_header\n1 2 3\nnan nan nan\n")
    pcd = ("# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F F\n"
           "COUNT 1 1 1 1\nWIDTH 3\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 3\nDATA %s\n")
    out["cloud-pcd-binary-rgb"] = readers(CLOUD, (pcd % "binary").encode() + b"".join(
        struct.pack("<3fI", *p, (10 * i) << 16 | 7) for i, p in enumerate(points)))
    out["cloud-pcd-ascii-rgb"] = readers(CLOUD, pcd % "ascii" + "1 2 3 2.3509886e-38\nnan nan nan 0\n4 5 6 4278190335\n")
    return out


def frame(w, h):
    return [EDGES[i % len(EDGES)] for i in range(w * h)]


def tiff_with(base, tag, value):
    """base with the LONG/SHORT field `tag` of its first IFD set to value."""
    out = bytearray(base)
    count = struct.unpack_from("<H", out, 8)[0]
    for e in range(10, 10 + 12 * count, 12):
        if struct.unpack_from("<H", out, e)[0] == tag:
            out[e + 2:e + 4] = struct.pack("<H", 4)
            out[e + 8:e + 12] = struct.pack("<I", value)
    return bytes(out)


def tiff_size_twice(base, first_width, second_width):
    """base claiming first_width, with its RowsPerStrip field turned into a
    second ImageWidth: libtiff keeps the first, a careless check the last."""
    out = bytearray(tiff_with(base, 256, first_width))
    count = struct.unpack_from("<H", out, 8)[0]
    for e in range(10, 10 + 12 * count, 12):
        if struct.unpack_from("<H", out, e)[0] == 278:
            out[e:e + 12] = struct.pack("<HHII", 256, 4, 1, second_width)
    return bytes(out)


def tiff_big_endian(w, h, samples_):
    """A big-endian single-strip 16-bit grey TIFF."""
    fields = [(256, 4, w), (257, 4, h), (258, 3, 16), (259, 3, 1), (262, 3, 1), (273, 4, None),
              (277, 3, 1), (278, 4, h), (279, 4, 2 * w * h)]
    data_offset = 8 + 2 + 12 * len(fields) + 4
    out = b"MM\0*" + struct.pack(">IH", 8, len(fields))
    for tag, kind, value in fields:
        value = data_offset if value is None else value
        out += struct.pack(">HHI", tag, kind, 1) + (struct.pack(">HH", value, 0) if kind == 3 else struct.pack(">I", value))
    return out + struct.pack(">I", 0) + struct.pack(f">{w * h}H", *samples_)


def cam_yaml(k, extra=""):
    return "%YAML:1.0\n---\n" + extra + "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n" \
        f"   data: [ {', '.join(map(str, k))} ]\n"


def ext_yaml(r, t):
    return (f"R: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ {', '.join(map(str, r))} ]\n"
            f"T: [ {', '.join(map(str, t))} ]\n")


def jpeg(w, h, segments=b""):
    """A baseline JPEG's markers up to its frame header (no scan): enough for the
    header check, and the decoder must refuse the rest cleanly."""
    app0 = b"\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    sof = b"\xff\xc0\x00\x11\x08" + struct.pack(">HH", h, w) + b"\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00"
    return b"\xff\xd8" + app0 + segments + sof


def colour_seeds():
    rgb = bytes((i * 7) % 256 for i in range(3 * 5 * 4))
    return {
        "colour-png-rgb-5x4": readers(COLOUR, depth_images.png(5, 4, rgb, bit_depth=8, colour_type=2)),
        "colour-png-rgba-5x4": readers(COLOUR, depth_images.png(5, 4, rgb + rgb[:20], bit_depth=8, colour_type=6)),
        "colour-png-grey-5x4": readers(COLOUR, depth_images.png(5, 4, rgb[:20], bit_depth=8, colour_type=0)),
        "colour-png-grey-alpha-5x4": readers(COLOUR, depth_images.png(5, 4, rgb[:40], bit_depth=8, colour_type=4)),
        "colour-tiff-rgb-5x4": readers(COLOUR, depth_images.tiff(5, 4, rgb, bits=8, channels=3)),
        "colour-jpeg-header-only": readers(COLOUR, jpeg(16, 8)),
        "colour-jpeg-zero-height": readers(COLOUR, jpeg(16, 0)),
        "colour-jpeg-65535-square": readers(COLOUR, jpeg(65535, 65535)),
        "colour-jpeg-fill-bytes": readers(COLOUR, jpeg(16, 8, b"\xff\xff\xff")),
        "colour-jpeg-short-segment": readers(COLOUR, jpeg(16, 8)[:-12]),
        **complete_jpegs(),
    }


def complete_jpegs():
    """Whole JPEG files (colour and grey) for the decoder itself, written with
    Pillow when it is there (left as they are otherwise)."""
    try:
        import io
        from PIL import Image
    except ImportError:
        return {}
    out = {}
    for name, mode in (("colour-jpeg-rgb-13x9", "RGB"), ("colour-jpeg-grey-13x9", "L")):
        image = Image.new(mode, (13, 9))
        image.putdata([((i * 37) % 256,) * len(mode) if mode == "RGB" else (i * 37) % 256 for i in range(13 * 9)])
        buffer = io.BytesIO()
        image.save(buffer, format="JPEG", quality=75)
        out[name] = readers(COLOUR, buffer.getvalue())
    return out


K = [525.0, 0, 319.5, 0, 525.0, 239.5, 0, 0, 1]
K_BASE64 = base64.b64encode(b"1d".ljust(24) + struct.pack("<9d", *K)).decode()
IDENTITY = [1, 0, 0, 0, 1, 0, 0, 0, 1]
TIFF_17X3 = depth_images.tiff16(17, 3, frame(17, 3))
XML_CAMERA = ('<?xml version="1.0"?>\n<opencv_storage>\n<image_width>640</image_width>\n'
              '<camera_matrix type_id="opencv-matrix"><rows>3</rows><cols>3</cols><dt>d</dt>\n'
              '<data>525. 0. 319.5 0. 525. 239.5 0. 0. 1.</data></camera_matrix>\n</opencv_storage>\n')
XML_POSE = ('<?xml version="1.0"?>\n<opencv_storage>\n<R type_id="opencv-matrix"><rows>3</rows><cols>3</cols>'
            f'<dt>f</dt>\n<data>{" ".join(map(str, ROT))}</data></R>\n<T>{" ".join(map(str, TRANS))}</T>\n'
            '</opencv_storage>\n')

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
    "readers": {
        **files("*.png", DEPTH),
        **{f"colour-{name}": seed for name, seed in files("*.png", COLOUR).items()},
        **files("*.jpg", COLOUR),
        **colour_seeds(),
        **files("*.tif", DEPTH),
        **files("cam*.yml", INTRINSICS),
        **files("cam*.json", INTRINSICS),
        **files("cam*.xml", INTRINSICS),
        **files("ext*.yml", EXTRINSICS),
        **files("cam*.txt", INTRINSICS),
        **files("cloud-*", CLOUD),
        **cloud_seeds(),
        # Nested just within and just past the readers' limit of 16 levels.
        **{f"cam-nested-{kind}-{levels}": readers(INTRINSICS, camera_texts.nested(kind, levels))
           for kind in camera_texts.KINDS for levels in (16, 17)},
        "png-1x1": readers(DEPTH, depth_images.png16(1, 1, [1500])),
        "png-odd-17x3": readers(DEPTH, depth_images.png16(17, 3, frame(17, 3))),
        "png-row-1x9": readers(DEPTH, depth_images.png16(1, 9, frame(1, 9))),
        "png-column-9x1": readers(DEPTH, depth_images.png16(9, 1, frame(9, 1))),
        "png-8192-wide-claimed": readers(DEPTH, depth_images.png16(8192, 1, frame(8192, 1))[:60]),
        "png-8193x8192-claimed": readers(DEPTH, depth_images.png16(1, 1, [7]).replace(
            struct.pack(">II", 1, 1), struct.pack(">II", 8193, 8192), 1)),
        "tiff-odd-17x3": readers(DEPTH, TIFF_17X3),
        "tiff-big-endian-5x4": readers(DEPTH, tiff_big_endian(5, 4, frame(5, 4))),
        "tiff-one-row-per-strip-claimed": readers(DEPTH, tiff_with(TIFF_17X3, 278, 1)),
        "tiff-strip-bytes-huge": readers(DEPTH, tiff_with(TIFF_17X3, 279, 2**31)),
        "tiff-strip-offset-past-end": readers(DEPTH, tiff_with(TIFF_17X3, 273, 2**32 - 2)),
        "tiff-width-int32-max": readers(DEPTH, tiff_with(TIFF_17X3, 256, 2**31 - 1)),
        "tiff-size-given-twice": readers(DEPTH, tiff_size_twice(TIFF_17X3, 100000, 17)),
        "tiff-short-ifd": readers(DEPTH, TIFF_17X3[:20]),
        "bigtiff": readers(DEPTH, b"II+\0\x08\0\0\0" + bytes(16)),
        "cam-headerless": readers(INTRINSICS, cam_yaml(K)[len("%YAML:1.0\n---\n"):]),
        "pose-identity": readers(POSE, "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"),
        "pose-metres": readers(POSE + METRES, "0.990808 0.056834 -0.122757 0.053063\n"
                               "-0.056993 0.998372 0.002223 0.003453\n0.122684 0.004794 0.992434 0.025056\n0 0 0 1\n"),
        "pose-huge-t": readers(POSE + METRES, "1 0 0 3e35\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"),
        "pose-reflection": readers(POSE, "-1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"),
        "pose-signs-exponents": readers(POSE, "+1e0 -0 0. 1e-310\n0 1 0 -5E2\n0 0 1.0 inf\n0 0 0 1"),
        "trajectory-tum": readers(TRAJECTORY + METRES, "# timestamp tx ty tz qx qy qz qw\n"
                                  "1305031102.175304 1.3405 0.6266 1.6575 0.6574 0.6126 -0.2949 -0.3248\n"
                                  "1305031102.211214 1.3303 0.6256 1.6464 0.6579 0.6161 -0.2932 -0.3189\n"),
        "trajectory-unsorted-crlf": readers(TRAJECTORY, "2 0 0 0 0 0 0 1\r\n1 0 0 0 0 0 0 1 # c\r\n\r\n"),
        "trajectory-same-time": readers(TRAJECTORY, "1 0 0 0 0 0 0 1\n1 0 0 0 0 0 0 1\n"),
        "trajectory-long-quaternion": readers(TRAJECTORY, "1 0 0 0 0 0 0 1.0004\n"),
        "cam-flat-list": readers(INTRINSICS, "%YAML:1.0\nK: [ 525, 0, 319.5, 0, 525, 239.5, 0, 0, 1 ]\n"),
        "cam-sizes": readers(INTRINSICS, cam_yaml(K, "image_width: 640\nimage_height: 480\n")),
        "cam-negative-size": readers(INTRINSICS, cam_yaml(K, "image_width: -640\n")),
        "cam-huge-focal": readers(INTRINSICS, cam_yaml([1e308, 0, -1e308, 0, 5e-324, 1e300, 0, 0, 1])),
        "cam-json": readers(INTRINSICS, '{ "cameraMatrix": [525.0, 0, 319.5, 0, 525.0, 239.5, 0, 0, 1],'
                                        ' "image_height": 480 }\n'),
        "cam-xml": readers(INTRINSICS, XML_CAMERA),
        "cam-int-matrix": readers(INTRINSICS, cam_yaml([525, 0, 319, 0, 525, 239, 0, 0, 1]).replace("dt: d", "dt: i")),
        "cam-rows-not-a-number": readers(INTRINSICS, cam_yaml(K).replace("rows: 3", "rows: =")),
        "cam-rows-negative": readers(INTRINSICS, cam_yaml(K).replace("rows: 3", "rows: -3")),
        "cam-nd-matrix-huge": readers(INTRINSICS, "%YAML:1.0\nK: !!opencv-nd-matrix\n   sizes: [ 100000, 100000 ]\n"
                                                  "   dt: d\n   data: [ 1, 2, 3 ]\n"),
        "cam-indented-top-level": readers(INTRINSICS, "%YAML:1.0\n---\n K: 0\n- \n-\n"),
        "cam-key-after-document-start": readers(INTRINSICS, "--- K: 0\n- \n-\n"),
        "cam-empty-key": readers(INTRINSICS, cam_yaml(K) + "   : 1\n"),
        "cam-xml-ends-in-attribute": readers(INTRINSICS, '<?xml version="1.0"?>\n<opencv_storage>\n<K type_id= \n'),
        "cam-xml-nul-in-attribute": readers(INTRINSICS, XML_CAMERA.replace('type_id=', 'type_id=\0')),
        "cam-plain-3x3": readers(INTRINSICS, "525 0 319.5\n0 525 239.5\n0 0 1\n"),
        "cam-plain-4x4-crlf": readers(INTRINSICS, "525\t0\t319.5\t0\r\n0\t525\t239.5\t0\r\n0\t0\t1\t0\r\n0\t0\t0\t1\r\n"),
        # base64 as cv::FileStorage writes it (a 24-byte "1d" header, then little-endian doubles).
        "cam-base64-yaml": readers(INTRINSICS, "%YAML:1.0\n---\nK: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                                               "   data: !!binary |\n      " + K_BASE64 + "\n"),
        "cam-base64-json": readers(INTRINSICS, '{\n    "K": {\n        "type_id": "opencv-matrix",\n        "rows": 3,\n'
                                               '        "cols": 3,\n        "dt": "d",\n        "data": "$base64$'
                                               + K_BASE64 + '"\n    }\n}\n'),
        "cam-base64-xml": readers(INTRINSICS, '<?xml version="1.0"?>\n<opencv_storage>\n<K type_id="opencv-matrix">\n'
                                              '  <rows>3</rows>\n  <cols>3</cols>\n  <dt>d</dt>\n  <data type_id="binary">\n'
                                              "    " + K_BASE64 + "</data></K>\n</opencv_storage>\n"),
        "cam-json-comments": readers(INTRINSICS, '{ // K\n "K": [ /* fx */ 525, 0, 319.5, 0, 525, 239.5, 0, 0, 1 ] }\n'),
        "cam-yaml-alias": readers(INTRINSICS, "%YAML:1.0\nK: &k [ 525, 0, 319.5, 0, 525, 239.5, 0, 0, 1 ]\nD: *k\n"),
        "cam-yaml-two-documents": readers(INTRINSICS, '"",""'),
        "ext-headerless": readers(EXTRINSICS, ext_yaml(ROT, TRANS)),
        "ext-json": readers(EXTRINSICS, '{ "R": [%s], "T": [%s] }\n' % (", ".join(map(str, ROT)), ", ".join(map(str, TRANS)))),
        "ext-xml": readers(EXTRINSICS, XML_POSE),
        "ext-T-beyond-float": readers(EXTRINSICS, ext_yaml(IDENTITY, [1e39, -1e300, 0])),
        "ext-near-orthonormal": readers(EXTRINSICS, ext_yaml([1.0004, 0, 0, 0, 1, 0, 0, 0, 0.9996], [0, 0, 0])),
        "ext-nan-rotation": readers(EXTRINSICS, ext_yaml([".nan"] + IDENTITY[1:], [0, 0, 0])),
    },
}



def depth_png_seeds():
    """The fast PNG reader's differential target: PNG files as they are (the
    bad-input cases, the sample, crops of the real frames when they are beside
    the project), the same with CRCs rewritten, and frames built from bytes."""
    found = sorted((ROOT / "tests" / "bad-inputs").glob("*.png")) + sorted((ROOT / "data" / "sample").glob("*.png"))
    seeds = {f"{p.parent.name}-{p.name}": p.read_bytes() for p in found if p.is_file()}
    real = ROOT.parent / "shared" / "data" / "real"
    frames = sorted(real.glob("*.depth.png")) + sorted((real / "rgbd-sequence").glob("*.depth.png"))
    try:
        import numpy
        from PIL import Image
    except ImportError:
        frames = []
    for p in frames[:6]:
        pixels = numpy.asarray(Image.open(p)).astype(numpy.uint16)
        h, w = pixels.shape
        crop = pixels[h // 2:h // 2 + 24, w // 2:w // 2 + 37]
        seeds[f"real-crop-{p.name}"] = depth_images.png16(crop.shape[1], crop.shape[0], crop.flatten().tolist())
    small = depth_images.png16(5, 3, frame(5, 3))
    seeds["crc-fixed-small"] = b"\x00" + small
    for name, params in {"built-9x4-all-filters": bytes([9, 4, 0, 0, 0, 6, 0, 5, 0, 2, 4, 6, 8]),
                         "built-1x40-split": bytes([1, 40, 0x1f, 0, 0, 9, 3, 1, 8]),
                         "built-95x2-stored": bytes([95, 2, 0, 0, 0, 0, 0, 1, 8]),
                         "built-changed-crc-fixed": bytes([12, 6, 0x80, 0, 0x10, 6, 0, 1, 8, 40, 0])}.items():
        seeds[name] = b"\x01" + params + samples(64)
    return seeds


SEEDS["depth_png"] = depth_png_seeds()


class Bits:
    """DEFLATE bits, LSB first; Huffman codes from their first bit."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, n):
        self.value |= value << self.count
        self.count += n
        return self

    def code(self, code, n):
        return self.put(int(f"{code:0{n}b}"[::-1], 2), n)

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def zlib_strictness_seeds():
    import zlib
    noise = bytes((i * i * 7 + i // 3) % 23 for i in range(3000))
    data = {"depth": struct.pack("<480H", *frame(40, 12)), "noise": noise, "text": b"the valid depth window is 200..1500 mm; " * 40}
    seeds = {}
    strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
                  "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
    for name, payload in data.items():
        for strategy_name, strategy in strategies.items():
            for level in (1, 9):
                c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
                seeds[f"{name}-{strategy_name}-{level}"] = c.compress(payload) + c.flush()
    # Where the inflaters part: a fixed block with length 286, and one with
    # distance code 30; then a stored block before a fixed one.
    seeds["fixed-length-286"] = Bits().put(1, 1).put(1, 2).code(0x30, 8).code(0xc6, 8).code(0, 5).code(0, 7).bytes()
    seeds["fixed-distance-30"] = Bits().put(1, 1).put(1, 2).code(0x30, 8).code(0xc5, 8).code(30, 5).code(0, 7).bytes()
    seeds["stored-then-fixed"] = b"\x00\x02\x00\xfd\xffab" + Bits().put(1, 1).put(1, 2).code(0x30, 8).code(0, 7).bytes()
    return seeds


SEEDS["zlib_strictness"] = zlib_strictness_seeds()

for target, seeds in SEEDS.items():
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / f"seed-{name}").write_bytes(data)
