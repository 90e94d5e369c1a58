// PNG scanline unfiltering for 16-bit greyscale rows (two bytes a pixel),
// the one layout depth frames use. Both functions take the same arguments and
// give the same bytes: unfilter_rows_reference is the readable definition, and
// unfilter_rows the one the reader runs (Paeth without branches), held to it
// by the unit tests and the differential fuzzer.
#ifndef DEPTHCLOUD_TOOL_PNG_UNFILTER_H
#define DEPTHCLOUD_TOOL_PNG_UNFILTER_H

#include <cstddef>
#include <cstdint>

namespace depthcloud::tool {

// `data` holds `rows` scanlines of 1 + row_bytes bytes each (a filter byte,
// then the filtered bytes), as inflated from IDAT. Unfilters them in place:
// each row's bytes become the raw big-endian samples; filter bytes are left.
// Returns false, with the rows partly unfiltered, at the first filter byte
// above 4 (libpng refuses such a file). row_bytes is even and not zero.
bool unfilter_rows_reference(uint8_t* data, size_t rows, size_t row_bytes);
bool unfilter_rows(uint8_t* data, size_t rows, size_t row_bytes);

}  // namespace depthcloud::tool

#endif
