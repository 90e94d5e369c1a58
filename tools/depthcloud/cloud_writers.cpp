/*
 * Writes an organized cloud as PLY or PCD, in text or little-endian binary. The header goes out
 * first and states the point count, so a counting pass over the samples precedes the writing pass.
 * Both passes must choose the same points for a given invalid-point mode, or the header would
 * contradict the data. The writers gather points in a memory chunk and hand it to the stream when
 * it is full, with a last write for the remainder.
 */
#include "cloud_writers.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

namespace depthcloud::tool {

namespace {

constexpr uint64_t kChunkPoints = 16384;

// Only drop shortens the output; nan and keep still write one point per pixel, so a 640 x 480
// cloud counts 307200. The selection must stay in step with for_each_point.
uint64_t count_written(const CloudView& cloud, InvalidPoints invalid) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  if (invalid != InvalidPoints::drop) return n;
  uint64_t valid = 0;
  for (uint64_t i = 0; i < n; ++i) valid += is_valid_sample(cloud.samples[i]) ? 1u : 0u;
  return valid;
}

// Calls emit(x, y, z) for every point written, in row-major pixel order.
template <typename Emit>
void for_each_point(const CloudView& cloud, InvalidPoints invalid, Emit emit) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (uint64_t i = 0; i < n; ++i) {
    const float* p = cloud.points + 3 * i;
    // Under drop an invalid sample matches neither branch, so nothing is emitted for it.
    if (is_valid_sample(cloud.samples[i]) || invalid == InvalidPoints::keep) {
      emit(p[0], p[1], p[2]);
    } else if (invalid == InvalidPoints::nan) {
      emit(nan, nan, nan);
    }
  }
}

// Shifting the bits fixes the byte order whatever the host's: 1.0f is 0x3F800000 and is stored as
// 00 00 80 3F.
void put_le_float(uint8_t* dst, float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, 4);
  dst[0] = static_cast<uint8_t>(bits);
  dst[1] = static_cast<uint8_t>(bits >> 8);
  dst[2] = static_cast<uint8_t>(bits >> 16);
  dst[3] = static_cast<uint8_t>(bits >> 24);
}

void write_binary(std::FILE* out, const CloudView& cloud, InvalidPoints invalid) {
  std::vector<uint8_t> chunk;
  chunk.reserve(kChunkPoints * 12);
  uint8_t point[12];
  for_each_point(cloud, invalid, [&](float x, float y, float z) {
    put_le_float(point, x);
    put_le_float(point + 4, y);
    put_le_float(point + 8, z);
    chunk.insert(chunk.end(), point, point + 12);
    if (chunk.size() >= kChunkPoints * 12) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      chunk.clear();
    }
  });
  std::fwrite(chunk.data(), 1, chunk.size(), out);
}

// Shortest text that reads back to the same float; NaN as "nan".
char* put_float_text(char* dst, char* end, float v) {
  // Only NaN differs from itself. Handling it here keeps a NaN's sign or payload out of the text.
  if (v != v) {
    std::memcpy(dst, "nan", 3);
    return dst + 3;
  }
  return std::to_chars(dst, end, v).ptr;
}

void write_ascii(std::FILE* out, const CloudView& cloud, InvalidPoints invalid) {
  std::string chunk;
  chunk.reserve(kChunkPoints * 40);
  // The shortest form of a float takes about 15 characters at most, so three with their separators
  // need some 48 of the 96.
  char line[96];
  char* const end = line + sizeof line;
  for_each_point(cloud, invalid, [&](float x, float y, float z) {
    char* p = put_float_text(line, end, x);
    *p++ = ' ';
    p = put_float_text(p, end, y);
    *p++ = ' ';
    p = put_float_text(p, end, z);
    *p++ = '\n';
    chunk.append(line, p);
    // Flushing at 32 bytes per point, below the 40 reserved, leaves room for the line that crosses
    // the limit without reallocating.
    if (chunk.size() >= kChunkPoints * 32) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      chunk.clear();
    }
  });
  std::fwrite(chunk.data(), 1, chunk.size(), out);
}

}  // namespace

uint64_t write_cloud(std::FILE* out, const CloudView& cloud, CloudFormat format, bool ascii, InvalidPoints invalid) {
  const uint64_t written = count_written(cloud, invalid);
  if (format == CloudFormat::ply) {
    std::fprintf(out,
                 "ply\nformat %s 1.0\ncomment written by depthcloud\n"
                 "element vertex %llu\nproperty float x\nproperty float y\nproperty float z\nend_header\n",
                 ascii ? "ascii" : "binary_little_endian", static_cast<unsigned long long>(written));
  } else {
    // WIDTH and HEIGHT come from the cloud's grid while POINTS is the counted number; they agree
    // only when no point is dropped.
    std::fprintf(out,
                 "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\n"
                 "TYPE F F F\nCOUNT 1 1 1\nWIDTH %lld\nHEIGHT %lld\nVIEWPOINT 0 0 0 1 0 0 0\n"
                 "POINTS %llu\nDATA %s\n",
                 static_cast<long long>(cloud.width), static_cast<long long>(cloud.height),
                 static_cast<unsigned long long>(written), ascii ? "ascii" : "binary");
  }
  if (ascii) {
    write_ascii(out, cloud, invalid);
  } else {
    write_binary(out, cloud, invalid);
  }
  return written;
}

}  // namespace depthcloud::tool
