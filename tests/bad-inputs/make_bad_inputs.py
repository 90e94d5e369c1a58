#!/usr/bin/env python3
"""Writes the bad-input corpus of the depthcloud command next to this script
(deterministic; cases.tsv lists what each file must provoke)."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "scripts"))
import depth_images  # noqa: E402

W, H = 8, 6
SAMPLES = [200 + 13 * i for i in range(W * H)]


def write(name, data):
    mode = "w" if isinstance(data, str) else "wb"
    os.makedirs(os.path.dirname(os.path.join(here, name)), exist_ok=True)
    with open(os.path.join(here, name), mode) as f:
        f.write(data)


def camera(matrix_text, extra=""):
    return "%YAML:1.0\n---\n" + extra + matrix_text


def opencv_matrix(name, rows, cols, values):
    return "%s: !!opencv-matrix\n   rows: %d\n   cols: %d\n   dt: d\n   data: [ %s ]\n" % (
        name, rows, cols, ", ".join(str(v) for v in values))


def main():
    good_png = depth_images.png16(W, H, SAMPLES)
    good_tif = depth_images.tiff16(W, H, SAMPLES)
    write("good.png", good_png)
    write("in-place.pcd", good_png)  # a real frame with a cloud's name: must never be overwritten
    write("empty.png", b"")
    write("not-an-image.png", "this is a text file, not a depth frame\n")
    write("truncated.png", good_png[: len(good_png) // 2])
    write("signature-only.png", good_png[:8])
    corrupt = bytearray(good_png)
    idat = corrupt.index(b"IDAT")
    for i in range(idat + 6, idat + 30):
        corrupt[i] ^= 0x5A
    write("corrupt.png", bytes(corrupt))
    write("truncated.tif", good_tif[: len(good_tif) - 40])
    bad_ifd = bytearray(good_tif)
    bad_ifd[4:8] = struct.pack("<I", 1 << 30)
    write("corrupt.tif", bytes(bad_ifd))
    write("eight-bit.png", depth_images.png(W, H, bytes(range(W * H)), bit_depth=8))
    write("colour.png", depth_images.png(W, H, struct.pack(">%dH" % (3 * W * H), *(SAMPLES * 3)), colour_type=2))
    write("colour-8bit.png", depth_images.png(W, H, bytes(3 * W * H), bit_depth=8, colour_type=2))
    write("grey-alpha.png", depth_images.png(W, H, struct.pack(">%dH" % (2 * W * H), *(SAMPLES * 2)), colour_type=4))
    write("float.tif", depth_images.tiff(W, H, struct.pack("<%df" % (W * H), *SAMPLES), bits=32, sample_format=3))
    write("signed.tif", depth_images.tiff(W, H, struct.pack("<%dh" % (W * H), *SAMPLES), sample_format=2))
    # Headers claiming 100000 x 100000 pixels over a few bytes of data.
    huge_png = bytearray(good_png)
    huge_png[16:24] = struct.pack(">II", 100000, 100000)
    write("huge.png", bytes(huge_png))
    huge_tif = bytearray(good_tif)
    huge_tif[10 + 8:10 + 12] = struct.pack("<I", 100000)   # ImageWidth, the IFD's first entry
    huge_tif[22 + 8:22 + 12] = struct.pack("<I", 100000)   # ImageLength
    write("huge.tif", bytes(huge_tif))
    os.makedirs(os.path.join(here, "folder.png"), exist_ok=True)
    write(os.path.join("folder.png", "README"), "A folder named like a frame, holding no frame.\n")
    # Another name of that folder, for outputs spelled two ways.
    if not os.path.islink(os.path.join(here, "folder-link")):
        os.symlink("folder.png", os.path.join(here, "folder-link"))

    k = [525.0, 0, 3.5, 0, 525.0, 2.5, 0, 0, 1]
    write("camera.yml", camera(opencv_matrix("camera_matrix", 3, 3, k)))
    write("camera-640x480.yml", camera(opencv_matrix("camera_matrix", 3, 3, k), "image_width: 640\nimage_height: 480\n"))
    write("cam-no-matrix.yml", camera("distortion_coefficients: [ 0., 0., 0., 0., 0. ]\n"))
    write("cam-2x3.yml", camera(opencv_matrix("camera_matrix", 2, 3, k[:6])))
    write("cam-text.yml", camera("camera_matrix: [ fx, 0, cx, 0, fy, cy, 0, 0, 1 ]\n"))
    write("cam-skew.yml", camera(opencv_matrix("K", 3, 3, [525.0, 2.0, 3.5, 0, 525.0, 2.5, 0, 0, 1])))
    write("cam-zero-focal.yml", camera(opencv_matrix("K", 3, 3, [0.0, 0, 3.5, 0, 525.0, 2.5, 0, 0, 1])))
    write("cam-nan.yml", camera(opencv_matrix("K", 3, 3, [".nan", 0, 3.5, 0, 525.0, 2.5, 0, 0, 1])))
    write("cam-short-data.yml", camera(opencv_matrix("camera_matrix", 3, 3, k[:5])))
    write("cam-malformed.yml", "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: [3\n  cols: }\n")
    write("cam-bad-size.yml", camera(opencv_matrix("camera_matrix", 3, 3, k), "image_width: wide\nimage_height: 6\n"))
    write("cam-empty.yml", "")
    write("cam-binary.yml", bytes(range(256)))
    write("cam.json", '{ "K": [525.0, 0, 3.5, 0, 525.0, 2.5, 0, 0] }\n')
    write("ext-no-T.yml", camera(opencv_matrix("R", 3, 3, [1, 0, 0, 0, 1, 0, 0, 0, 1])))
    write("ext-not-rotation.yml", camera(opencv_matrix("R", 3, 3, [2, 0, 0, 0, 1, 0, 0, 0, 1])
                                         + opencv_matrix("T", 3, 1, [0, 0, 0])))
    write("ext-reflection.yml", camera(opencv_matrix("R", 3, 3, [-1, 0, 0, 0, 1, 0, 0, 0, 1])
                                       + opencv_matrix("T", 3, 1, [0, 0, 0])))
    write("ext-T-2.yml", camera(opencv_matrix("R", 3, 3, [1, 0, 0, 0, 1, 0, 0, 0, 1])
                                + opencv_matrix("T", 2, 1, [0, 0])))
    # Transforms each within the float range that move points of a frame past it: a translation near the
    # largest float, and a 45-degree turn of points near it (deep.png: every sample at the deepest valid depth).
    write("ext-far-T.yml", camera(opencv_matrix("R", 3, 3, [1, 0, 0, 0, 1, 0, 0, 0, 1])
                                  + opencv_matrix("T", 3, 1, [3.4028e38, 0, 0])))
    half = 0.5 ** 0.5
    write("ext-turn-45.yml", camera(opencv_matrix("R", 3, 3, [half, -half, 0, half, half, 0, 0, 0, 1])
                                    + opencv_matrix("T", 3, 1, [0, 0, 0])))
    write("deep.png", depth_images.png16(W, H, [1500] * (W * H)))
    # Positive, finite doubles that are 0 or infinite as floats, and a principal point that overflows X.
    write("cam-tiny-focal.yml", camera(opencv_matrix("K", 3, 3, [1e-300, 0, 3.5, 0, 525.0, 2.5, 0, 0, 1])))
    write("cam-huge-focal.yml", camera(opencv_matrix("K", 3, 3, [525.0, 0, 3.5, 0, 1e300, 2.5, 0, 0, 1])))
    write("cam-far-principal.yml", camera(opencv_matrix("K", 3, 3, [525.0, 0, 1e300, 0, 525.0, 2.5, 0, 0, 1])))

    # Nested far past what OpenCV's recursive parsers survive (their stack
    # overflows near 33,000 levels), in each syntax that nests.
    deep = 33000
    write("cam-deep-flow.yml", "%YAML:1.0\nK: " + "[" * deep + "]" * deep + "\n")
    write("cam-deep-dashes.yml", "%YAML:1.0\nK:\n  " + "- " * deep + "1\n")
    write("cam-deep.json", '{ "K": ' + "[" * deep + "]" * deep + " }\n")
    write("cam-deep.xml", '<?xml version="1.0"?>\n<opencv_storage>\n' + "<a>" * deep + "</a>" * deep
          + "\n</opencv_storage>\n")
    write("ext-deep.yml", "%YAML:1.0\nR: " + "{a: " * deep + "1" + "}" * deep + "\n")
    # OpenCV's YAML parser never returns when a line other than "---" follows "...".
    write("cam-document-end.yml", "%YAML:1.0\nK: 1\n...\n- 2\n")
    write("cam-after-document-end.yml", "%YAML:1.0\nK: 1\n...-\n---\n")
    # An untagged matrix with both sizes and rows: OpenCV allocates rows x cols, and reads a rows that is
    # not a number as INT_MAX (48 GB here).
    write("cam-rows-and-sizes.yml", "%YAML:1.0\nK:\n   rows: many\n   sizes: 3\n   cols: 3\n   dt: d\n"
          "   data: [ 525., 0, 3.5, 0, 525., 2.5, 0, 0, 1 ]\n")
    # A tagged value as the whole document, then more lines: OpenCV's parser loops forever.
    write("cam-bare-top-level.yml", "%YAML:1.0\n---\n!K -]\nfx\n-\n")
    # A carriage return of its own right after an XML attribute's '=' crashes OpenCV's parser.
    write("cam-lone-cr.xml", '<?xml version="1.0"?>\r\n<opencv_storage>\r\n<K type_id=\r"opencv-matrix">'
          '<rows>3</rows></K>\r\n</opencv_storage>\r\n')
    # OpenCV's JSON parser names its own function for this one ("parseMap").
    write("cam-unexpected.json", "{{")
    # No "%YAML:1.0" line: OpenCV is given one, yet the line numbers are the file's.
    write("cam-headerless-error.yml", "K: [ 525.0, 0, 3.5,\n  0, 525.0 2.5, 0, 0, 1 ]\n")
    # A dataset's calibration notes: comments and several bare matrices, not a camera file.
    write("cam-info.txt", "# Scene: desk\n\n# Colour camera intrinsic matrix\n 525.0\t 0.0\t 319.5\n 0.0\t 525.0\t"
          " 239.5\n 0.0\t 0.0\t 1.0\n\n# Depth camera intrinsic matrix\n 475.0\t 0.0\t 314.0\n 0.0\t 475.0\t"
          " 245.0\n 0.0\t 0.0\t 1.0\n")
    # Bare matrices of the wrong shape, and a 4x4 that is not [K 0; 0 0 0 1].
    write("cam-plain-2x3.txt", "525 0 3.5\n0 525 2.5\n")
    write("cam-plain-4x4.txt", "525 0 3.5 0.1\n0 525 2.5 0\n0 0 1 0\n0 0 0 1\n")
    # An alias repeats a node: a few bytes could stand for gigabytes once expanded.
    write("cam-alias.yml", "%YAML:1.0\nK: &k [ 525.0, 0, 3.5, 0, 525.0, 2.5, 0, 0, 1 ]\nD: *k\n")
    # Which of two equal keys counts differs between readers.
    write("cam-repeated-key.yml", camera(opencv_matrix("K", 3, 3, [525.0, 0, 3.5, 0, 525.0, 2.5, 0, 0, 1])
                                         + opencv_matrix("K", 3, 3, [600.0, 0, 3.5, 0, 600.0, 2.5, 0, 0, 1])))

    # Colour images: colour-8bit.png is a good one of the frame's size.
    write("cam-huge-size.yml", camera(opencv_matrix("camera_matrix", 3, 3, k), "image_width: 100000\nimage_height: 100000\n"))
    write("colour-4x4.png", depth_images.png(4, 4, bytes(3 * 16), bit_depth=8, colour_type=2))
    app0 = b"\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    write("truncated.jpg", b"\xff\xd8" + app0 + b"\xff\xdb\x00\x43\x00")
    # A frame header (SOF0) claiming 60000 x 60000 pixels, 8-bit, 3 components.
    write("huge.jpg", b"\xff\xd8" + app0 + b"\xff\xc0\x00\x11\x08" + struct.pack(">HH", 60000, 60000) + b"\x03"
          + b"\x01\x11\x00\x02\x11\x00\x03\x11\x00")

    # Pose files of good.png for fuse, one folder each (--poses FOLDER).
    rows = ["1 0 0 0", "0 1 0 0", "0 0 1 0", "0 0 0 1"]
    poses = {
        "good": rows,
        "reflection": ["-1 0 0 0"] + rows[1:],
        "not-rotation": ["1 0.1 0 0"] + rows[1:],
        "last-row": rows[:3] + ["0 0 0.5 1"],
        "nan": rows[:2] + ["0 0 1 nan"] + rows[3:],
        "short": rows[:3] + ["0 0 0"],
        "long": rows + ["7"],
        "text": rows[:1] + ["0 one 0 0"] + rows[2:],
        "huge-t": ["1 0 0 1e36"] + rows[1:],
        "far-t": ["1 0 0 3.4028e38"] + rows[1:],
        "empty": [],
    }
    for name, lines in poses.items():
        write("pose-%s/good.pose.txt" % name, "".join(l + "\n" for l in lines))
    write("pose-good/corrupt.pose.txt", "".join(l + "\n" for l in rows))

    # Clouds for view: one good, and headers that lie about what follows them.
    xyz = "property float x\nproperty float y\nproperty float z\n"
    write("cloud-good.ply", "ply\nformat ascii 1.0\nelement vertex 2\n" + xyz + "end_header\n1 2 3\n4 5 6\n")
    write("cloud-empty.ply", b"")
    write("cloud-text.pcd", "a text file, not a cloud\n")
    write("cloud-huge-count.ply", b"ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n" + xyz.encode()
          + b"end_header\n" + bytes(12))
    write("cloud-no-z.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
          "end_header\n1 2\n")
    write("cloud-short.ply", "ply\nformat ascii 1.0\nelement vertex 3\n" + xyz + "end_header\n1 2 3\n" + "\n" * 20)
    pcd = "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH %d\nHEIGHT %d\nDATA %s\n"
    write("cloud-lz4.pcd", pcd % (1, 1, "binary_lz4") + "\0" * 12)
    write("cloud-truncated.pcd", (pcd % (640, 480, "binary")).encode() + bytes(12 * 1000))
    # binary_compressed: 3 bytes that would unpack to 12 MB, and a stream that reaches back before its start.
    write("cloud-huge-compressed.pcd", (pcd % (1000000, 1, "binary_compressed")).encode()
          + struct.pack("<II", 3, 12000000) + b"\x01ab")
    write("cloud-corrupt-lzf.pcd", (pcd % (1, 1, "binary_compressed")).encode() + struct.pack("<II", 3, 12)
          + b"\x00a\x20")
    write("in-place.html", "<!DOCTYPE html>\n<p>A page that names itself as its own output.</p>\n")


if __name__ == "__main__":
    main()
