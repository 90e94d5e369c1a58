// The rules zlib's inflate keeps and libdeflate's does not, checked on a
// stream libdeflate has already inflated: symbols 286 and 287 and distance
// codes 30 and 31 (which libdeflate decodes as if they were valid), more than
// 286 length or 30 distance codes in a block header, a code lengths code that
// does not fill its code space, a length code with no end-of-block, and the
// incomplete codes zlib refuses. libpng inflates with zlib, so a stream that
// breaks one of them is refused by OpenCV's decoder and must be by the fast
// reader too.
#ifndef DEPTHCLOUD_TOOL_ZLIB_STRICTNESS_H
#define DEPTHCLOUD_TOOL_ZLIB_STRICTNESS_H

#include <cstddef>
#include <cstdint>

namespace depthcloud::tool {

// True when zlib would inflate the zlib stream (header included) as far as
// the rules above go. Walks the blocks and their symbols without producing
// output; any malformed or truncated stream gives false. Never throws.
bool zlib_would_accept(const uint8_t* stream, size_t size);

}  // namespace depthcloud::tool

#endif
