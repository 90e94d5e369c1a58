/*
 * Finds an image's container from its leading bytes and its size from the header fields, without
 * decoding pixels. The entry point picks a parser by signature; the PNG, TIFF and JPEG parsers
 * each fill the header and finish with the same size limit. Offsets and lengths come from the file
 * itself, so each parser compares them with the bytes at hand before it follows them. The header's
 * values count only when the returned reason is empty, since a refusal can leave them partly set.
 */
#include "io/image_header.h"

#include <cstring>

namespace depthcloud::tool {

namespace {

uint32_t read_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// TIFF fields in the byte order the file declares.
struct TiffBytes {
  const uint8_t* data;
  size_t size;
  bool big_endian;

  // Subtracts instead of adding, so a huge offset or count cannot wrap around: with size 100,
  // offset 98 allows a count of 2 but not 3. u16 and u32 do no check of their own; callers must
  // ask here first.
  bool has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
  uint32_t u16(uint64_t offset) const {
    const uint8_t* p = data + offset;
    return big_endian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
  }
  uint32_t u32(uint64_t offset) const {
    const uint8_t* p = data + offset;
    return big_endian ? read_be32(p)
                      : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
  }
};

std::string check_size(const ImageHeader& header) {
  if (header.width == 0 || header.height == 0) return "image header claims an empty frame";
  // Two 32-bit factors cannot overflow 64 bits. 8192x8192 just passes, 8193x8192 does not; the
  // shape is free, so 16384x4096 passes too.
  const uint64_t pixels = uint64_t{header.width} * uint64_t{header.height};
  if (pixels > kMaxFramePixels || header.width > INT32_MAX || header.height > INT32_MAX) {
    return "image header claims " + std::to_string(header.width) + "x" + std::to_string(header.height) +
           " pixels, more than the 67108864 (8192x8192) accepted";
  }
  return "";
}

std::string peek_png(const uint8_t* data, size_t size, ImageHeader& header) {
  // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4).
  if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return "truncated or corrupt PNG image";
  header.container = ImageContainer::png;
  header.width = read_be32(data + 16);
  header.height = read_be32(data + 20);
  // Bit depth (1) and colour type (1) follow.
  if (size > 25) header.png_colour_type = data[25];
  return check_size(header);
}

std::string peek_tiff(const TiffBytes& t, ImageHeader& header) {
  if (!t.has(0, 8)) return "truncated or corrupt TIFF image";
  // Bytes 4 to 7 hold the offset of the first image directory, the only one looked at here.
  const uint64_t ifd = t.u32(4);
  if (!t.has(ifd, 2)) return "truncated or corrupt TIFF image";
  const uint64_t entries = t.u16(ifd);
  // A directory is a two-byte count and then 12 bytes an entry. This one check covers every read
  // in the loop below, as none goes past its entry's 12 bytes.
  if (!t.has(ifd + 2, entries * 12)) return "truncated or corrupt TIFF image";
  bool have_width = false;
  bool have_height = false;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t e = ifd + 2 + 12 * i;
    const uint32_t tag = t.u16(e);
    const uint32_t type = t.u16(e + 2);
    if (tag != 256 && tag != 257) continue;
    // ImageWidth / ImageLength: SHORT (3) or LONG (4), one value in place.
    uint32_t value = 0;
    if (type == 3) {
      // A SHORT fills the first two bytes of the four-byte value field in either byte order;
      // reading all four would give a wrong size in a big-endian file.
      value = t.u16(e + 8);
    } else if (type == 4) {
      value = t.u32(e + 8);
    } else {
      return "corrupt TIFF image (bad size field)";
    }
    // libtiff keeps the first of two equal tags: a second size would let the
    // decoder allocate for a frame this check never saw.
    if ((tag == 256 && have_width) || (tag == 257 && have_height)) return "corrupt TIFF image (size given twice)";
    if (tag == 256) {
      header.width = value;
      have_width = true;
    } else {
      header.height = value;
      have_height = true;
    }
  }
  if (!have_width || !have_height) return "corrupt TIFF image (no image size)";
  header.container = ImageContainer::tiff;
  return check_size(header);
}

// Walks the marker segments up to the frame header (SOFn), which holds the
// size; a scan or the end before it means there is no frame to decode.
std::string peek_jpeg(const uint8_t* data, size_t size, ImageHeader& header) {
  const char* const truncated = "truncated or corrupt JPEG image";
  // Starts after the two-byte start-of-image marker that the caller has matched.
  uint64_t pos = 2;
  while (true) {
    while (pos < size && data[pos] == 0xFF && pos + 1 < size && data[pos + 1] == 0xFF) ++pos;  // fill bytes
    if (pos + 2 > size || data[pos] != 0xFF) return truncated;
    const uint8_t marker = data[pos + 1];
    pos += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length field
    if (marker == 0xD9 || marker == 0xDA) return truncated;
    if (pos + 2 > size) return truncated;
    const uint64_t length = (uint64_t{data[pos]} << 8) | data[pos + 1];
    // The length counts its own two bytes, so less than 2 is malformed.
    if (length < 2 || length > size - pos) return truncated;
    // C4, C8 and CC lie within the SOFn range but are not frame headers (C4 holds Huffman tables).
    const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame_header) {
      // Length (2), precision (1), height (2), width (2), components (1).
      if (length < 8) return truncated;
      header.container = ImageContainer::jpeg;
      header.height = (uint32_t{data[pos + 3]} << 8) | data[pos + 4];
      header.width = (uint32_t{data[pos + 5]} << 8) | data[pos + 6];
      return check_size(header);
    }
    // pos stands on the length field, so a segment of length 16 moves it 16 bytes, to the next
    // marker.
    pos += length;
  }
}

}  // namespace

std::string peek_image_header(const uint8_t* data, size_t size, ImageHeader& header, bool allow_jpeg) {
  // Clears what an earlier call left, so the colour type stays -1 unless this image is a PNG that
  // gives it.
  header = ImageHeader{};
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return peek_png(data, size, header);
  if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0)) {
    return peek_tiff(TiffBytes{data, size, data[0] == 'M'}, header);
  }
  if (size >= 4 && (std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0)) {
    return "BigTIFF images are not supported";
  }
  if (allow_jpeg) {
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return peek_jpeg(data, size, header);
    return "not a PNG, JPEG or TIFF image";
  }
  return "not a PNG or TIFF image";
}

}  // namespace depthcloud::tool
