// The fast 16-bit grey PNG reader against OpenCV's decoder: every real frame
// and every 16-bit grey PNG OpenCV writes must take the fast path (so a reader
// that declines everything fails here) and give OpenCV's samples bit for bit;
// the files it must leave to OpenCV go there and come back as OpenCV reads
// them. Each form of the unfilter is held to the reference here too.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "io/depth_png_reader.h"
#include "io/depth_reader.h"
#include "io/png_unfilter.h"
#include "io/zlib_strictness.h"
#include "png_builder.h"

namespace dt = depthcloud::tool;

namespace {

// Depth-like samples: smooth runs, edges, holes of zero and a few wild values.
std::vector<uint16_t> depth_samples(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint16_t> samples(size_t{width} * height);
  int value = 800;
  for (uint16_t& s : samples) {
    const uint32_t roll = random() % 100;
    if (roll < 3)
      value = static_cast<int>(random() % 65536);
    else if (roll < 10)
      value = 0;
    else
      value = (value + static_cast<int>(random() % 7) - 3) & 0xffff;
    s = static_cast<uint16_t>(value);
  }
  return samples;
}

cv::Mat as_mat(const std::vector<uint16_t>& samples, uint32_t width, uint32_t height) {
  return cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_16UC1, const_cast<uint16_t*>(samples.data()))
      .clone();
}

bool same_samples(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

// What OpenCV's decoder reads from the bytes (empty when it refuses).
cv::Mat opencv_decode(const std::vector<uint8_t>& png) {
  return cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8UC1, const_cast<uint8_t*>(png.data())),
                      cv::IMREAD_UNCHANGED);
}

struct Shape {
  uint32_t width, height;
};
const Shape kShapes[] = {{1, 1}, {1, 37}, {37, 1}, {2, 2}, {3, 5}, {7, 3}, {33, 17}, {64, 9}, {641, 7}, {640, 48}};

TEST(PngUnfilter, FastFormMatchesTheReferenceAndRecoversTheRows) {
  for (const Shape& shape : kShapes) {
    for (const std::vector<uint8_t>& filters : {std::vector<uint8_t>{0}, {1}, {2}, {3}, {4}, {4, 3, 2, 1, 0, 4, 4}}) {
      const std::vector<uint16_t> samples = depth_samples(shape.width, shape.height, shape.width * 31 + filters.size());
      const std::vector<uint8_t> filtered =
          png_builder::filtered_scanlines(samples, shape.width, shape.height, filters);
      std::vector<uint8_t> fast = filtered, reference = filtered;
      ASSERT_TRUE(dt::unfilter_rows(fast.data(), shape.height, size_t{shape.width} * 2));
      ASSERT_TRUE(dt::unfilter_rows_reference(reference.data(), shape.height, size_t{shape.width} * 2));
      ASSERT_EQ(fast, reference) << shape.width << "x" << shape.height << " filter " << int{filters[0]};
      // The filter bytes stay; the rest must be the raw rows.
      std::vector<uint8_t> raw = png_builder::filtered_scanlines(samples, shape.width, shape.height, {0});
      for (size_t y = 0; y < shape.height; ++y)
        raw[y * (size_t{shape.width} * 2 + 1)] = fast[y * (size_t{shape.width} * 2 + 1)];
      ASSERT_EQ(fast, raw) << shape.width << "x" << shape.height << " filter " << int{filters[0]};
    }
  }
  // Bytes of every value, on rows of random filtered bytes, Paeth's ties included.
  std::mt19937 random(7);
  std::vector<uint8_t> rows(64 * (1 + 2 * 33));
  for (int round = 0; round < 50; ++round) {
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i] = static_cast<uint8_t>(i % 67 == 0 ? random() % 5 : random() % (round % 2 ? 4 : 256));
    std::vector<uint8_t> fast = rows, reference = rows;
    ASSERT_TRUE(dt::unfilter_rows(fast.data(), 64, 66));
    ASSERT_TRUE(dt::unfilter_rows_reference(reference.data(), 64, 66));
    ASSERT_EQ(fast, reference) << round;
  }
  std::vector<uint8_t> bad = {5, 0, 0};
  EXPECT_FALSE(dt::unfilter_rows(bad.data(), 1, 2));
}

