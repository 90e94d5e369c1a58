#include "io/cloud_writers.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

namespace depthcloud::tool {

bool cloud_format_of_extension(const std::string& extension, CloudFormat& format) {
  if (extension != ".ply" && extension != ".pcd") return false;
  format = extension == ".ply" ? CloudFormat::ply : CloudFormat::pcd;
  return true;
}

const char* extension_of_format(CloudFormat format) { return format == CloudFormat::ply ? ".ply" : ".pcd"; }

namespace {

constexpr uint64_t kChunkPoints = 16384;

struct WrittenPoint {
  float x, y, z;
  const uint8_t* rgb;  // null for a cloud without colour
};

// Calls emit(point) for every point written, in row-major pixel order.
template <typename Emit>
void for_each_point(const CloudView& cloud, InvalidPoints invalid, UncolouredPoints uncoloured, Emit emit) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  static const uint8_t kNoColour[3] = {0, 0, 0};
  const bool colour = cloud.rgb != nullptr;
  for (uint64_t i = 0; i < n; ++i) {
    const float* p = cloud.points + 3 * i;
    const uint8_t* rgb = colour ? cloud.rgb + 3 * i : nullptr;
    if (cloud.samples == nullptr || is_valid_sample(cloud.samples[i])) {
      if (colour && uncoloured == UncolouredPoints::drop && cloud.coloured[i] == 0) continue;
      emit(WrittenPoint{p[0], p[1], p[2], rgb});
    } else if (invalid == InvalidPoints::keep) {
      emit(WrittenPoint{p[0], p[1], p[2], colour ? kNoColour : nullptr});
    } else if (invalid == InvalidPoints::nan) {
      emit(WrittenPoint{nan, nan, nan, colour ? kNoColour : nullptr});
    }
  }
}

uint64_t count_written(const CloudView& cloud, InvalidPoints invalid, UncolouredPoints uncoloured) {
  uint64_t written = 0;
  for_each_point(cloud, invalid, uncoloured, [&](const WrittenPoint&) { ++written; });
  return written;
}

void put_le32(uint8_t* dst, uint32_t bits) {
  dst[0] = static_cast<uint8_t>(bits);
  dst[1] = static_cast<uint8_t>(bits >> 8);
  dst[2] = static_cast<uint8_t>(bits >> 16);
  dst[3] = static_cast<uint8_t>(bits >> 24);
}

void put_le_float(uint8_t* dst, float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, 4);
  put_le32(dst, bits);
}

uint32_t packed_rgb(const uint8_t* rgb) {
  return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | uint32_t{rgb[2]};
}

void write_binary(std::FILE* out, const CloudView& cloud, CloudFormat format, InvalidPoints invalid,
                  UncolouredPoints uncoloured) {
  // PLY: x y z (floats) r g b (bytes); PCD: x y z rgb, four 4-byte fields.
  const size_t record = cloud.rgb == nullptr ? 12 : format == CloudFormat::ply ? 15 : 16;
  std::vector<uint8_t> chunk;
  chunk.reserve(kChunkPoints * record);
  uint8_t point[16];
  for_each_point(cloud, invalid, uncoloured, [&](const WrittenPoint& p) {
    put_le_float(point, p.x);
    put_le_float(point + 4, p.y);
    put_le_float(point + 8, p.z);
    if (p.rgb != nullptr && format == CloudFormat::ply) {
      std::memcpy(point + 12, p.rgb, 3);
    } else if (p.rgb != nullptr) {
      put_le32(point + 12, packed_rgb(p.rgb));
    }
    chunk.insert(chunk.end(), point, point + record);
    if (chunk.size() >= kChunkPoints * record) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      chunk.clear();
    }
  });
  std::fwrite(chunk.data(), 1, chunk.size(), out);
}

// Shortest text that reads back to the same float; NaN as "nan".
char* put_float_text(char* dst, char* end, float v) {
  if (v != v) {
    std::memcpy(dst, "nan", 3);
    return dst + 3;
  }
  return std::to_chars(dst, end, v).ptr;
}

