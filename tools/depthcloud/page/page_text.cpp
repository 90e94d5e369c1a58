/*
 * Turns names and binary data into text that can sit in an HTML page. The HTML escaper replaces
 * single characters and leaves other bytes alone, while the JSON one also decodes UTF-8 so that it
 * can replace malformed input. Base64 is appended to the caller's string, which lets a long input
 * be encoded in pieces.
 */
#include "page_text.h"

#include <cstdio>

namespace depthcloud::page {

namespace {

void append_unicode_escape(uint32_t code, std::string& out) {
  // Six characters and the terminator fit. Four hex digits reach only U+FFFF, so code points above
  // that must not be passed here.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(code));
  out += buffer;
}

// The length of the well-formed UTF-8 sequence at text[i] and its code
// point, or 0 when it is not one (overlong forms and surrogates included).
size_t utf8_sequence(std::string_view text, size_t i, uint32_t& code) {
  // Plain char may be signed, and the range tests below need values from 0 to 255.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t length = 0;
  uint32_t least = 0;
  // 0xc0 and 0xc1 could only begin overlong forms, and leads above 0xf4 would pass U+10FFFF.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1fu, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0fu, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
    code = (code << 6) | (byte(i + k) & 0x3fu);
  }
  // The lead byte alone does not rule out every bad form: e0 80 80 decodes to 0, below the 0x800 a
  // three-byte sequence must reach.
  if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7f) {
        append_unicode_escape(c, out);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    uint32_t code = 0;
    const size_t length = utf8_sequence(text, i, code);
    if (length == 0) {
      append_unicode_escape(0xfffd, out);
      // Moves on by one byte only, so a valid character right after a broken one is still found. A
      // text ending in the cut-off pair e2 82 gives two replacement characters.
      ++i;
    } else if (code == 0x2028 || code == 0x2029) {
      append_unicode_escape(code, out);
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
  return out;
}

void append_base64(const uint8_t* bytes, size_t size, std::string& out) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  // The index never passes size, so the unsigned difference cannot wrap.
  for (; size - i >= 3; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63u];
    out += kDigits[(v >> 6) & 63u];
    out += kDigits[v & 63u];
  }
  // One byte left over fills two digits, the low four bits of the second being zero: 0x4d becomes
  // "TQ==".
  if (size - i == 1) {
    const uint32_t v = uint32_t{bytes[i]} << 16;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63u];
    out += "==";
  } else if (size - i == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63u];
    out += kDigits[(v >> 6) & 63u];
    out += '=';
  }
}

}  // namespace depthcloud::page
