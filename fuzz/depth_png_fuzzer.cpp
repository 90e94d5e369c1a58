// The fast 16-bit grey PNG reader held to OpenCV's decoder, on every input:
// where the fast reader reads a file, OpenCV must read it too, as 16-bit
// single-channel, with the same samples bit for bit; where OpenCV refuses,
// the fast reader must have declined (it may decline more: OpenCV then reads
// the file in the command). Each form of the unfilter is held to the reference
// on the same rows.
//
// Input, by its first bytes:
// - a PNG signature: the file as it is (real frames and the bad-input cases
//   are seeds as they are);
// - else an even first byte: the rest, with every chunk's CRC rewritten, so
//   that changes reach the chunk rules, the zlib stream and the filters;
// - else an odd one: a frame built from the bytes (size, row filters,
//   compression level, IDAT split, extra chunks, a layout other than 16-bit
//   grey now and then, one byte changed after building, CRCs fixed or not),
//   its samples from the rest.
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "io/depth_png_reader.h"
#include "io/depth_reader.h"
#include "io/image_header.h"
#include "io/png_unfilter.h"
#include "png_builder.h"

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::vector<uint8_t> built_frame(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint32_t width = 1 + in.take<uint8_t>() % 96;
  const uint32_t height = 1 + in.take<uint8_t>() % 48;
  const uint8_t flags = in.take<uint8_t>();
  const uint16_t more_flags = in.take<uint16_t>();
  png_builder::Options options;
  options.level = in.take<uint8_t>() % 13;
  options.idat_size = in.take<uint8_t>();
  options.filters.clear();
  const int filter_count = 1 + in.take<uint8_t>() % 6;
  // Mostly the five filters, now and then a sixth that libpng refuses.
  for (int i = 0; i < filter_count; ++i) options.filters.push_back(static_cast<uint8_t>(in.take<uint8_t>() % 11 / 2));
  if (flags & 1) options.before_idat.push_back({"gAMA", {0, 0, 0xb1, 0x8f}});
  if (flags & 2) options.before_idat.push_back({"sBIT", {static_cast<uint8_t>(more_flags & 31)}});
  if (flags & 4)
    options.before_idat.push_back({"tRNS", {static_cast<uint8_t>(more_flags >> 8), static_cast<uint8_t>(more_flags)}});
  if (flags & 8) options.after_idat.push_back({"tEXt", {'k', 0, 'v'}});
  if (flags & 16) options.trailing = {0, 0, 0, 0};
  if ((flags & 0x60) == 0x60) {
    // Another layout: 8-bit grey, grey+alpha, or interlaced.
    const int kind = (more_flags >> 5) % 3;
    if (kind == 0) options.bit_depth = 8;
    if (kind == 1) options.colour_type = 4;
    if (kind == 2) options.interlace = 1;
  }
  std::vector<uint16_t> samples(size_t{width} * height);
  in.fill(samples.data(), samples.size());
  std::vector<uint8_t> png = png_builder::build(samples, width, height, options);
  if (flags & 0x80) {
    const uint16_t at = in.take<uint16_t>();
    png[8 + at % (png.size() - 8)] ^= static_cast<uint8_t>(1u << (more_flags >> 13));
    if (more_flags & 0x1000) png_builder::fix_crcs(png);
  }
  return png;
}

// Both unfilters on rows of the input's bytes, filter bytes included.
void check_unfilter(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const size_t width = 1 + data[0] % 64;
  const size_t stride = 2 * width + 1;
  const size_t rows = (size - 1) / stride;
  if (rows == 0) return;
  std::vector<uint8_t> filtered(data + 1, data + 1 + rows * stride);
  for (size_t y = 0; y < rows; ++y) filtered[y * stride] %= 5;
  std::vector<uint8_t> reference = filtered;
  if (!depthcloud::tool::unfilter_rows_reference(reference.data(), rows, 2 * width)) fuzz::fail("reference refused", 0);
  std::vector<uint8_t> fast = filtered;
  if (!depthcloud::tool::unfilter_rows(fast.data(), rows, 2 * width)) fuzz::fail("unfilter refused filters 0..4", 0);
  if (fast != reference) fuzz::fail("unfilter differs from the reference, width", static_cast<long long>(width));
  // Every form this CPU runs, not only the one the reader picks.
  size_t count = 0;
  const depthcloud::tool::UnfilterKernel* const kernels = depthcloud::tool::unfilter_kernels(count);
  for (size_t k = 0; k < count; ++k) {
    fast = filtered;
    if (!kernels[k].run(fast.data(), rows, 2 * width)) fuzz::fail("an unfilter kernel refused filters 0..4", 0);
    if (fast != reference)
      fuzz::fail("an unfilter kernel differs from the reference, kernel", static_cast<long long>(k));
  }
}

void check_png(const uint8_t* data, size_t size) {
  cv::Mat fast(2, 3, CV_8UC3);  // a caller's leftover, to be replaced or released
  const bool accepted = depthcloud::tool::read_depth_png(data, size, fast);
  if (!accepted && !fast.empty()) fuzz::fail("declined file left a matrix", fast.type());
  depthcloud::tool::ImageHeader header;
  if (!depthcloud::tool::peek_image_header(data, size, header).empty() ||
      header.container != depthcloud::tool::ImageContainer::png) {
    // Over the limits or not a PNG: the decoder never sees it.
    if (accepted) fuzz::fail("fast reader read a file the header check refuses", 0);
    return;
  }
  // A declined file promises nothing (OpenCV reads it in the command), so
  // OpenCV only decodes what the fast reader read.
  if (!accepted) return;
  cv::Mat decoded;
  try {
    decoded =
        cv::imdecode(cv::Mat(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(data)), cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    decoded.release();
  }
  if (decoded.empty()) fuzz::fail("fast reader read a file OpenCV refuses", static_cast<long long>(size));
  if (decoded.type() != CV_16UC1) fuzz::fail("fast reader read a file OpenCV reads as type", decoded.type());
  if (fast.type() != CV_16UC1 || !fast.isContinuous()) fuzz::fail("fast reader gave type", fast.type());
  if (decoded.size() != fast.size()) fuzz::fail("sizes differ, OpenCV's width", decoded.cols);
  for (int y = 0; y < fast.rows; ++y) {
    if (std::memcmp(fast.ptr(y), decoded.ptr(y), fast.cols * sizeof(uint16_t)) != 0)
      fuzz::fail("samples differ on row", y);
  }
  // The command's reader takes the fast path on it.
  cv::Mat depth;
  depthcloud::tool::DepthDecoder used = depthcloud::tool::DepthDecoder::none;
  if (!depthcloud::tool::read_depth_buffer(data, size, depth, &used).empty() ||
      used != depthcloud::tool::DepthDecoder::fast_png) {
    fuzz::fail("read_depth_buffer did not take the fast path", static_cast<long long>(used));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0) {
    check_png(data, size);
  } else if (size > 0 && data[0] % 2 == 0) {
    std::vector<uint8_t> png(data + 1, data + size);
    png_builder::fix_crcs(png);
    check_png(png.data(), png.size());
    check_unfilter(data + 1, size - 1);
  } else if (size > 0) {
    const std::vector<uint8_t> png = built_frame(data + 1, size - 1);
    check_png(png.data(), png.size());
  }
  return 0;
}