void write_ascii(std::FILE* out, const CloudView& cloud, CloudFormat format, InvalidPoints invalid,
                 UncolouredPoints uncoloured) {
  std::string chunk;
  chunk.reserve(kChunkPoints * 56);
  char line[128];
  char* const end = line + sizeof line;
  for_each_point(cloud, invalid, uncoloured, [&](const WrittenPoint& pt) {
    char* p = put_float_text(line, end, pt.x);
    *p++ = ' ';
    p = put_float_text(p, end, pt.y);
    *p++ = ' ';
    p = put_float_text(p, end, pt.z);
    if (pt.rgb != nullptr && format == CloudFormat::ply) {
      // Three numbers of at most three digits each.
      for (int k = 0; k < 3; ++k) {
        const unsigned value = pt.rgb[k];
        *p++ = ' ';
        if (value >= 100) *p++ = static_cast<char>('0' + value / 100);
        if (value >= 10) *p++ = static_cast<char>('0' + value / 10 % 10);
        *p++ = static_cast<char>('0' + value % 10);
      }
    } else if (pt.rgb != nullptr) {
      // The packed colour as the float of the same bits (a subnormal), as
      // the readers parse an F field; shortest text keeps every bit.
      const uint32_t bits = packed_rgb(pt.rgb);
      float packed = 0.0f;
      std::memcpy(&packed, &bits, 4);
      *p++ = ' ';
      p = std::to_chars(p, end, packed).ptr;
    }
    *p++ = '\n';
    chunk.append(line, p);
    if (chunk.size() >= kChunkPoints * 48) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      chunk.clear();
    }
  });
  std::fwrite(chunk.data(), 1, chunk.size(), out);
}

}  // namespace

void write_cloud_header(std::FILE* out, CloudFormat format, bool ascii, bool colour, int64_t width, int64_t height,
                        uint64_t count, bool padded) {
  // Padded counts take 20 characters whatever their value (trailing spaces,
  // which readers skip like any whitespace), so that a streamed file's header
  // can be written again in place once the count is known.
  char number[32];
  std::snprintf(number, sizeof number, padded ? "%-20llu" : "%llu", static_cast<unsigned long long>(count));
  char w[32];
  std::snprintf(w, sizeof w, padded ? "%-20s" : "%s", width < 0 ? number : std::to_string(width).c_str());
  if (format == CloudFormat::ply) {
    std::fprintf(out,
                 "ply\nformat %s 1.0\ncomment written by depthcloud\n"
                 "element vertex %s\nproperty float x\nproperty float y\nproperty float z\n%send_header\n",
                 ascii ? "ascii" : "binary_little_endian", number,
                 colour ? "property uchar red\nproperty uchar green\nproperty uchar blue\n" : "");
  } else {
    std::fprintf(out,
                 "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z%s\nSIZE 4 4 4%s\n"
                 "TYPE F F F%s\nCOUNT 1 1 1%s\nWIDTH %s\nHEIGHT %lld\nVIEWPOINT 0 0 0 1 0 0 0\n"
                 "POINTS %s\nDATA %s\n",
                 colour ? " rgb" : "", colour ? " 4" : "", colour ? " F" : "", colour ? " 1" : "", w,
                 static_cast<long long>(height), number, ascii ? "ascii" : "binary");
  }
}

uint64_t write_cloud_points(std::FILE* out, const CloudView& cloud, CloudFormat format, bool ascii,
                            InvalidPoints invalid, UncolouredPoints uncoloured) {
  if (ascii) {
    write_ascii(out, cloud, format, invalid, uncoloured);
  } else {
    write_binary(out, cloud, format, invalid, uncoloured);
  }
  return count_written(cloud, invalid, uncoloured);
}

uint64_t write_cloud(std::FILE* out, const CloudView& cloud, CloudFormat format, bool ascii, InvalidPoints invalid,
                     UncolouredPoints uncoloured) {
  const uint64_t written = count_written(cloud, invalid, uncoloured);
  write_cloud_header(out, format, ascii, cloud.rgb != nullptr, cloud.width, cloud.height, written, false);
  write_cloud_points(out, cloud, format, ascii, invalid, uncoloured);
  return written;
}

}  // namespace depthcloud::tool
