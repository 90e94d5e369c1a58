#include "io/cloud_writers.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include "geometry/point_buffer.h"

namespace depthcloud::tool {

bool cloud_format_of_extension(const std::string& extension, CloudFormat& format) {
  if (extension != ".ply" && extension != ".pcd") return false;
  format = extension == ".ply" ? CloudFormat::ply : CloudFormat::pcd;
  return true;
}

const char* extension_of_format(CloudFormat format) { return format == CloudFormat::ply ? ".ply" : ".pcd"; }

namespace {

constexpr uint64_t kChunkPoints = 16384;

// The files are little-endian: on such a host a float's bytes in memory are
// already the file's, and rows are copied whole.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
constexpr bool kRowsAreTheFileLayout = false;
#else
constexpr bool kRowsAreTheFileLayout = true;
#endif

struct WrittenPoint {
  float x, y, z;
  const uint8_t* rgb;  // null for a cloud without colour
};

bool valid_at(const CloudView& cloud, uint64_t i) {
  return cloud.samples == nullptr || is_valid_sample(cloud.samples[i]);
}

// Calls emit(point) for every point written, in row-major pixel order;
// `tally` (when not null) counts the valid points and bounds those written.
template <typename Emit>
void for_each_point(const CloudView& cloud, InvalidPoints invalid, UncolouredPoints uncoloured, CloudTally* tally,
                    Emit emit) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  static const uint8_t kNoColour[3] = {0, 0, 0};
  const bool colour = cloud.rgb != nullptr;
  for (uint64_t i = 0; i < n; ++i) {
    const float* p = cloud.points + 3 * i;
    const uint8_t* rgb = colour ? cloud.rgb + 3 * i : nullptr;
    if (valid_at(cloud, i)) {
      if (tally != nullptr) ++tally->valid;
      if (colour && uncoloured == UncolouredPoints::drop && cloud.coloured[i] == 0) continue;
      if (tally != nullptr) tally->include(p);
      emit(WrittenPoint{p[0], p[1], p[2], rgb});
    } else if (invalid == InvalidPoints::keep) {
      emit(WrittenPoint{p[0], p[1], p[2], colour ? kNoColour : nullptr});
    } else if (invalid == InvalidPoints::nan) {
      emit(WrittenPoint{nan, nan, nan, colour ? kNoColour : nullptr});
    }
  }
}

// How many points the writers write, from the samples and the colour flags
// alone: the header names the count before the points, and this scan (two
// bytes a point, no coordinates read) is cheaper than holding the encoded
// points back until the count is known.
uint64_t count_written(const CloudView& cloud, InvalidPoints invalid, UncolouredPoints uncoloured) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  const bool drops_uncoloured = cloud.rgb != nullptr && uncoloured == UncolouredPoints::drop;
  const bool drops_invalid = cloud.samples != nullptr && invalid == InvalidPoints::drop;
  if (!drops_invalid && !drops_uncoloured) return n;
  uint64_t written = 0;
  if (!drops_uncoloured) {
    for (uint64_t i = 0; i < n; ++i) written += is_valid_sample(cloud.samples[i]) ? 1u : 0u;
    return written;
  }
  for (uint64_t i = 0; i < n; ++i) {
    written += valid_at(cloud, i) ? (cloud.coloured[i] != 0 ? 1u : 0u) : (invalid != InvalidPoints::drop ? 1u : 0u);
  }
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

// PLY: x y z (floats) r g b (bytes); PCD: x y z rgb, four 4-byte fields.
size_t record_size(const CloudView& cloud, CloudFormat format) {
  return cloud.rgb == nullptr ? 12 : format == CloudFormat::ply ? 15 : 16;
}

uint64_t write_binary_per_point(std::FILE* out, const CloudView& cloud, CloudFormat format, InvalidPoints invalid,
                                UncolouredPoints uncoloured, CloudTally* tally) {
  const size_t record = record_size(cloud, format);
  std::vector<uint8_t> chunk;
  chunk.reserve(kChunkPoints * record);
  uint8_t point[16];
  uint64_t written = 0;
  for_each_point(cloud, invalid, uncoloured, tally, [&](const WrittenPoint& p) {
    put_le_float(point, p.x);
    put_le_float(point + 4, p.y);
    put_le_float(point + 8, p.z);
    if (p.rgb != nullptr && format == CloudFormat::ply) {
      std::memcpy(point + 12, p.rgb, 3);
    } else if (p.rgb != nullptr) {
      put_le32(point + 12, packed_rgb(p.rgb));
    }
    chunk.insert(chunk.end(), point, point + record);
    ++written;
    if (chunk.size() >= kChunkPoints * record) {
      std::fwrite(chunk.data(), 1, chunk.size(), out);
      chunk.clear();
    }
  });
  std::fwrite(chunk.data(), 1, chunk.size(), out);
  return written;
}

// Folds point p into `tally` when it is valid, else leaves the tally as it
// was, without a branch: real frames alternate short runs of valid and
// invalid samples, on which branches mispredict.
inline void fold_if_valid(CloudTally& tally, const float* p, bool valid) {
  tally.valid += valid ? 1u : 0u;
  for (int a = 0; a < 3; ++a) {
    const float lo = std::min(tally.lo[a], p[a]);
    const float hi = std::max(tally.hi[a], p[a]);
    tally.lo[a] = valid ? lo : tally.lo[a];
    tally.hi[a] = valid ? hi : tally.hi[a];
  }
}

// The valid points of [begin, end): their count and bounds, folded in a
// local (not through a pointer the compiler must assume the points alias).
void tally_range(const CloudView& cloud, uint64_t begin, uint64_t end, CloudTally& tally) {
  CloudTally local = tally;
  for (uint64_t i = begin; i < end; ++i) fold_if_valid(local, cloud.points + 3 * i, valid_at(cloud, i));
  tally = local;
}

// Points [begin, end) of a cloud without colour, as the file holds them, into
// `dst` (room for 12 bytes a point): runs of valid points are copied whole,
// runs of invalid ones copied, filled with NaN or skipped. Returns the bytes
// written.
size_t encode_uncoloured(const CloudView& cloud, InvalidPoints invalid, uint64_t begin, uint64_t end, uint8_t* dst,
                         CloudTally* tally) {
  static const float kNanPoint[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::quiet_NaN()};
  uint8_t* out = dst;
  uint64_t i = begin;
  while (i < end) {
    uint64_t j = i;
    while (j < end && valid_at(cloud, j)) ++j;
    if (j > i) std::memcpy(out, cloud.points + 3 * i, static_cast<size_t>(j - i) * 12);
    out += (j - i) * 12;
    if (tally != nullptr) {
      tally->valid += j - i;
      for (uint64_t k = i; k < j; ++k) tally->include(cloud.points + 3 * k);
    }
    i = j;
    while (j < end && !valid_at(cloud, j)) ++j;
    if (invalid == InvalidPoints::keep && j > i) {
      std::memcpy(out, cloud.points + 3 * i, static_cast<size_t>(j - i) * 12);
      out += (j - i) * 12;
    } else if (invalid == InvalidPoints::nan) {
      for (; i < j; ++i, out += 12) std::memcpy(out, kNanPoint, 12);
    }
    i = j;
  }
  return static_cast<size_t>(out - dst);
}

// The same for a coloured cloud: each point's x y z and its colour
// interleaved into `dst` (room for a record a point).
size_t encode_coloured(const CloudView& cloud, CloudFormat format, InvalidPoints invalid, UncolouredPoints uncoloured,
                       uint64_t begin, uint64_t end, uint8_t* dst, CloudTally* tally) {
  static const float kNanPoint[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::quiet_NaN()};
  static const uint8_t kNoColour[3] = {0, 0, 0};
  const bool ply = format == CloudFormat::ply;
  const size_t record = ply ? 15 : 16;
  uint8_t* out = dst;
  for (uint64_t i = begin; i < end; ++i) {
    const float* p = cloud.points + 3 * i;
    const uint8_t* rgb = cloud.rgb + 3 * i;
    if (valid_at(cloud, i)) {
      if (tally != nullptr) ++tally->valid;
      if (uncoloured == UncolouredPoints::drop && cloud.coloured[i] == 0) continue;
      if (tally != nullptr) tally->include(p);
    } else if (invalid == InvalidPoints::drop) {
      continue;
    } else {
      if (invalid == InvalidPoints::nan) p = kNanPoint;
      rgb = kNoColour;
    }
    std::memcpy(out, p, 12);
    if (ply) {
      std::memcpy(out + 12, rgb, 3);
    } else {
      // The packed 0x00RRGGBB, little-endian.
      out[12] = rgb[2];
      out[13] = rgb[1];
      out[14] = rgb[0];
      out[15] = 0;
    }
    out += record;
  }
  return static_cast<size_t>(out - dst);
}

// The same for the default, invalid points dropped from a cloud without
// colour: every point is copied and the output only advances past valid
// ones, so that short runs cost no mispredicted branches. `dst` has room for
// 12 bytes a point, so the copy of a point left out stays inside it.
size_t encode_valid_only(const CloudView& cloud, uint64_t begin, uint64_t end, uint8_t* dst, CloudTally* tally) {
  uint8_t* out = dst;
  CloudTally local = tally != nullptr ? *tally : CloudTally();
  uint64_t i = begin;
#if defined(__SSE2__)
  // The same fold on x y z in one register: minps(p, lo) is p < lo ? p : lo
  // and maxps(p, hi) is p > hi ? p : hi, lane by lane, as std::min(lo, p)
  // and std::max(hi, p) are (the first of equal values kept, never a NaN);
  // an invalid point is replaced by +inf for the one and -inf for the other.
  __m128 lo = _mm_setr_ps(local.lo[0], local.lo[1], local.lo[2], 0.0f);
  __m128 hi = _mm_setr_ps(local.hi[0], local.hi[1], local.hi[2], 0.0f);
  const __m128 up = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 down = _mm_set1_ps(-std::numeric_limits<float>::infinity());
  uint64_t valid_count = 0;
  for (; i < end; ++i) {
    const float* p = cloud.points + 3 * i;
    const bool valid = is_valid_sample(cloud.samples[i]);
    std::memcpy(out, p, 12);
    out += valid ? 12 : 0;
    valid_count += valid ? 1u : 0u;
    double xy;  // x and y as one 8-byte load: the points are only 4-byte aligned
    std::memcpy(&xy, p, 8);
    const __m128 v = _mm_movelh_ps(_mm_castpd_ps(_mm_set_sd(xy)), _mm_load_ss(p + 2));
    const __m128 keep = _mm_castsi128_ps(_mm_set1_epi32(valid ? -1 : 0));
    lo = _mm_min_ps(_mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, up)), lo);
    hi = _mm_max_ps(_mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, down)), hi);
  }
  float lanes[4];
  _mm_storeu_ps(lanes, lo);
  for (int a = 0; a < 3; ++a) local.lo[a] = lanes[a];
  _mm_storeu_ps(lanes, hi);
  for (int a = 0; a < 3; ++a) local.hi[a] = lanes[a];
  local.valid += valid_count;