// Samples whose bytes are all near 0x00, 0x80 or 0xff: Paeth's distances tie
// and its pa+pb reaches the top of a byte on nearly every pixel.
std::vector<uint16_t> edge_samples(uint32_t width, uint32_t height, uint32_t seed) {
  static const uint8_t kEdges[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
  std::mt19937 random(seed);
  std::vector<uint16_t> samples(size_t{width} * height);
  for (uint16_t& s : samples) s = static_cast<uint16_t>(kEdges[random() % 6] << 8 | kEdges[random() % 6]);
  return samples;
}

std::vector<uint16_t> random_samples(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint16_t> samples(size_t{width} * height);
  for (uint16_t& s : samples) s = static_cast<uint16_t>(random());
  return samples;
}

// Each row's filter: Paeth throughout (as in real frames), one filter
// throughout, any at random, any but Average at random (the kernels treat
// that mix apart), Paeth with one other row, and each filter on the first
// row only (where the row above is zeros).
std::vector<std::vector<uint8_t>> filter_mixes(uint32_t height, std::mt19937& random) {
  std::vector<std::vector<uint8_t>> mixes;
  for (uint8_t filter = 0; filter <= 4; ++filter) mixes.push_back(std::vector<uint8_t>(height, filter));
  std::vector<uint8_t> any(height), no_average(height);
  for (uint32_t y = 0; y < height; ++y) {
    any[y] = static_cast<uint8_t>(random() % 5);
    const uint8_t pick = static_cast<uint8_t>(random() % 4);
    no_average[y] = pick == 3 ? 4 : pick;
  }
  mixes.push_back(any);
  mixes.push_back(no_average);
  for (uint8_t filter = 0; filter <= 3; ++filter) {
    std::vector<uint8_t> one_odd(height, 4);
    one_odd[height / 2] = filter;
    mixes.push_back(one_odd);
    std::vector<uint8_t> first(height, 4);
    first[0] = filter;
    mixes.push_back(first);
  }
  return mixes;
}

// Every unfilter this build and CPU can run, and the one the reader runs,
// against the reference: whole buffers bit for bit, every shape the
// wavefront's bands and tiles split differently, every filter mix.
TEST(PngUnfilter, EveryKernelMatchesTheReferenceOnEveryShapeAndMix) {
  size_t count = 0;
  const dt::UnfilterKernel* const listed = dt::unfilter_kernels(count);
  std::vector<dt::UnfilterKernel> kernels(listed, listed + count);
  kernels.push_back({"unfilter_rows", dt::unfilter_rows});
#if DEPTHCLOUD_UNFILTER_SSE2
  ASSERT_EQ(count, 2u) << "the SSE2 kernel is missing from the list";
#endif
  const uint32_t widths[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 33, 640, 641};
  const uint32_t heights[] = {1, 2, 3, 4, 5, 9, 31, 32, 33, 65, 480};
  using Samples = std::vector<uint16_t> (*)(uint32_t, uint32_t, uint32_t);
  const Samples kinds[] = {depth_samples, random_samples, edge_samples};
  std::mt19937 random(11);
  for (const uint32_t width : widths) {
    for (const uint32_t height : heights) {
      // The widest on the tallest once each, to keep the run short.
      if (width >= 640 && height == 480 && width != 640) continue;
      const size_t row_bytes = size_t{width} * 2;
      for (const std::vector<uint8_t>& filters : filter_mixes(height, random)) {
        for (size_t kind = 0; kind < 3; ++kind) {
          const std::vector<uint16_t> samples = kinds[kind](width, height, static_cast<uint32_t>(random()));
          const std::vector<uint8_t> filtered = png_builder::filtered_scanlines(samples, width, height, filters);
          std::vector<uint8_t> reference = filtered;
          ASSERT_TRUE(dt::unfilter_rows_reference(reference.data(), height, row_bytes));
          for (const dt::UnfilterKernel& kernel : kernels) {
            std::vector<uint8_t> out = filtered;
            ASSERT_TRUE(kernel.run(out.data(), height, row_bytes)) << kernel.name;
            ASSERT_EQ(out, reference) << kernel.name << " " << width << "x" << height << " kind " << kind << " filters "
                                      << int{filters[0]} << "," << int{filters[height / 2]};
          }
        }
      }
    }
  }
}

// Filtered bytes of any value, not only what a filter gives from samples,
// and a bad filter byte: refused by each kernel, on any row.
TEST(PngUnfilter, EveryKernelOnArbitraryBytesAndRefusesBadFilters) {
  size_t count = 0;
  const dt::UnfilterKernel* const kernels = dt::unfilter_kernels(count);
  std::mt19937 random(5);
  for (const size_t width : {1u, 9u, 40u}) {
    for (const size_t rows : {1u, 7u, 40u, 70u}) {
      const size_t stride = 2 * width + 1;
      std::vector<uint8_t> data(rows * stride);
      for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(random());
        for (size_t y = 0; y < rows; ++y) data[y * stride] %= 5;
        std::vector<uint8_t> reference = data;
        ASSERT_TRUE(dt::unfilter_rows_reference(reference.data(), rows, 2 * width));
        for (size_t k = 0; k < count; ++k) {
          std::vector<uint8_t> out = data;
          ASSERT_TRUE(kernels[k].run(out.data(), rows, 2 * width)) << kernels[k].name;
          ASSERT_EQ(out, reference) << kernels[k].name << " " << width << "x" << rows << " round " << round;
        }
      }
      for (const size_t bad_row : {size_t{0}, rows - 1}) {
        for (size_t k = 0; k < count; ++k) {
          std::vector<uint8_t> out = data;
          for (size_t y = 0; y < rows; ++y) out[y * stride] %= 5;
          out[bad_row * stride] = static_cast<uint8_t>(5 + random() % 251);
          EXPECT_FALSE(kernels[k].run(out.data(), rows, 2 * width)) << kernels[k].name << " bad row " << bad_row;
        }
      }
    }
  }
}

