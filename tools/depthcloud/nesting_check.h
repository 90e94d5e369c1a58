// OpenCV's FileStorage parsers recurse once per level of nesting, so a few
// tens of kilobytes of brackets or tags overflow the stack. Camera files nest
// two or three levels; anything much deeper is refused before OpenCV sees it.
#ifndef DEPTHCLOUD_TOOL_NESTING_CHECK_H
#define DEPTHCLOUD_TOOL_NESTING_CHECK_H

#include <string>

namespace depthcloud::tool {

constexpr int kMaxCameraFileNesting = 16;

// `text` as OpenCV will parse it: JSON when it starts with '{', XML with '<',
// YAML otherwise. Counts JSON brackets and braces, XML open tags, and YAML
// block indentation, sequence dashes and flow brackets together, outside
// strings and comments. Returns "" or "line N: nested deeper than ...".
std::string check_nesting(const std::string& text);

}  // namespace depthcloud::tool

#endif