#endif
  for (; i < end; ++i) {
    const float* p = cloud.points + 3 * i;
    const bool valid = is_valid_sample(cloud.samples[i]);
    std::memcpy(out, p, 12);
    out += valid ? 12 : 0;
    fold_if_valid(local, p, valid);
  }
  if (tally != nullptr) *tally = local;
  return static_cast<size_t>(out - dst);
}

size_t encode_binary(const CloudView& cloud, CloudFormat format, InvalidPoints invalid, UncolouredPoints uncoloured,
                     uint64_t begin, uint64_t end, uint8_t* dst, CloudTally* tally) {
  if (cloud.rgb == nullptr && cloud.samples != nullptr && invalid == InvalidPoints::drop) {
    return encode_valid_only(cloud, begin, end, dst, tally);
  }
  if (cloud.rgb == nullptr) return encode_uncoloured(cloud, invalid, begin, end, dst, tally);
  return encode_coloured(cloud, format, invalid, uncoloured, begin, end, dst, tally);
}

// Binary points by rows: the cloud's own bytes in one write when it is the
// file's layout already (no colour, every point written as computed), else
// chunks of rows encoded into a buffer.
uint64_t write_binary_rows(std::FILE* out, const CloudView& cloud, CloudFormat format, InvalidPoints invalid,
                           UncolouredPoints uncoloured, CloudTally* tally) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  if (cloud.rgb == nullptr && (invalid == InvalidPoints::keep || cloud.samples == nullptr)) {
    // In chunks: one write of the whole cloud measured slower than writes of
    // a chunk each (the kernel's copy of a few megabytes at once).
    for (uint64_t begin = 0; begin < n; begin += kChunkPoints) {
      std::fwrite(cloud.points + 3 * begin, 12, static_cast<size_t>(std::min(kChunkPoints, n - begin)), out);
    }
    if (tally != nullptr) tally_range(cloud, 0, n, *tally);
    return n;
  }
  const size_t record = record_size(cloud, format);
  ByteBuffer chunk(static_cast<size_t>(std::min(n, kChunkPoints)) * record);
  uint64_t written = 0;
  for (uint64_t begin = 0; begin < n; begin += kChunkPoints) {
    const uint64_t end = std::min(n, begin + kChunkPoints);
    const size_t bytes = encode_binary(cloud, format, invalid, uncoloured, begin, end, chunk.data(), tally);
    std::fwrite(chunk.data(), 1, bytes, out);
    written += bytes / record;
  }
  return written;
}

