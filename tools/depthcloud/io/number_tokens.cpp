/*
 * Splits text into tokens and reads them as doubles; a token is a pair of pointers into the
 * caller's text, not a copy.
 */
#include "io/number_tokens.h"

#include <charconv>
#include <system_error>

namespace depthcloud::tool {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool next_token(const char*& p, const char* end, bool (*separator)(char), const char*& first) {
  while (p != end && separator(*p)) ++p;
  if (p == end) return false;
  first = p;
  while (p != end && !separator(*p)) ++p;
  return true;
}

bool parse_number(const char* first, const char* last, double& value) {
  // from_chars takes no '+'; a number written "+1" is still a number.
  if (last - first > 1 && *first == '+') ++first;
  const auto parsed = std::from_chars(first, last, value);
  // from_chars stops at the first character it cannot use, so "1.5x" is refused because ptr falls
  // short of last.
  return parsed.ec == std::errc() && parsed.ptr == last;
}

}  // namespace depthcloud::tool
