// zlib_would_accept held to zlib's own inflate: on every raw DEFLATE stream
// libdeflate reads, wrapped as a zlib stream (header, the bytes libdeflate
// used, the Adler-32 of what it produced), the check must accept exactly when
// zlib inflates the whole stream to its end. The input is the raw DEFLATE
// data; the seeds are streams from zlib's encoder with every strategy and
// hand-made streams on the rules where the two inflaters part.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "io/zlib_strictness.h"

namespace {

bool zlib_inflates(const std::vector<uint8_t>& stream, size_t out_size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  std::vector<uint8_t> out(out_size + 1);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  const bool whole = result == Z_STREAM_END && z.avail_in == 0 && z.total_out == out_size;
  inflateEnd(&z);
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  libdeflate_decompressor* const d = libdeflate_alloc_decompressor();
  if (d == nullptr) std::abort();
  // 1 MiB of output at most: far more than any window reaches back, so
  // zlib's window never refuses a distance libdeflate accepts.
  std::vector<uint8_t> out(1u << 20);
  size_t used = 0, produced = 0;
  const bool read =
      libdeflate_deflate_decompress_ex(d, data, size, out.data(), out.size(), &used, &produced) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(d);
  if (!read) return 0;
  std::vector<uint8_t> stream = {0x78, 0xda};
  stream.insert(stream.end(), data, data + used);
  const uint32_t adler = libdeflate_adler32(1, out.data(), produced);
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));
  if (depthcloud::tool::zlib_would_accept(stream.data(), stream.size()) != zlib_inflates(stream, produced)) {
    std::abort();
  }
  return 0;
}
