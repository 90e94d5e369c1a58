/*
 * Turns nodes of a parsed camera file into checked numbers and matrices. A map node goes through
 * matrix_map and any other node through list_values, which passes base64 text to base64_values and
 * the rest to scalar_value. The helpers return "" for success or the second half of a sentence,
 * and read_storage_matrix puts the key and a line number in front of it. That line starts as the
 * node's own and moves to a list item when the item is at fault.
 */
#include "io/storage_values.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "io/number_tokens.h"

namespace depthcloud::tool {

namespace {

// OpenCV's element types by their dt letter, single-channel only.
struct ElementType {
  char letter;
  int bytes;
  bool integer;
  double lowest;
  double highest;
};

// A pointer into this table stands for the type itself: base64_values compares such pointers, so
// each type needs exactly one entry. The bounds are read for integer types only; the zeros of 'f'
// and 'd' are not limits.
constexpr ElementType kElementTypes[] = {
    {'u', 1, true, 0, 255},
    {'c', 1, true, -128, 127},
    {'w', 2, true, 0, 65535},
    {'s', 2, true, -32768, 32767},
    {'i', 4, true, -2147483648.0, 2147483647.0},
    {'f', 4, false, 0, 0},
    {'d', 8, false, 0, 0},
};

// "d" or "1d" (a count of 1 is a single channel); nullptr for anything else.
const ElementType* element_type(const std::string& dt, bool& multichannel) {
  multichannel = false;
  std::string letters = dt;
  while (!letters.empty() && (letters.back() == ' ' || letters.back() == '\0')) letters.pop_back();
  if (letters.size() == 2 && letters[0] == '1') letters.erase(0, 1);
  // "3f" sets the flag so that callers can give a reason of its own. "12f" is three letters long
  // and falls through to the plain nullptr below.
  if (letters.size() == 2 && letters[0] >= '2' && letters[0] <= '9') {
    multichannel = true;
    return nullptr;
  }
  if (letters.size() != 1) return nullptr;
  for (const ElementType& type : kElementTypes) {
    if (type.letter == letters[0]) return &type;
  }
  return nullptr;
}

// OpenCV writes infinities and NaN as YAML does.
bool names_non_finite(const std::string& text) {
  std::string lower;
  for (const char ch : text) lower += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return lower == ".inf" || lower == "+.inf" || lower == "-.inf" || lower == ".nan";
}

// Why a scalar is not a value of `type` ("" when it is), and the value.
std::string scalar_value(const StorageNode& node, const ElementType* type, double& value) {
  if (node.kind != StorageNode::Kind::kScalar || node.quoted || node.base64) return "is not a list of numbers";
  // Tested before any parsing, so that ".inf" is reported as not finite rather than as not a
  // number.
  if (names_non_finite(node.text)) return "has a value that is not a finite number";
  if (type != nullptr && type->integer) {
    int64_t whole = 0;
    if (!read_storage_integer(node, whole)) return "holds a value that is not an integer, as its dt says";
    // Up to 18 digits can round when they become a double, but the bounds are at most 32 bits
    // wide, so a value within them is exact and a larger one still fails the test.
    value = static_cast<double>(whole);
    if (value < type->lowest || value > type->highest) return "holds a value out of the range of its dt";
    return "";
  }
  if (!parse_number(node.text.data(), node.text.data() + node.text.size(), value)) return "is not a list of numbers";
  if (!std::isfinite(value)) return "has a value that is not a finite number";
  if (type != nullptr && type->letter == 'f') {
    // As OpenCV stores it: the double rounded to float.
    const float single = static_cast<float>(value);
    // Finiteness is tested again after narrowing: 1e39 is a finite double but lies past float's
    // largest value, about 3.4e38.
    if (!std::isfinite(single)) return "has a value that is not a finite number";
    value = single;
  }
  return "";
}

// Little-endian elements of `type` from OpenCV's base64 block: a 24-byte
// header naming the type ("1d" and spaces), then the raw values.
std::string base64_values(const StorageNode& node, const ElementType* expected, std::vector<double>& values) {
  constexpr size_t kHeaderBytes = 24;
  std::vector<uint8_t> bytes;
  if (!decode_base64(node.text, bytes)) return "holds base64 data that does not decode";
  if (bytes.size() < kHeaderBytes) return "holds base64 data too short for its header";
  bool multichannel = false;
  const ElementType* type = element_type(std::string(bytes.begin(), bytes.begin() + kHeaderBytes), multichannel);
  if (multichannel) return "is not a 2-D single-channel matrix";
  if (type == nullptr) return "holds base64 data of an element type that is not a number type";
  // `expected` is null for a plain list, which has no dt; the header alone then decides the type.
  if (expected != nullptr && expected != type) return "holds base64 data of another element type than its dt";
  const size_t payload = bytes.size() - kHeaderBytes;
  // For 'd', 72 bytes after the header make 9 values, while 70 bytes leave 6 over and are refused.
  if (payload % static_cast<size_t>(type->bytes) != 0) return "holds base64 data that is not whole values";
  const size_t count = payload / static_cast<size_t>(type->bytes);
  if (count > static_cast<size_t>(kMaxMatrixValues)) return "holds more values than a camera file's matrix";
  values.clear();
  const uint8_t* at = bytes.data() + kHeaderBytes;
  for (size_t i = 0; i < count; ++i, at += type->bytes) {
    uint64_t bits = 0;
    // Going from the last byte down to the first makes the result the same on any host: the bytes
    // 01 02 of a 'w' give 0x0201 = 513.
    for (int b = type->bytes - 1; b >= 0; --b) bits = bits << 8 | at[b];
    double value = 0.0;
    switch (type->letter) {
      case 'u':
        value = static_cast<uint8_t>(bits);
        break;
      case 'c':
        // The cast through the unsigned type cuts to the element's width, and the signed one then
        // restores the sign: 0xFF becomes 255, then -1.
        value = static_cast<int8_t>(static_cast<uint8_t>(bits));
        break;
      case 'w':
        value = static_cast<uint16_t>(bits);
        break;
      case 's':
        value = static_cast<int16_t>(static_cast<uint16_t>(bits));
        break;
      case 'i':
        value = static_cast<int32_t>(static_cast<uint32_t>(bits));
        break;
      case 'f': {
        const uint32_t word = static_cast<uint32_t>(bits);
        float single = 0.0f;
        std::memcpy(&single, &word, sizeof single);
        value = single;
        break;
      }
      // Only 'd' gets here, since `type` comes from the table; its 8 bytes fill all of `bits`.
      default:
        std::memcpy(&value, &bits, sizeof value);
        break;
    }
    if (!std::isfinite(value)) return "has a value that is not a finite number";
    values.push_back(value);
  }
  return "";
}

// A list's values: scalars of `type` (any number when nullptr). `line` is
// moved to the value at fault, if any.
std::string list_values(const StorageNode& node, const ElementType* type, std::vector<double>& values, uint64_t& line) {
  // Must come before the scalar branch, because scalar_value refuses a base64 node.
  if (node.base64) return base64_values(node, type, values);
  if (node.kind == StorageNode::Kind::kScalar) {
    // A list of one, as XML writes it: <data>241</data>.
    values.assign(1, 0.0);
    return scalar_value(node, type, values[0]);
  }
  if (node.kind != StorageNode::Kind::kSequence) return "is not a list of numbers";
  if (node.items.size() > static_cast<size_t>(kMaxMatrixValues)) return "holds more values than a camera file's matrix";
  // An empty sequence succeeds with no values. matrix_map then refuses it by its count, but as a
  // plain list it becomes a 0 x 1 matrix.
  values.clear();
  for (const StorageNode& item : node.items) {
    double value = 0.0;
    const std::string problem = scalar_value(item, type, value);
    if (!problem.empty()) {
      line = item.line;
      return problem;
    }
    values.push_back(value);
  }
  return "";
}

// Writes `matrix` only after the last check, so a refused map leaves it as it was.
std::string matrix_map(const StorageNode& node, StorageMatrix& matrix, uint64_t& line) {
  if (node.find("sizes") != nullptr)
    return "is an n-dimensional matrix (sizes); a camera file's matrices are rows x cols";
  const StorageNode* rows = node.find("rows");
  const StorageNode* cols = node.find("cols");
  const StorageNode* dt = node.find("dt");
  const StorageNode* data = node.find("data");
  if (rows == nullptr || cols == nullptr || dt == nullptr || data == nullptr) {
    return "is not a matrix (an opencv-matrix has rows, cols, dt and data)";
  }
  int64_t r = 0;
  int64_t c = 0;
  if (!read_storage_integer(*rows, r) || !read_storage_integer(*cols, c) || r < 1 || c < 1) {
    return "has rows or cols that are not positive integers";
  }
  // Each factor is limited before the product is formed. Both are then at most 64 and r * c at
  // most 4096; two 18-digit sizes multiplied first would overflow int64_t.
  if (r > kMaxMatrixValues || c > kMaxMatrixValues || r * c > kMaxMatrixValues) {
    return "claims " + std::to_string(r) + " x " + std::to_string(c) +
           " values; a camera file's matrices hold at most " + std::to_string(kMaxMatrixValues);
  }
  bool multichannel = false;
  const ElementType* type =
      dt->kind == StorageNode::Kind::kScalar && !dt->base64 ? element_type(dt->text, multichannel) : nullptr;
  if (multichannel) return "is not a 2-D single-channel matrix";
  if (type == nullptr) return "has an element type (dt) that is not a number type";
  std::vector<double> values;
  const std::string problem = list_values(*data, type, values, line);
  // Matches the helpers' reason by its exact text, so that the message names the data and not the
  // whole matrix. Rewording it in scalar_value or list_values means changing it here too.
  if (!problem.empty())
    return problem == "is not a list of numbers" ? "has data that is not a list of numbers" : problem;
  if (static_cast<int64_t>(values.size()) != r * c) {
    return "has " + std::to_string(values.size()) + " values in its data, not rows x cols = " + std::to_string(r * c);
  }
  matrix.rows = r;
  matrix.cols = c;
  matrix.values = std::move(values);
  return "";
}

}  // namespace

bool read_storage_integer(const StorageNode& node, int64_t& value) {
  if (node.kind != StorageNode::Kind::kScalar || node.quoted || node.base64) return false;
  const std::string& text = node.text;
  // Steps over one sign. An empty text and a lone "-" both leave `at` at the end, which the next
  // line refuses; text[0] below therefore exists.
  size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  if (at == text.size() || text.size() - at > 18) return false;  // 18 digits cannot overflow
  int64_t whole = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    whole = whole * 10 + (text[at] - '0');
  }
  value = text[0] == '-' ? -whole : whole;
  return true;
}

