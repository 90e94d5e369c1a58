#include "io/depth_png_reader.h"

#include <libdeflate.h>

#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "io/image_header.h"
#include "io/png_unfilter.h"
#include "io/zlib_strictness.h"

namespace depthcloud::tool {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// libpng's default limits on the frame (PNG_USER_WIDTH_MAX/HEIGHT_MAX) and on
// a chunk other than IDAT (PNG_USER_CHUNK_MALLOC_MAX); larger ones it refuses.
constexpr uint32_t kLibpngMaxSide = 1000000;
constexpr uint32_t kLibpngMaxChunk = 8000000;
constexpr uint32_t kMaxChunkLength = 0x7fffffffu;

uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// libpng's bound on one IDAT chunk (png_check_chunk_length): the raw image
// data plus the zlib overhead of stored blocks.
uint64_t libpng_idat_limit(uint32_t width, uint32_t height) {
  uint64_t row_factor = uint64_t{width} * 2 + 1;
  uint64_t limit = uint64_t{height} * row_factor;
  if (row_factor > 32566) row_factor = 32566;
  limit += 6 + 5 * (limit / row_factor + 1);
  return limit < kMaxChunkLength ? limit : kMaxChunkLength;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct Chunks {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::pair<const uint8_t*, size_t>> idat;  // the IDAT data, in order
};

// Walks the chunks from IHDR to IEND, checking every CRC. Declines (false)
// wherever libpng would refuse, warn or transform, and wherever the layout is
// not the one read here; ancillary chunks with a good CRC are skipped, as
// OpenCV's decoder applies none of them to 16-bit grey samples.
bool walk_chunks(const uint8_t* data, size_t size, Chunks& chunks) {
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return false;
  size_t pos = sizeof kSignature;
  bool seen_ihdr = false;
  bool idat_ended = false;
  for (;;) {
    if (size - pos < 12) return false;
    const uint32_t length = load_be32(data + pos);
    const uint8_t* const type = data + pos + 4;
    if (length > kMaxChunkLength || size - pos - 12 < length) return false;
    if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3])) return false;
    const uint8_t* const body = type + 4;
    const uint32_t crc = libdeflate_crc32(0, type, size_t{length} + 4);
    if (crc != load_be32(body + length)) return false;
    pos += size_t{length} + 12;
    const bool ancillary = (type[0] & 0x20) != 0;
    if (!seen_ihdr) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
      chunks.width = load_be32(body);
      chunks.height = load_be32(body + 4);
      // 16-bit, greyscale, deflate, adaptive filtering, not interlaced.
      if (body[8] != 16 || body[9] != 0 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
      if (chunks.width == 0 || chunks.height == 0 || chunks.width > kLibpngMaxSide || chunks.height > kLibpngMaxSide)
        return false;
      seen_ihdr = true;
      continue;
    }
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (idat_ended || length > libpng_idat_limit(chunks.width, chunks.height)) return false;
      chunks.idat.emplace_back(body, length);
      continue;
    }
    if (!chunks.idat.empty()) idat_ended = true;
    if (std::memcmp(type, "IEND", 4) == 0) return length == 0 && !chunks.idat.empty();
    // Any other critical chunk (a PLTE, a second IHDR, one libpng does not
    // know) and large ancillary chunks are left to libpng, as is an IDAT
    // after another chunk (above): libpng reads those by rules of its own.
    if (!ancillary || length > kLibpngMaxChunk) return false;
  }
}

bool inflate_and_read(const Chunks& chunks, cv::Mat& depth) {
  const size_t row_bytes = size_t{chunks.width} * 2;
  const size_t raw_size = size_t{chunks.height} * (row_bytes + 1);
  // One IDAT is read where it lies; split ones are joined first.
  std::vector<uint8_t> joined;
  const uint8_t* stream = chunks.idat.front().first;
  size_t stream_size = chunks.idat.front().second;
  if (chunks.idat.size() > 1) {
    size_t total = 0;
    for (const auto& part : chunks.idat) total += part.second;
    joined.reserve(total);
    for (const auto& part : chunks.idat) joined.insert(joined.end(), part.first, part.first + part.second);
    stream = joined.data();
    stream_size = joined.size();
  }
  // zlib keeps only the window the stream's header names (2^(8+CINFO)), so a
  // match reaching further back fails in libpng but not in libdeflate, which
  // ignores it. With the whole image inside the window, no match can.
  if (stream_size < 2) return false;
  const unsigned window_log = 8u + (stream[0] >> 4);
  if (window_log < 15 && raw_size > (size_t{1} << window_log)) return false;

  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  // The scanlines are inflated into the frame's own storage (one row of
  // samples, a sample longer than the filtered rows), unfiltered there and
  // packed to its front: no second buffer of the frame's size, no copy.
  cv::Mat storage(1, static_cast<int>(raw_size / 2 + 1), CV_16UC1);
  uint8_t* const raw = storage.ptr<uint8_t>();
  size_t used = 0;
  // The stream must fill the image exactly and end with the last IDAT byte:
  // libpng only warns about a short image's end or extra data, and those
  // files are left to it.
  if (libdeflate_zlib_decompress_ex(decompressor.get(), stream, stream_size, raw, raw_size, &used, nullptr) !=
          LIBDEFLATE_SUCCESS ||
      used != stream_size) {
    return false;
  }
  // libdeflate reads a few streams that zlib, and so libpng, refuses.
  if (!zlib_would_accept(stream, stream_size)) return false;
  if (!unfilter_rows(raw, chunks.height, row_bytes)) return false;
  // Row y's samples move from byte y * (row_bytes + 1) + 1 to y * row_bytes:
  // always back, by y + 1 bytes, so each pair is read before anything
  // overwrites it. Big-endian to host order on the way.
  uint16_t* out = storage.ptr<uint16_t>();
  for (size_t y = 0; y < chunks.height; ++y) {
    const uint8_t* in = raw + y * (row_bytes + 1) + 1;
    for (size_t x = 0; x < chunks.width; ++x) {
      const unsigned high = in[2 * x], low = in[2 * x + 1];
      *out++ = static_cast<uint16_t>((high << 8) | low);
    }
  }
  const int pixels = static_cast<int>(uint64_t{chunks.width} * chunks.height);
  depth = storage.colRange(0, pixels).reshape(1, static_cast<int>(chunks.height));
  return true;
}

}  // namespace

bool read_depth_png(const uint8_t* data, size_t size, cv::Mat& depth) {
  depth.release();
  if (data == nullptr) return false;
  // The same header check as every decoder path, so nothing larger than the
  // frame limit is allocated here either.
  ImageHeader header;
  if (!peek_image_header(data, size, header).empty() || header.container != ImageContainer::png) return false;
  try {
    Chunks chunks;
    if (walk_chunks(data, size, chunks) && inflate_and_read(chunks, depth)) return true;
  } catch (const std::exception&) {
    // bad_alloc or cv::Exception: OpenCV's path gives the reason.
  }
  depth.release();
  return false;
}

}  // namespace depthcloud::tool