TEST(DepthPng, EveryRealFrameTakesTheFastPath) {
  const char* env = std::getenv("DEPTHCLOUD_REAL_DATA");
  const std::filesystem::path folder = env != nullptr ? env : DEPTHCLOUD_REAL_DATA;
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no real frames at " << folder;
  int frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".png") continue;
    const cv::Mat expected = cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED);
    if (expected.type() != CV_16UC1) continue;
    cv::Mat depth;
    dt::DepthDecoder used = dt::DepthDecoder::none;
    ASSERT_EQ(dt::read_depth_file(entry.path().string(), depth, &used), "") << entry.path();
    EXPECT_EQ(used, dt::DepthDecoder::fast_png) << entry.path();
    EXPECT_TRUE(same_samples(depth, expected)) << entry.path();
    ++frames;
  }
  EXPECT_GT(frames, 0) << "no 16-bit frame in " << folder;
}

TEST(DepthPng, EveryFrameOpenCvWritesTakesTheFastPath) {
  const int strategies[] = {cv::IMWRITE_PNG_STRATEGY_DEFAULT, cv::IMWRITE_PNG_STRATEGY_FILTERED,
                            cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY, cv::IMWRITE_PNG_STRATEGY_RLE,
                            cv::IMWRITE_PNG_STRATEGY_FIXED};
  int written = 0, fast = 0;
  for (const Shape& shape : kShapes) {
    const cv::Mat frame = as_mat(depth_samples(shape.width, shape.height, shape.height), shape.width, shape.height);
    for (const int strategy : strategies) {
      for (const int level : {0, 1, 3, 6, 9}) {
        std::vector<uchar> png;
        ASSERT_TRUE(
            cv::imencode(".png", frame, png, {cv::IMWRITE_PNG_STRATEGY, strategy, cv::IMWRITE_PNG_COMPRESSION, level}));
        cv::Mat depth;
        dt::DepthDecoder used = dt::DepthDecoder::none;
        ASSERT_EQ(dt::read_depth_buffer(png.data(), png.size(), depth, &used), "");
        ++written;
        fast += used == dt::DepthDecoder::fast_png;
        EXPECT_EQ(used, dt::DepthDecoder::fast_png)
            << shape.width << "x" << shape.height << " strategy " << strategy << " level " << level;
        EXPECT_TRUE(same_samples(depth, frame))
            << shape.width << "x" << shape.height << " strategy " << strategy << " level " << level;
      }
    }
  }
  EXPECT_EQ(fast, written);
}

// Files built here with each filter forced on every row, and the variations
// of chunks a writer may make: the fast reader reads them and OpenCV agrees.
TEST(DepthPng, EachFilterAndChunkLayoutTakesTheFastPath) {
  std::vector<png_builder::Options> layouts;
  for (uint8_t filter = 0; filter <= 4; ++filter) {
    png_builder::Options o;
    o.filters = {filter};
    layouts.push_back(o);
  }
  png_builder::Options split;
  split.idat_size = 7;  // an IDAT every 7 bytes
  layouts.push_back(split);
  png_builder::Options stored;
  stored.level = 0;
  layouts.push_back(stored);
  png_builder::Options ancillary;
  ancillary.before_idat = {
      {"gAMA", {0, 0, 0xb1, 0x8f}}, {"sBIT", {12}}, {"tRNS", {0, 0}}, {"pHYs", std::vector<uint8_t>(9, 1)}};
  ancillary.after_idat = {{"tEXt", {'a', 0, 'b'}}};
  layouts.push_back(ancillary);
  png_builder::Options trailing;
  trailing.trailing = {1, 2, 3};
  layouts.push_back(trailing);
  for (const Shape& shape : kShapes) {
    const std::vector<uint16_t> samples = depth_samples(shape.width, shape.height, shape.width + 5);
    for (size_t i = 0; i < layouts.size(); ++i) {
      const std::vector<uint8_t> png = png_builder::build(samples, shape.width, shape.height, layouts[i]);
      cv::Mat depth;
      dt::DepthDecoder used = dt::DepthDecoder::none;
      ASSERT_EQ(dt::read_depth_buffer(png.data(), png.size(), depth, &used), "") << "layout " << i;
      EXPECT_EQ(used, dt::DepthDecoder::fast_png) << shape.width << "x" << shape.height << " layout " << i;
      EXPECT_TRUE(same_samples(depth, as_mat(samples, shape.width, shape.height))) << "layout " << i;
      EXPECT_TRUE(same_samples(depth, opencv_decode(png))) << "layout " << i;
    }
  }
}