// On failure `bytes` may hold what was decoded up to that point, so it is of use only after true.
bool decode_base64(const std::string& text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  uint32_t buffer = 0;
  int bits = 0;
  size_t padding = 0;
  for (const char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    int sextet = -1;
    if (ch >= 'A' && ch <= 'Z')
      sextet = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      sextet = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      sextet = ch - '0' + 52;
    else if (ch == '+')
      sextet = 62;
    else if (ch == '/')
      sextet = 63;
    else if (ch == '=') {
      ++padding;
      continue;
    }
    if (sextet < 0 || padding > 0) return false;  // nothing but padding after padding
    buffer = (buffer << 6 | static_cast<uint32_t>(sextet)) & 0xFFFFFFu;
    bits += 6;
    // Four characters give three bytes. For "TWFu", T = 19 and W = 22 make 19 * 64 + 22 = 1238
    // with 12 bits held; shifting out the lower 4 gives 77, the first byte, and those 4 bits wait
    // for the next character.
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>(buffer >> bits));
    }
  }
  // Two or three characters in a last group leave 4 or 2 spare bits. A single one leaves 6, too
  // few for a byte, and is refused.
  return padding <= 2 && bits < 6;
}

std::string read_storage_matrix(const StorageNode& node, const std::string& name, StorageMatrix& matrix) {
  matrix = StorageMatrix{};
  std::string problem;
  uint64_t line = node.line;
  if (node.kind == StorageNode::Kind::kMap) {
    problem = matrix_map(node, matrix, line);
  } else {
    std::vector<double> values;
    // With no dt, any finite number is taken, and integers need not fit an element type.
    problem = list_values(node, nullptr, values, line);
    if (problem.empty()) {
      matrix.rows = static_cast<int64_t>(values.size());
      matrix.cols = 1;
      matrix.values = std::move(values);
    }
  }
  if (problem.empty()) return "";
  matrix = StorageMatrix{};
  return at_line(line, name + " " + problem);
}

}  // namespace depthcloud::tool
