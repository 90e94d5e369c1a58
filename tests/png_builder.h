// 16-bit greyscale PNGs built chunk by chunk for the fast PNG reader's tests
// and its differential fuzzer: each row's filter chosen, the zlib stream made
// by libdeflate at a chosen level and cut into IDAT chunks of a chosen size,
// and chunks added, broken or moved to make the cases either reader must meet.
#ifndef DEPTHCLOUD_TESTS_PNG_BUILDER_H
#define DEPTHCLOUD_TESTS_PNG_BUILDER_H

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace png_builder {

inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk with its length and CRC.
inline void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  put_be32(out, static_cast<uint32_t>(body.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put_be32(out, libdeflate_crc32(0, typed.data(), typed.size()));
}

inline int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The scanlines of `samples` (width x height, row-major), row y filtered
// with filters[y % filters.size()] (0..4).
inline std::vector<uint8_t> filtered_scanlines(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height,
                                               const std::vector<uint8_t>& filters) {
  const size_t row_bytes = size_t{width} * 2;
  std::vector<uint8_t> raw(row_bytes * height);
  for (size_t i = 0; i < samples.size(); ++i) {
    raw[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
    raw[2 * i + 1] = static_cast<uint8_t>(samples[i]);
  }
  std::vector<uint8_t> out;
  out.reserve((row_bytes + 1) * height);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t filter = filters[y % filters.size()];
    out.push_back(filter);
    for (size_t i = 0; i < row_bytes; ++i) {
      const int x = raw[y * row_bytes + i];
      const int a = i >= 2 ? raw[y * row_bytes + i - 2] : 0;
      const int b = y > 0 ? raw[(y - 1) * row_bytes + i] : 0;
      const int c = y > 0 && i >= 2 ? raw[(y - 1) * row_bytes + i - 2] : 0;
      const int predicted = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth(a, b, c)
                                          : 0;
      out.push_back(static_cast<uint8_t>(x - predicted));
    }
  }
  return out;
}

inline std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& data, int level) {
  libdeflate_compressor* const compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) std::abort();
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, data.size()));
  out.resize(libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// (From an array: GCC 12 at -O3 takes the initializer list's copy in an
// inlined default Options for uninitialized, a false -Wmaybe-uninitialized.)
constexpr uint8_t kEveryFilter[] = {0, 1, 2, 3, 4};

struct Options {
  std::vector<uint8_t> filters = std::vector<uint8_t>(std::begin(kEveryFilter), std::end(kEveryFilter));
  int level = 6;         // libdeflate's 0..12
  size_t idat_size = 0;  // bytes of zlib stream per IDAT chunk; 0: one chunk
  uint8_t bit_depth = 16;
  uint8_t colour_type = 0;
  uint8_t interlace = 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> before_idat;  // chunks between IHDR and IDAT
  std::vector<std::pair<std::string, std::vector<uint8_t>>> after_idat;   // chunks between IDAT and IEND
  std::vector<uint8_t> trailing;                                          // bytes after IEND
};

inline std::vector<uint8_t> build(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height,
                                  const Options& options = Options()) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {options.bit_depth, options.colour_type, 0, 0, options.interlace});
  put_chunk(png, "IHDR", ihdr);
  for (const auto& chunk : options.before_idat) put_chunk(png, chunk.first.c_str(), chunk.second);
  const std::vector<uint8_t> stream =
      zlib_compress(filtered_scanlines(samples, width, height, options.filters), options.level);
  const size_t step = options.idat_size == 0 ? stream.size() : options.idat_size;
  for (size_t at = 0; at < stream.size(); at += step) {
    const size_t n = stream.size() - at < step ? stream.size() - at : step;
    put_chunk(png, "IDAT",
              std::vector<uint8_t>(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n)));
  }
  for (const auto& chunk : options.after_idat) put_chunk(png, chunk.first.c_str(), chunk.second);
  put_chunk(png, "IEND", {});
  png.insert(png.end(), options.trailing.begin(), options.trailing.end());
  return png;
}

// Rewrites the CRC of every whole chunk after the signature, so that changed
// bytes reach the parts of a reader behind the CRC checks.
inline void fix_crcs(std::vector<uint8_t>& png) {
  size_t pos = 8;
  while (png.size() >= pos + 12) {
    const uint32_t length =
        (uint32_t{png[pos]} << 24) | (uint32_t{png[pos + 1]} << 16) | (uint32_t{png[pos + 2]} << 8) | png[pos + 3];
    if (png.size() - pos - 12 < length) return;
    const uint32_t crc = libdeflate_crc32(0, png.data() + pos + 4, size_t{length} + 4);
    for (int i = 0; i < 4; ++i) png[pos + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    pos += size_t{length} + 12;
  }
}

}  // namespace png_builder

#endif