// Files the fast reader declines: each goes to OpenCV, which reads or refuses
// it as it always did.
TEST(DepthPng, DeclinedFilesGetOpenCvsAnswer) {
  const uint32_t width = 9, height = 4;
  const std::vector<uint16_t> samples = depth_samples(width, height, 3);
  const std::vector<uint8_t> good = png_builder::build(samples, width, height);
  struct Case {
    const char* name;
    std::vector<uint8_t> png;
    bool opencv_reads;
  };
  std::vector<Case> cases;
  const auto variant = [&](const char* name, bool opencv_reads, auto change) {
    std::vector<uint8_t> png = good;
    change(png);
    cases.push_back({name, png, opencv_reads});
  };
  const size_t idat_crc = good.size() - 12 - 4;  // the last byte of IDAT's CRC, before IEND
  variant("IDAT CRC", false, [&](std::vector<uint8_t>& p) { p[idat_crc] ^= 1; });
  variant("IHDR CRC", false, [&](std::vector<uint8_t>& p) { p[8 + 8 + 13] ^= 1; });
  variant("no IEND", false, [&](std::vector<uint8_t>& p) { p.resize(p.size() - 12); });
  variant("truncated IDAT", false, [&](std::vector<uint8_t>& p) { p.resize(p.size() - 20); });
  png_builder::Options o;
  o.before_idat = {{"tEXt", {'a', 0, 'b'}}};
  std::vector<uint8_t> bad_ancillary = png_builder::build(samples, width, height, o);
  bad_ancillary[8 + 25 + 8 + 3] ^= 1;  // the tEXt chunk's last byte: its CRC no longer holds
  cases.push_back({"ancillary CRC", bad_ancillary, true});
  o = png_builder::Options();
  o.filters = {5};
  cases.push_back({"filter 5", png_builder::build(samples, width, height, o), false});
  o = png_builder::Options();
  o.before_idat = {{"PLTE", {1, 2, 3}}};
  cases.push_back({"PLTE in grey", png_builder::build(samples, width, height, o), true});
  o = png_builder::Options();
  o.before_idat = {{"zzZz", {1}}};
  // Reserved bit set on an unknown ancillary chunk: libpng skips it.
  cases.push_back({"unknown ancillary", png_builder::build(samples, width, height, o), true});
  for (const Case& c : cases) {
    cv::Mat fast;
    EXPECT_FALSE(dt::read_depth_png(c.png.data(), c.png.size(), fast) && !c.opencv_reads) << c.name;
    const cv::Mat expected = opencv_decode(c.png);
    ASSERT_EQ(!expected.empty(), c.opencv_reads) << c.name;
    cv::Mat depth;
    dt::DepthDecoder used = dt::DepthDecoder::none;
    const std::string reason = dt::read_depth_buffer(c.png.data(), c.png.size(), depth, &used);
    EXPECT_EQ(reason.empty(), c.opencv_reads) << c.name << ": " << reason;
    if (c.opencv_reads)
      EXPECT_TRUE(same_samples(depth, expected)) << c.name;
    else
      EXPECT_EQ(used, dt::DepthDecoder::none) << c.name;
  }
}

// DEFLATE bits, LSB first; Huffman codes go in from their first bit.
class BitWriter {
 public:
  void bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) put((value >> i) & 1u);
  }
  void code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) put((code >> i) & 1u);
  }
  std::vector<uint8_t> bytes() const { return out_; }
  size_t bit_count() const { return out_.size() * 8 - static_cast<size_t>(used_ == 0 ? 0 : 8 - used_); }

 private:
  void put(uint32_t bit) {
    if (used_ == 0) out_.push_back(0);
    out_.back() = static_cast<uint8_t>(out_.back() | bit << used_);
    used_ = (used_ + 1) % 8;
  }
  std::vector<uint8_t> out_;
  int used_ = 0;
};

