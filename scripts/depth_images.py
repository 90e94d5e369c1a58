"""Minimal PNG and TIFF writers (standard library only) for depth frames and
for deliberately odd images: 8-bit, colour, float. Used by the sample script,
the bad-input corpus script and the command's tests."""
import struct
import zlib


def _chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, pixels, bit_depth=16, colour_type=0):
    """pixels: the raw rows, big-endian samples, no filter bytes.
    colour_type 0 grey, 2 RGB, 4 grey+alpha, 6 RGBA."""
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour_type]
    row_bytes = width * channels * bit_depth // 8
    assert len(pixels) == row_bytes * height
    raw = b"".join(b"\0" + pixels[r * row_bytes:(r + 1) * row_bytes] for r in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) + _chunk(b"IDAT", zlib.compress(raw, 9))
            + _chunk(b"IEND", b""))


def png16(width, height, samples):
    """A 16-bit grey PNG from a flat sequence of ints, row-major."""
    return png(width, height, struct.pack(">%dH" % (width * height), *samples))


def tiff(width, height, pixels, bits=16, channels=1, sample_format=1):
    """A little-endian uncompressed single-strip TIFF. pixels: the raw
    little-endian samples. sample_format 1 unsigned, 2 signed, 3 float."""
    assert len(pixels) == width * height * channels * bits // 8

    header_size = 8
    extra = b""
    # Tags, sorted; values that do not fit in 4 bytes go after the IFD.
    ifd_size = 2 + 12 * 10 + 4
    extra_offset = header_size + ifd_size
    bits_field = struct.pack("<%dH" % channels, *([bits] * channels))
    format_field = struct.pack("<%dH" % channels, *([sample_format] * channels))

    def place(data):
        nonlocal extra
        if len(data) <= 4:
            return data.ljust(4, b"\0")
        offset = extra_offset + len(extra)
        extra += data + (b"\0" if len(data) % 2 else b"")
        return struct.pack("<I", offset)

    fields = [
        (256, 4, 1, struct.pack("<I", width)),
        (257, 4, 1, struct.pack("<I", height)),
        (258, 3, channels, place(bits_field)),
        (259, 3, 1, struct.pack("<HH", 1, 0)),
        (262, 3, 1, struct.pack("<HH", 2 if channels >= 3 else 1, 0)),
        (273, 4, 1, None),
        (277, 3, 1, struct.pack("<HH", channels, 0)),
        (278, 4, 1, struct.pack("<I", height)),
        (279, 4, 1, struct.pack("<I", len(pixels))),
        (339, 3, channels, place(format_field)),
    ]
    data_offset = extra_offset + len(extra)
    out = b"II*\0" + struct.pack("<I", header_size) + struct.pack("<H", len(fields))
    for tag, kind, count, value in fields:
        if value is None:
            value = struct.pack("<I", data_offset)
        out += struct.pack("<HHI", tag, kind, count) + value
    return out + struct.pack("<I", 0) + extra + pixels


def tiff16(width, height, samples):
    """A 16-bit grey TIFF from a flat sequence of ints, row-major."""
    return tiff(width, height, struct.pack("<%dH" % (width * height), *samples))
