// PNG scanline unfiltering for 16-bit greyscale rows (two bytes a pixel),
// the one layout depth frames use. Every function here takes the same
// arguments and gives the same bytes: unfilter_rows_reference is the readable
// definition, unfilter_rows_scalar one row at a time with Paeth branchless,
// unfilter_rows_sse2 eight rows at once on a wavefront (x86), and
// unfilter_rows the one the reader runs, the fastest this build has. The unit
// tests and the differential fuzzer hold each to the reference.
#ifndef DEPTHCLOUD_TOOL_PNG_UNFILTER_H
#define DEPTHCLOUD_TOOL_PNG_UNFILTER_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  define DEPTHCLOUD_UNFILTER_SSE2 1
#else
#  define DEPTHCLOUD_UNFILTER_SSE2 0
#endif

namespace depthcloud::tool {

// `data` holds `rows` scanlines of 1 + row_bytes bytes each (a filter byte,
// then the filtered bytes), as inflated from IDAT. Unfilters them in place:
// each row's bytes become the raw big-endian samples; filter bytes are left.
// Returns false, with the rows partly unfiltered, at the first filter byte
// above 4 (libpng refuses such a file). row_bytes is even and not zero.
bool unfilter_rows_reference(uint8_t* data, size_t rows, size_t row_bytes);
bool unfilter_rows_scalar(uint8_t* data, size_t rows, size_t row_bytes);
#if DEPTHCLOUD_UNFILTER_SSE2
bool unfilter_rows_sse2(uint8_t* data, size_t rows, size_t row_bytes);
#endif
bool unfilter_rows(uint8_t* data, size_t rows, size_t row_bytes);

// Every unfilter this build and CPU can run, for tests to hold to the reference.
struct UnfilterKernel {
  const char* name;
  bool (*run)(uint8_t* data, size_t rows, size_t row_bytes);
};
const UnfilterKernel* unfilter_kernels(size_t& count);

}  // namespace depthcloud::tool

#endif