// A zlib stream of one fixed-code block: `literals` zero bytes, then length
// symbol `length_symbol` at distance code `distance_code`, then the end.
std::vector<uint8_t> fixed_block_stream(int literals, int length_symbol, int distance_code, size_t total) {
  BitWriter w;
  w.bits(1, 1);                                                  // the last block
  w.bits(1, 2);                                                  // fixed codes
  for (int i = 0; i < literals; ++i) w.code(0x30, 8);            // literal 0
  w.code(0xc0 + static_cast<uint32_t>(length_symbol - 280), 8);  // 280..287: 8-bit codes
  w.code(static_cast<uint32_t>(distance_code), 5);
  w.code(0, 7);  // end of block
  std::vector<uint8_t> stream = {0x78, 0x01};
  const std::vector<uint8_t> body = w.bytes();
  stream.insert(stream.end(), body.begin(), body.end());
  const std::vector<uint8_t> zeros(total, 0);
  uLong adler = adler32(1, zeros.data(), static_cast<uInt>(zeros.size()));
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));
  return stream;
}

// What libdeflate makes of a stream, or -1 when it refuses it.
long libdeflate_size(const std::vector<uint8_t>& stream) {
  libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
  std::vector<uint8_t> out(1 << 16);
  size_t n = 0;
  const bool ok =
      libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &n) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(d);
  return ok ? static_cast<long>(n) : -1;
}

// A 1-pixel-wide frame of zeros whose stream is `stream` (total bytes of
// scanlines, a multiple of 3).
std::vector<uint8_t> png_with_stream(const std::vector<uint8_t>& stream, size_t total) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  png_builder::put_be32(ihdr, 1);
  png_builder::put_be32(ihdr, static_cast<uint32_t>(total / 3));
  ihdr.insert(ihdr.end(), {16, 0, 0, 0, 0});
  png_builder::put_chunk(png, "IHDR", ihdr);
  png_builder::put_chunk(png, "IDAT", stream);
  png_builder::put_chunk(png, "IEND", {});
  return png;
}

// Length symbols 286 and 287 and distance codes 30 and 31 have fixed codes
// but no meaning: zlib (and so OpenCV) refuses them, libdeflate reads them.
// The fast reader must decline such a frame, and the command refuse it.
TEST(DepthPng, StreamsOnlyLibdeflateReadsAreLeftToOpenCv) {
  struct Case {
    int length_symbol, distance_code;
  };
  for (const Case c : {Case{285, 0}, Case{286, 0}, Case{287, 0}, Case{285, 30}, Case{285, 31}}) {
    // The size libdeflate gives, then as many leading literals as make it
    // whole rows of three bytes.
    const long probe = libdeflate_size(fixed_block_stream(1, c.length_symbol, c.distance_code, 0));
    const long copied = probe < 0 ? 258 : probe - 1;
    const int literals = static_cast<int>(3 - copied % 3);
    const size_t total = static_cast<size_t>(literals + copied);
    const std::vector<uint8_t> stream = fixed_block_stream(literals, c.length_symbol, c.distance_code, total);
    const bool valid = c.length_symbol <= 285 && c.distance_code <= 29;
    EXPECT_EQ(dt::zlib_would_accept(stream.data(), stream.size()), valid) << c.length_symbol << " " << c.distance_code;
    const std::vector<uint8_t> png = png_with_stream(stream, total);
    cv::Mat depth;
    dt::DepthDecoder used = dt::DepthDecoder::none;
    const std::string reason = dt::read_depth_buffer(png.data(), png.size(), depth, &used);
    EXPECT_EQ(reason.empty(), !opencv_decode(png).empty())
        << c.length_symbol << " " << c.distance_code << ": " << reason;
    EXPECT_EQ(used, valid ? dt::DepthDecoder::fast_png : dt::DepthDecoder::none)
        << c.length_symbol << " " << c.distance_code;
  }
}

// zlib's decision on a whole zlib stream: inflated to its end, every byte used.
bool zlib_inflates(const std::vector<uint8_t>& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<uint8_t> out(1 << 16);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR && z.avail_out != 0) break;  // input ran out
    if (result == Z_BUF_ERROR) result = Z_OK;
  }
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// The fast reader's decision on a stream: libdeflate reads all of it, then
// the strictness check.
bool fast_reader_accepts(const std::vector<uint8_t>& stream) {
  libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
  std::vector<uint8_t> out(1 << 16);
  size_t used = 0, n = 0;
  const bool read = libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(), &used, &n) ==
                        LIBDEFLATE_SUCCESS &&
                    used == stream.size();
  libdeflate_free_decompressor(d);
  return read && dt::zlib_would_accept(stream.data(), stream.size());
}