// Shortest text that reads back to the same float; NaN as "nan".
char* put_float_text(char* dst, char* end, float v) {
  if (v != v) {
    std::memcpy(dst, "nan", 3);
    return dst + 3;
  }
  return std::to_chars(dst, end, v).ptr;
}

uint64_t write_ascii(std::FILE* out, const CloudView& cloud, CloudFormat format, InvalidPoints invalid,
                     UncolouredPoints uncoloured, CloudTally* tally) {
  uint64_t written = 0;
  std::string chunk;
  chunk.reserve(kChunkPoints * 56);
  char line[128];
  char* const end = line + sizeof line;
  for_each_point(cloud, invalid, uncoloured, tally, [&](const WrittenPoint& pt) {
    ++written;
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
  return written;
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
                            InvalidPoints invalid, UncolouredPoints uncoloured, CloudTally* tally) {
  if (ascii) return write_ascii(out, cloud, format, invalid, uncoloured, tally);
  if (!kRowsAreTheFileLayout) return write_binary_per_point(out, cloud, format, invalid, uncoloured, tally);
  return write_binary_rows(out, cloud, format, invalid, uncoloured, tally);
}

uint64_t write_cloud(std::FILE* out, const CloudView& cloud, CloudFormat format, bool ascii, InvalidPoints invalid,
                     UncolouredPoints uncoloured, CloudTally* tally) {
  const uint64_t count = count_written(cloud, invalid, uncoloured);
  write_cloud_header(out, format, ascii, cloud.rgb != nullptr, cloud.width, cloud.height, count, false);
  return write_cloud_points(out, cloud, format, ascii, invalid, uncoloured, tally);
}

CloudTally tally_of(const CloudView& cloud) {
  CloudTally tally;
  tally_range(cloud, 0, static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height), tally);
  return tally;
}

namespace detail {

uint64_t write_binary_points_per_point(std::FILE* out, const CloudView& cloud, CloudFormat format,
                                       InvalidPoints invalid, UncolouredPoints uncoloured) {
  return write_binary_per_point(out, cloud, format, invalid, uncoloured, nullptr);
}

}  // namespace detail

}  // namespace depthcloud::tool
