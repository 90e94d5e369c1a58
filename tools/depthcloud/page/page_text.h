// Text and bytes as a page may hold them: names escaped for HTML and for a
// script block, binary data as base64.
#ifndef DEPTHCLOUD_TOOL_PAGE_TEXT_H
#define DEPTHCLOUD_TOOL_PAGE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace depthcloud::page {

// For element text and attribute values: & < > " ' as character references.
std::string escape_html(std::string_view text);

// A JSON string literal, quotes included, that is also inert inside a
// <script> block: < > & and U+2028/U+2029 as \u escapes, so no name can close
// the block or start a comment there. Bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// Standard base64 with padding, appended to `out`.
void append_base64(const uint8_t* bytes, size_t size, std::string& out);

}  // namespace depthcloud::page

#endif