// Raw DEFLATE bits as a zlib stream: the header, and the Adler-32 of what
// zlib or libdeflate makes of them (of nothing when neither reads them).
std::vector<uint8_t> as_zlib_stream(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out(1 << 16);
  size_t produced = 0;
  libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
  if (libdeflate_deflate_decompress(d, body.data(), body.size(), out.data(), out.size(), &produced) !=
      LIBDEFLATE_SUCCESS) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(body.data());
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    produced = z.total_out;
    inflateEnd(&z);
  }
  libdeflate_free_decompressor(d);
  std::vector<uint8_t> stream(body.size() + 2);
  stream[0] = 0x78;
  stream[1] = 0x01;
  std::copy(body.begin(), body.end(), stream.begin() + 2);
  const uLong adler = adler32(1, out.data(), static_cast<uInt>(produced));
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));
  return stream;
}

// Canonical Huffman codes (first bit first) for code lengths.
std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths) {
  int per_length[16] = {};
  for (const int len : lengths) ++per_length[len];
  per_length[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + static_cast<uint32_t>(per_length[len - 1])) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// A block symbol: a literal, 256, or a length symbol with its distance code
// (extra bits all zero).
struct Symbol {
  int symbol;
  int distance = 0;
};

// The literal/length code used where a case does not name one: literal 0,
// the end, lengths 257 and 258, two bits each.
std::vector<int> small_length_code() {
  std::vector<int> lengths(259, 0);
  lengths[0] = lengths[256] = lengths[257] = lengths[258] = 2;
  return lengths;
}

// The code-length code: symbols 0..12 four bits, 13..18 five (complete).
std::vector<int> complete_code_length_code() {
  std::vector<int> lengths(19, 5);
  for (int s = 0; s <= 12; ++s) lengths[static_cast<size_t>(s)] = 4;
  return lengths;
}

constexpr uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void put_symbols(BitWriter& w, const std::vector<int>& lit, const std::vector<int>& dist,
                 const std::vector<Symbol>& symbols) {
  const std::vector<uint32_t> lit_codes = canonical_codes(lit);
  const std::vector<uint32_t> dist_codes = canonical_codes(dist);
  for (const Symbol& s : symbols) {
    // A symbol with no code in the block takes the bits no code starts with:
    // all ones, as long as the longest code.
    const auto put = [&w](const std::vector<int>& lengths, const std::vector<uint32_t>& codes, int symbol) {
      const size_t at = static_cast<size_t>(symbol);
      if (at < lengths.size() && lengths[at] != 0) {
        w.code(codes[at], lengths[at]);
      } else {
        const int longest = std::max(1, *std::max_element(lengths.begin(), lengths.end()));
        w.code((1u << longest) - 1, longest);
      }
    };
    put(lit, lit_codes, s.symbol);
    if (s.symbol > 256) {
      w.bits(0, s.symbol <= 285 ? kLengthExtraBits[s.symbol - 257] : 0);
      put(dist, dist_codes, s.distance);
      w.bits(0, s.distance <= 29 ? kDistanceExtraBits[s.distance] : 0);
    }
  }
}

// A dynamic block: the header with each code length sent as itself (no
// repeats), then the symbols.
void dynamic_block(BitWriter& w, bool last, const std::vector<int>& lit, const std::vector<int>& dist,
                   const std::vector<Symbol>& symbols, const std::vector<int>& code_length_code) {
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.bits(last ? 1 : 0, 1);
  w.bits(2, 2);
  w.bits(static_cast<uint32_t>(lit.size() - 257), 5);
  w.bits(static_cast<uint32_t>(dist.size() - 1), 5);
  w.bits(15, 4);
  for (const int s : kOrder) w.bits(static_cast<uint32_t>(code_length_code[static_cast<size_t>(s)]), 3);
  const std::vector<uint32_t> cl_codes = canonical_codes(code_length_code);
  for (const std::vector<int>* lengths : {&lit, &dist}) {
    for (const int len : *lengths)
      w.code(cl_codes[static_cast<size_t>(len)], code_length_code[static_cast<size_t>(len)]);
  }
  put_symbols(w, lit, dist, symbols);
}

void fixed_block(BitWriter& w, bool last, const std::vector<Symbol>& symbols) {
  std::vector<int> lit(288);
  for (size_t s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  w.bits(last ? 1 : 0, 1);
  w.bits(1, 2);
  put_symbols(w, lit, std::vector<int>(32, 5), symbols);
}

void stored_block(BitWriter& w, bool last, const std::vector<uint8_t>& bytes, bool good_complement = true) {
  w.bits(last ? 1 : 0, 1);
  w.bits(0, 2);
  w.bits(0, (8 - w.bit_count() % 8) % 8);
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  w.bits(n, 16);
  w.bits((good_complement ? ~n : n) & 0xffffu, 16);
  for (const uint8_t b : bytes) w.bits(b, 8);
}

// Crafted streams on each rule where zlib and libdeflate part, and on the
// rules they share: the fast reader (libdeflate, then the check) must make
// zlib's decision on every one, and where libdeflate reads a stream the check
// alone must.
TEST(ZlibStrictness, CraftedStreamsGetZlibsDecision) {
  const std::vector<int> dist2 = {1, 1};
  const std::vector<int> cl = complete_code_length_code();
  const std::vector<Symbol> match = {{0}, {257, 0}, {256}};
  std::vector<int> only_end(257, 0);
  only_end[256] = 1;
  std::vector<int> missing_one = small_length_code();
  missing_one[258] = 0;  // three two-bit codes: incomplete
  std::vector<int> over = small_length_code();
  over[1] = 2;  // five two-bit codes: over-subscribed
  std::vector<int> no_end = small_length_code();
  no_end[256] = 0;
  no_end[1] = 2;
  std::vector<int> cl_incomplete = cl;
  cl_incomplete[18] = 0;
  std::vector<int> cl_single(19, 0);
  cl_single[0] = 1;
  std::vector<int> too_many_lengths = small_length_code();
  too_many_lengths.resize(287, 0);
  struct Case {
    const char* name;
    bool zlib_accepts;
    std::function<void(BitWriter&)> write;
  };
  const std::vector<Case> cases = {
      {"complete codes", true, [&](BitWriter& w) { dynamic_block(w, true, small_length_code(), dist2, match, cl); }},
      {"incomplete length code", false,
       [&](BitWriter& w) {
         dynamic_block(w, true, missing_one, dist2, {{0}, {256}}, cl);
       }},
      {"over-subscribed length code", false,
       [&](BitWriter& w) {
         dynamic_block(w, true, over, dist2, {{0}, {256}}, cl);
       }},
      {"no end-of-block code", false,
       [&](BitWriter& w) {
         dynamic_block(w, true, no_end, dist2, {{0}, {1}}, cl);
       }},
      {"one-bit end code alone", true, [&](BitWriter& w) { dynamic_block(w, true, only_end, {0}, {{256}}, cl); }},
      {"unused half of a one-bit length code", false,
       [&](BitWriter& w) {
         dynamic_block(w, true, only_end, {0}, {{0}, {256}}, cl);
       }},
      {"incomplete code of one two-bit code", false,
       [&](BitWriter& w) {
         std::vector<int> lit(257, 0);
         lit[256] = 2;
         dynamic_block(w, true, lit, {0}, {{256}}, cl);
       }},
      {"one-bit distance code", true,
       [&](BitWriter& w) { dynamic_block(w, true, small_length_code(), {1}, match, cl); }},
      {"unused half of a one-bit distance code", false,
       [&](BitWriter& w) {
         dynamic_block(w, true, small_length_code(), {1}, {{0}, {257, 1}, {256}}, cl);
       }},
      {"empty distance code, literals only", true,
       [&](BitWriter& w) {
         dynamic_block(w, true, small_length_code(), {0}, {{0}, {0}, {256}}, cl);
       }},
      {"empty distance code with a length", false,
       [&](BitWriter& w) { dynamic_block(w, true, small_length_code(), {0}, match, cl); }},
      {"incomplete code-length code", false,
       [&](BitWriter& w) { dynamic_block(w, true, only_end, {0}, {{256}}, cl_incomplete); }},
      {"code-length code of one one-bit code", false,
       [&](BitWriter& w) { dynamic_block(w, true, std::vector<int>(257, 0), {0}, {}, cl_single); }},
      {"287 length codes", false,
       [&](BitWriter& w) {
         dynamic_block(w, true, too_many_lengths, dist2, {{0}, {256}}, cl);
       }},
      {"31 distance codes", false,
       [&](BitWriter& w) {
         dynamic_block(w, true, small_length_code(), std::vector<int>(31, 5), {{0}, {256}}, cl);
       }},
      {"fixed block", true,
       [&](BitWriter& w) {
         fixed_block(w, true, {{0}, {285, 0}, {256}});
       }},
      {"fixed length 286", false,
       [&](BitWriter& w) {
         fixed_block(w, true, {{0}, {286, 0}, {256}});
       }},
      {"fixed length 287", false,
       [&](BitWriter& w) {
         fixed_block(w, true, {{0}, {287, 0}, {256}});
       }},
      {"fixed distance 30", false,
       [&](BitWriter& w) {
         fixed_block(w, true, {{0}, {257, 30}, {256}});
       }},
      {"fixed distance 31", false,
       [&](BitWriter& w) {
         fixed_block(w, true, {{0}, {257, 31}, {256}});
       }},
      {"distance before the output's start", false,
       [&](BitWriter& w) {
         fixed_block(w, true, {{257, 0}, {256}});
       }},
      {"stored blocks", true,
       [&](BitWriter& w) {
         stored_block(w, false, {1, 2, 3});
         stored_block(w, true, {});
       }},
      {"stored length not complemented", false,
       [&](BitWriter& w) {
         stored_block(w, true, {1, 2, 3}, false);
       }},
      {"good blocks of each kind", true,
       [&](BitWriter& w) {
         stored_block(w, false, {7});
         dynamic_block(w, false, small_length_code(), dist2, match, cl);
         fixed_block(w, false, {{0}, {258, 1}, {256}});
         dynamic_block(w, true, only_end, {1}, {{256}}, cl);
       }},
      {"a later fixed block with length 286", false,
       [&](BitWriter& w) {
         dynamic_block(w, false, small_length_code(), dist2, match, cl);
         stored_block(w, false, {7});
         fixed_block(w, true, {{0}, {286, 0}, {256}});
       }},
      {"a later block's incomplete code", false,
       [&](BitWriter& w) {
         fixed_block(w, false, {{0}, {257, 0}, {256}});
         dynamic_block(w, true, missing_one, dist2, {{0}, {256}}, cl);
       }},
      {"a later block's unused one-bit half", false,
       [&](BitWriter& w) {
         dynamic_block(w, false, small_length_code(), dist2, match, cl);
         dynamic_block(w, true, small_length_code(), {1}, {{0}, {257, 1}, {256}}, cl);
       }},
      {"no last block", false,
       [&](BitWriter& w) {
         fixed_block(w, false, {{0}, {256}});
       }},
  };
  for (const Case& c : cases) {
    BitWriter w;
    c.write(w);
    const std::vector<uint8_t> stream = as_zlib_stream(w.bytes());
    EXPECT_EQ(zlib_inflates(stream), c.zlib_accepts) << c.name;
    EXPECT_EQ(fast_reader_accepts(stream), c.zlib_accepts) << c.name;
    if (libdeflate_size(stream) >= 0) {
      EXPECT_EQ(dt::zlib_would_accept(stream.data(), stream.size()), c.zlib_accepts) << c.name;
    }
    // Cut anywhere, the stream is refused by both (the last four bytes are
    // the Adler-32, whose loss zlib and libdeflate both refuse).
    for (size_t keep = 0; keep < stream.size(); ++keep) {
      const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_FALSE(fast_reader_accepts(cut)) << c.name << " cut to " << keep;
      EXPECT_FALSE(zlib_inflates(cut)) << c.name << " cut to " << keep;
    }
  }
}

// Streams from zlib's own encoder, every strategy, on depth-like rows, each
// with every single bit flipped in turn: wherever libdeflate reads the
// result, the check must decide as zlib does.
TEST(ZlibStrictness, FlippedBitsOfEncodedStreamsGetZlibsDecision) {
  const std::vector<uint16_t> samples = depth_samples(60, 4, 7);
  std::vector<uint8_t> raw(reinterpret_cast<const uint8_t*>(samples.data()),
                           reinterpret_cast<const uint8_t*>(samples.data() + samples.size()));
  int compared = 0;
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 8, strategy), Z_OK);
    std::vector<uint8_t> stream(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_TRUE(dt::zlib_would_accept(stream.data(), stream.size())) << strategy;
    // The Adler-32's bits are left alone: both inflaters refuse any change.
    for (size_t bit = 16; bit < (stream.size() - 4) * 8; ++bit) {
      std::vector<uint8_t> flipped = stream;
      flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
      // The Adler-32 of what the flipped stream now holds, so that the
      // decision turns on the DEFLATE rules.
      const std::vector<uint8_t> body(flipped.begin() + 2, flipped.end() - 4);
      const std::vector<uint8_t> whole = as_zlib_stream(body);
      if (libdeflate_size(whole) < 0) continue;
      ++compared;
      EXPECT_EQ(fast_reader_accepts(whole), zlib_inflates(whole)) << strategy << " bit " << bit;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
