/*
 * Reads a PLY or PCD point cloud from memory into arrays of coordinates and colours.
 * read_cloud_buffer picks the format from how the bytes start; read_ply and read_pcd then check
 * the header and boil it down to a Layout, which says where in a record each coordinate and colour
 * sits. Both end in the same two readers, read_records for binary data and read_text_records for
 * text. The header's point count is held against the bytes that remain before arrays are allocated
 * for it. Reasons travel up as strings, and a failure empties the cloud.
 */
#include "io/cloud_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>

#include "io/file_bytes.h"

namespace depthcloud::tool {

namespace {

// ---- bytes, lines and tokens -------------------------------------------

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The tokens of one line, split on blanks.
void split(std::string_view line, std::vector<std::string_view>& tokens) {
  // The tokens are views into the line's bytes and stay valid only as long as those; the vector is
  // reused to spare an allocation a line.
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_white(line[i])) ++i;
    const size_t first = i;
    while (i < line.size() && !is_white(line[i])) ++i;
    if (i > first) tokens.push_back(line.substr(first, i - first));
  }
}

// Lines of [data + pos, data + size), counted from 1 for the reasons.
class Lines {
 public:
  Lines(const uint8_t* data, size_t size, size_t pos = 0)
      : data_(reinterpret_cast<const char*>(data)), size_(size), pos_(pos) {}
  // The next line without its '\n' (and without a trailing '\r'); false at
  // the end of the bytes.
  bool next(std::string_view& line) {
    if (pos_ >= size_) return false;
    const void* found = std::memchr(data_ + pos_, '\n', size_ - pos_);
    const size_t end = found == nullptr ? size_ : static_cast<size_t>(static_cast<const char*>(found) - data_);
    // For "a\r\nb" the first call gives a, the second b; the missing last newline is no error, and
    // a final newline adds no empty line.
    line = std::string_view(data_ + pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = found == nullptr ? size_ : end + 1;
    ++number_;
    return true;
  }
  // The first byte not yet read, which right after the header's last line is where the data
  // begins.
  size_t position() const { return pos_; }
  uint64_t number() const { return number_; }

 private:
  const char* data_;
  size_t size_;
  size_t pos_;
  uint64_t number_ = 0;
};

// A token as a reason may quote it: at most 32 characters, no control bytes.
std::string quoted(std::string_view token) {
  std::string out = "'";
  for (size_t i = 0; i < token.size() && i < 32; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  if (token.size() > 32) out += "...";
  return out + "'";
}

std::string line_at(uint64_t number) { return "line " + std::to_string(number) + ": "; }

// from_chars takes no sign or blank for an unsigned type and fails on overflow; the pointer test
// refuses leftovers such as 12x, and an empty token fails too. After a failure the value may still
// have changed.
bool parse_unsigned(std::string_view token, uint64_t& value) {
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

bool all_digits(std::string_view token) {
  if (token.empty()) return false;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// from_chars knows no leading plus, which text files may carry, so one is dropped. For a float
// type it accepts nan and inf and fails on a value out of range.
template <typename T>
bool parse_text(std::string_view token, T& value) {
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// ---- the values of a record ---------------------------------------------

enum class Scalar { i8, u8, i16, u16, i32, u32, f32, f64 };

size_t size_of(Scalar s) {
  switch (s) {
    case Scalar::i8:
    case Scalar::u8:
      return 1;
    case Scalar::i16:
    case Scalar::u16:
      return 2;
    case Scalar::i32:
    case Scalar::u32:
    case Scalar::f32:
      return 4;
    case Scalar::f64:
      return 8;
  }
  return 0;
}

// Builds the number by shifts, so neither the machine's byte order nor alignment matters: bytes 12
// 34 (hex) give 0x3412 as little-endian and 0x1234 as big-endian. size must be at most 8.
uint64_t load_unsigned(const uint8_t* p, size_t size, bool big_endian) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= uint64_t{p[big_endian ? size - 1 - i : i]} << (8 * i);
  return v;
}

// A float of the cloud from a double: NaN and infinities as they are, a
// finite value past the largest float refused.
bool narrow(double d, float& f) {
  // Checked before the cast because converting a finite double outside float's range is undefined;
  // 1e39 is refused, while an infinity passes.
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return false;
  f = static_cast<float>(d);
  return true;
}

// A coordinate from a binary record, f32 bit for bit.
bool load_coordinate(const uint8_t* p, Scalar type, bool big_endian, float& value) {
  // Going through an integer keeps NaN payloads and needs no aligned address. Any type but f32 is
  // read as 8 bytes, so the header parsers let only f32 and f64 through for x, y and z.
  if (type == Scalar::f32) {
    const uint32_t bits = static_cast<uint32_t>(load_unsigned(p, 4, big_endian));
    std::memcpy(&value, &bits, 4);
    return true;
  }
  const uint64_t bits = load_unsigned(p, 8, big_endian);
  double d = 0.0;
  std::memcpy(&d, &bits, 8);
  return narrow(d, value);
}

bool parse_coordinate(std::string_view token, Scalar type, float& value) {
  if (type == Scalar::f32) return parse_text(token, value);
  double d = 0.0;
  return parse_text(token, d) && narrow(d, value);
}

const char* const kAxes[3] = {"x", "y", "z"};

// Where a record keeps what the cloud takes: offsets in bytes for binary
// data, value indexes for a line of text.
struct Layout {
  size_t record = 0;  // bytes a point
  size_t values = 0;  // numbers a point, as text
  // Offsets and indexes are both filled in, as binary and text reading use different ones. For PLY
  // float x, y, z and uchar red, green, blue the offsets are 0, 4, 8, 12, 13, 14 and the record is
  // 15 bytes; the indexes are 0 to 5 and values is 6.
  size_t xyz_offset[3] = {0, 0, 0};
  size_t xyz_index[3] = {0, 0, 0};
  Scalar xyz_type[3] = {Scalar::f32, Scalar::f32, Scalar::f32};
  enum class Colour { none, bytes, packed } colour = Colour::none;
  size_t rgb_offset[3] = {0, 0, 0};  // bytes: red, green, blue; packed: [0]
  size_t rgb_index[3] = {0, 0, 0};
  Scalar packed_type = Scalar::u32;
};

// Channel 0 is red in bits 16 to 23: 0x00ff8040 gives 255, 128, 64. The top byte is dropped.
uint8_t unpacked(uint32_t packed, int channel) { return static_cast<uint8_t>(packed >> (16 - 8 * channel)); }

// Allocates the arrays of `points` points, the bound already checked.
void allocate(CloudData& cloud, uint64_t points, const Layout& layout) {
  cloud.xyz.resize(static_cast<size_t>(points) * 3);
  if (layout.colour != Layout::Colour::none) cloud.rgb.resize(static_cast<size_t>(points) * 3);
}

std::string axis_problem(const char* what, uint64_t index, int axis) {
  return std::string(what) + " " + std::to_string(index) + ": " + kAxes[axis] + " is past the largest float";
}

// Binary records of array-of-structures data, `big_endian` or little.
std::string read_records(const uint8_t* data, uint64_t points, const Layout& layout, bool big_endian, const char* what,
                         CloudData& cloud) {
  // The caller has made sure that points times layout.record bytes exist at data; nothing here
  // checks it again. Point i starts at i * record, and its values land at 3 * i to 3 * i + 2.
  allocate(cloud, points, layout);
  for (uint64_t i = 0; i < points; ++i) {
    const uint8_t* record = data + i * layout.record;
    for (int a = 0; a < 3; ++a) {
      if (!load_coordinate(record + layout.xyz_offset[a], layout.xyz_type[a], big_endian, cloud.xyz[3 * i + a]))
        return axis_problem(what, i, a);
    }
    if (layout.colour == Layout::Colour::bytes) {
      for (int c = 0; c < 3; ++c) cloud.rgb[3 * i + c] = record[layout.rgb_offset[c]];
    } else if (layout.colour == Layout::Colour::packed) {
      const uint32_t packed = static_cast<uint32_t>(load_unsigned(record + layout.rgb_offset[0], 4, big_endian));
      for (int c = 0; c < 3; ++c) cloud.rgb[3 * i + c] = unpacked(packed, c);
    }
  }
  return "";
}

// A packed colour as text: an integer (PCL writes an F rgb field so, since
// opaque colours are NaN as floats), else the float of those bits.
bool parse_packed(std::string_view token, Scalar type, uint32_t& packed) {
  uint64_t whole = 0;
  if (all_digits(token)) {
    if (!parse_unsigned(token, whole) || whole > 0xffffffffu) return false;
    packed = static_cast<uint32_t>(whole);
    return true;
  }
  if (type == Scalar::f32) {
    float f = 0.0f;
    if (!parse_text(token, f)) return false;
    std::memcpy(&packed, &f, 4);
    return true;
  }
  int64_t signed_value = 0;
  if (type != Scalar::i32 || !parse_text(token, signed_value) || signed_value < INT32_MIN || signed_value > INT32_MAX)
    return false;
  packed = static_cast<uint32_t>(static_cast<int32_t>(signed_value));
  return true;
}

// Text records, one a line; blank lines are skipped. `lines` is at the first
// line of the points; what follows them is refused unless `more_follows`.
std::string read_text_records(Lines& lines, uint64_t points, const Layout& layout, const char* what, bool more_follows,
                              CloudData& cloud) {
  allocate(cloud, points, layout);
  std::vector<std::string_view> tokens;
  std::string_view line;
  // i moves on only after a line with values, so blank lines cost no point; the loop ends early if
  // the file does.
  for (uint64_t i = 0; i < points;) {
    if (!lines.next(line)) {
      return "the file ends after " + std::to_string(i) + " of the " + std::to_string(points) + " points";
    }
    split(line, tokens);
    if (tokens.empty()) continue;
    const std::string at = line_at(lines.number());
    // The exact count also makes the indexes below valid, as each is smaller than layout.values.
    if (tokens.size() != layout.values) {
      return at + std::to_string(tokens.size()) + " values, " + std::to_string(layout.values) + " expected for a " +
             what;
    }
    for (int a = 0; a < 3; ++a) {
      const std::string_view token = tokens[layout.xyz_index[a]];
      if (!parse_coordinate(token, layout.xyz_type[a], cloud.xyz[3 * i + a]))
        return at + kAxes[a] + " " + quoted(token) + " is not a number of its type";
    }
    if (layout.colour == Layout::Colour::bytes) {
      for (int c = 0; c < 3; ++c) {
        uint64_t v = 0;
        const std::string_view token = tokens[layout.rgb_index[c]];
        if (!parse_unsigned(token, v) || v > 255) return at + "colour " + quoted(token) + " is not 0..255";
        cloud.rgb[3 * i + c] = static_cast<uint8_t>(v);
      }
    } else if (layout.colour == Layout::Colour::packed) {
      uint32_t packed = 0;
      const std::string_view token = tokens[layout.rgb_index[0]];
      if (!parse_packed(token, layout.packed_type, packed))
        return at + "rgb " + quoted(token) + " is not a packed colour";
      for (int c = 0; c < 3; ++c) cloud.rgb[3 * i + c] = unpacked(packed, c);
    }
    ++i;
  }
  // After the last point, PCD text and a PLY ending in vertices may hold only blank lines, so a
  // header that claims too few points is caught.
  while (!more_follows && lines.next(line)) {
    split(line, tokens);
    if (!tokens.empty()) return line_at(lines.number()) + "more points than the header's " + std::to_string(points);
  }
  return "";
}

// The most points text of `values` numbers a point can hold in `bytes`: a
// number and its separator take two bytes at least.
uint64_t text_capacity(size_t bytes, size_t values) { return (uint64_t{bytes} + 1) / (2 * uint64_t{values}); }

std::string too_many(uint64_t claimed, uint64_t room) {
  return "the header claims " + std::to_string(claimed) + " points; the file holds at most " + std::to_string(room);
}

// ---- PLY ------------------------------------------------------------------

bool ply_scalar(std::string_view name, Scalar& type) {
  static const std::pair<const char*, Scalar> kNames[] = {
      {"char", Scalar::i8},   {"int8", Scalar::i8},     {"uchar", Scalar::u8},   {"uint8", Scalar::u8},
      {"short", Scalar::i16}, {"int16", Scalar::i16},   {"ushort", Scalar::u16}, {"uint16", Scalar::u16},
      {"int", Scalar::i32},   {"int32", Scalar::i32},   {"uint", Scalar::u32},   {"uint32", Scalar::u32},
      {"float", Scalar::f32}, {"float32", Scalar::f32}, {"double", Scalar::f64}, {"float64", Scalar::f64}};
  for (const auto& [spelling, scalar] : kNames) {
    if (name == spelling) {
      type = scalar;
      return true;
    }
  }
  return false;
}

// For a list, type is that of the items and count_type that of the length stored before them;
// count_type means nothing otherwise.
struct PlyProperty {
  std::string name;
  Scalar type = Scalar::f32;
  bool list = false;
  Scalar count_type = Scalar::u8;
};

// Elements stay in header order, which is also the order of their data, so those before the
// vertices must be stepped over.
struct PlyElement {
  std::string name;
  uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

// Skips the binary instances of an element before the vertices; "" or why not.
std::string skip_binary_element(const uint8_t* data, size_t size, size_t& pos, const PlyElement& element,
                                bool big_endian) {
  bool fixed = true;
  uint64_t record = 0;
  for (const PlyProperty& p : element.properties) {
    fixed = fixed && !p.list;
    record += size_of(p.type);
  }
  const std::string ends = "the file ends in element '" + element.name + "'";
  if (fixed) {
    // Dividing the remaining bytes avoids the overflow that count * record could have; an element
    // without properties has record 0 and takes no bytes.
    if (record != 0 && element.count > (size - pos) / record) return ends;
    pos += static_cast<size_t>(element.count * record);
    return "";
  }
  // Each instance takes one byte at least (a list's count), so this ends.
  for (uint64_t i = 0; i < element.count; ++i) {
    for (const PlyProperty& p : element.properties) {
      if (!p.list) {
        if (size - pos < size_of(p.type)) return ends;
        pos += size_of(p.type);
        continue;
      }
      const size_t count_size = size_of(p.count_type);
      // pos never passes size, so size - pos cannot wrap around; each read is tested before pos
      // moves.
      if (size - pos < count_size) return ends;
      const uint64_t n = load_unsigned(data + pos, count_size, big_endian);
      pos += count_size;
      // load_unsigned gives raw bits, so a signed count is negative when its top bit is set: for
      // int8, 0xff >> 7 is 1.
      const bool negative =
          (p.count_type == Scalar::i8 || p.count_type == Scalar::i16 || p.count_type == Scalar::i32) &&
          (n >> (8 * count_size - 1)) != 0;
      if (negative) return "a list of element '" + element.name + "' has a negative length";
      if (n > (size - pos) / size_of(p.type)) return ends;
      pos += static_cast<size_t>(n * size_of(p.type));
    }
  }
  return "";
}

// The header is read line by line into elements, then the first vertex element becomes the Layout,
// then what precedes it is skipped and its records are read. Order matters: a property joins the
// element named last, and the byte after the end_header line is where the data starts.
std::string read_ply(const uint8_t* data, size_t size, CloudData& cloud) {
  Lines lines(data, size);
  std::string_view line;
  std::vector<std::string_view> t;
  lines.next(line);  // "ply", checked by the caller
  enum class Format { none, ascii, little, big } format = Format::none;
  std::vector<PlyElement> elements;
  bool ended = false;
  while (!ended && lines.next(line)) {
    split(line, t);
    const std::string at = line_at(lines.number());
    if (t.empty()) return at + "an empty header line";
    if (t[0] == "comment" || t[0] == "obj_info") continue;
    if (t[0] == "end_header") {
      ended = true;
    } else if (t[0] == "format") {
      if (format != Format::none) return at + "a second format line";
      if (t.size() != 3 || t[2] != "1.0") return at + "not 'format ascii|binary_little_endian|binary_big_endian 1.0'";
      if (t[1] == "ascii") {
        format = Format::ascii;
      } else if (t[1] == "binary_little_endian") {
        format = Format::little;
      } else if (t[1] == "binary_big_endian") {
        format = Format::big;
      } else {
        return at + "format " + quoted(t[1]) + " is not ascii, binary_little_endian or binary_big_endian";
      }
    } else if (t[0] == "element") {
      PlyElement element;
      if (t.size() != 3 || !parse_unsigned(t[2], element.count) || element.count > uint64_t{INT64_MAX})
        return at + "not 'element NAME COUNT'";
      element.name = std::string(t[1]);
      elements.push_back(std::move(element));
    } else if (t[0] == "property") {
      if (elements.empty()) return at + "a property before any element";
      PlyProperty p;
      // A list has five words: property list uchar int vertex_indices gives count type t[2], item
      // type t[3] and name t[4].
      const bool list = t.size() == 5 && t[1] == "list";
      if (list) {
        p.list = true;
        if (!ply_scalar(t[2], p.count_type) || p.count_type == Scalar::f32 || p.count_type == Scalar::f64)
          return at + "a list's count type " + quoted(t[2]) + " is not an integer type";
      }
      if ((!list && t.size() != 3) || !ply_scalar(t[list ? 3 : 1], p.type))
        return at + "not 'property TYPE NAME' or 'property list COUNT_TYPE TYPE NAME'";
      p.name = std::string(t[list ? 4 : 2]);
      // Refusing duplicates keeps a later property from overwriting an offset and lets have_rgb
      // below count distinct channels.
      for (const PlyProperty& other : elements.back().properties) {
        if (other.name == p.name) return at + "property " + quoted(p.name) + " is given twice";
      }
      elements.back().properties.push_back(std::move(p));
    } else {
      return at + "not a PLY header line: " + quoted(t[0]);
    }
  }
  if (!ended) return "the PLY header has no end_header line";
  if (format == Format::none) return "the PLY header has no format line";
  const PlyElement* vertex = nullptr;
  size_t before = 0;
  for (; before < elements.size(); ++before) {
    if (elements[before].name == "vertex") {
      vertex = &elements[before];
      break;
    }
  }
  if (vertex == nullptr) return "no vertex element";

  Layout layout;
  bool have_xyz[3] = {false, false, false};
  int have_rgb = 0;
  bool rgb_seen[3] = {false, false, false};
  const char* const kColours[3] = {"red", "green", "blue"};
  // layout.record is the sum of the sizes so far, hence the offset of property k. Properties that
  // are not used still add to it.
  for (size_t k = 0; k < vertex->properties.size(); ++k) {
    const PlyProperty& p = vertex->properties[k];
    if (p.list) return "the vertex property " + quoted(p.name) + " is a list; vertices are read as fixed records";
    for (int a = 0; a < 3; ++a) {
      if (p.name != kAxes[a]) continue;
      if (p.type != Scalar::f32 && p.type != Scalar::f64) return std::string(kAxes[a]) + " is not float or double";
      have_xyz[a] = true;
      layout.xyz_offset[a] = layout.record;
      layout.xyz_index[a] = k;
      layout.xyz_type[a] = p.type;
    }
    for (int c = 0; c < 3; ++c) {
      if (p.name != kColours[c]) continue;
      if (p.type != Scalar::u8) return std::string(kColours[c]) + " is not uchar (colours are read as 0..255 bytes)";
      rgb_seen[c] = true;
      ++have_rgb;
      layout.rgb_offset[c] = layout.record;
      layout.rgb_index[c] = k;
    }
    layout.record += size_of(p.type);
  }
  for (int a = 0; a < 3; ++a) {
    if (!have_xyz[a]) return std::string("the vertices have no ") + kAxes[a];
  }
  if (have_rgb != 0 && have_rgb != 3) {
    for (int c = 0; c < 3; ++c) {
      if (!rgb_seen[c]) return std::string("the vertices have colours but no ") + kColours[c];
    }
  }
  if (have_rgb == 3) layout.colour = Layout::Colour::bytes;
  layout.values = vertex->properties.size();
  const uint64_t points = vertex->count;

  if (format == Format::ascii) {
    std::vector<std::string_view> tokens;
    // In text an instance takes one line whatever its properties, lists included, so lines are
    // counted and blank ones passed over.
    for (size_t e = 0; e < before; ++e) {
      for (uint64_t i = 0; i < elements[e].count;) {
        if (!lines.next(line)) return "the file ends in element '" + elements[e].name + "'";
        split(line, tokens);
        if (!tokens.empty()) ++i;
      }
    }
    // 11 bytes and 3 values give (11 + 1) / 6 = 2 points, as in two lines of three digits without
    // a last newline; the added 1 stands for that missing separator. Testing this first keeps a
    // false count from allocating.
    const uint64_t room = text_capacity(size - lines.position(), layout.values);
    if (points > room) return too_many(points, room);
    // Elements after the vertices (faces, edges) are not read.
    const std::string problem = read_text_records(lines, points, layout, "vertex", before + 1 < elements.size(), cloud);
    if (!problem.empty()) return problem;
  } else {
    const bool big = format == Format::big;
    size_t pos = lines.position();
    for (size_t e = 0; e < before; ++e) {
      const std::string problem = skip_binary_element(data, size, pos, elements[e], big);
      if (!problem.empty()) return problem;
    }
    // The record is at least 12 bytes, since x, y and z are present as float or double, so the
    // division is valid. Bytes after the last vertex are not looked at.
    const uint64_t room = (size - pos) / layout.record;
    if (points > room) return too_many(points, room);
    const std::string problem = read_records(data + pos, points, layout, big, "vertex", cloud);
    if (!problem.empty()) return problem;
  }
  cloud.width = static_cast<int64_t>(points);
  cloud.height = 1;
  return "";
}

// ---- PCD ------------------------------------------------------------------

struct PcdField {
  std::string name;
  size_t size = 0;
  char type = 0;  // I, U or F
  uint64_t count = 1;
  Scalar scalar = Scalar::f32;
};

// The position of a key is its index in read_pcd's seen array, where 4 is COUNT and 8 is POINTS; a
// change of order would break those tests.
constexpr const char* kPcdKeys[] = {"VERSION", "FIELDS", "SIZE",      "TYPE",   "COUNT",
                                    "WIDTH",   "HEIGHT", "VIEWPOINT", "POINTS", "DATA"};

bool is_pcd_key(std::string_view word) {
  for (const char* key : kPcdKeys) {
    if (word == key) return true;
  }
  return false;
}

// A point's bytes are capped: no point type of PCL or Open3D comes near.
constexpr uint64_t kMaxPcdPointBytes = 65536;

// 8-byte integers may share f64 because x, y and z must be of type F and a colour must be 4 bytes,
// so such a field is not decoded.
bool pcd_scalar(char type, size_t size, Scalar& s) {
  if (type == 'F') {
    if (size != 4 && size != 8) return false;
    s = size == 4 ? Scalar::f32 : Scalar::f64;
    return true;
  }
  if (type != 'I' && type != 'U') return false;
  const bool is_signed = type == 'I';
  switch (size) {
    case 1:
      s = is_signed ? Scalar::i8 : Scalar::u8;
      return true;
    case 2:
      s = is_signed ? Scalar::i16 : Scalar::u16;
      return true;
    case 4:
      s = is_signed ? Scalar::i32 : Scalar::u32;
      return true;
    case 8:
      s = Scalar::f64;  // 8-byte integers are only ever skipped
      return true;
    default:
      return false;
  }
}

// The header lines before DATA may come in any order, as sizes, types and counts are only matched
// to the fields after all are read. The saved tokens are views into data, so they survive the
// reuse of line and t.
std::string read_pcd(const uint8_t* data, size_t size, CloudData& cloud) {
  Lines lines(data, size);
  std::string_view line;
  std::vector<std::string_view> t;
  std::vector<PcdField> fields;
  std::vector<std::string_view> sizes, types, counts;
  bool seen[std::size(kPcdKeys)] = {};
  uint64_t width = 0, height = 0, points = 0;
  std::string_view kind;
  bool have_data = false;
  while (!have_data && lines.next(line)) {
    split(line, t);
    if (t.empty() || t[0][0] == '#') continue;
    const std::string at = line_at(lines.number());
    size_t key = 0;
    while (key < std::size(kPcdKeys) && t[0] != kPcdKeys[key]) ++key;
    if (key == std::size(kPcdKeys)) return at + "not a PCD header line: " + quoted(t[0]);
    if (seen[key]) return at + kPcdKeys[key] + " is given twice";
    seen[key] = true;
    const std::string_view word = t[0];
    const std::vector<std::string_view> values(t.begin() + 1, t.end());
    if (word == "FIELDS") {
      for (const std::string_view name : values) fields.push_back(PcdField{std::string(name)});
    } else if (word == "SIZE") {
      sizes = values;
    } else if (word == "TYPE") {
      types = values;
    } else if (word == "COUNT") {
      counts = values;
    } else if (word == "WIDTH" || word == "HEIGHT" || word == "POINTS") {
      uint64_t& target = word == "WIDTH" ? width : word == "HEIGHT" ? height : points;
      if (values.size() != 1 || !parse_unsigned(values[0], target) || target > uint64_t{INT64_MAX})
        return at + std::string(word) + " is not a count";
    } else if (word == "DATA") {
      if (values.size() != 1) return at + "not 'DATA ascii|binary|binary_compressed'";
      kind = values[0];
      if (kind != "ascii" && kind != "binary" && kind != "binary_compressed")
        return at + "DATA " + quoted(kind) + " is not ascii, binary or binary_compressed";
      have_data = true;
    }
    // VERSION and VIEWPOINT change nothing here.
  }
  if (!have_data) return "the PCD header has no DATA line";
  for (const char* required : {"FIELDS", "SIZE", "TYPE", "WIDTH", "HEIGHT"}) {
    size_t key = 0;
    while (std::strcmp(kPcdKeys[key], required) != 0) ++key;
    if (!seen[key]) return std::string("the PCD header has no ") + required + " line";
  }
  if (fields.empty()) return "FIELDS names no field";
  // COUNT may be left out; each field then has 1 value.
  if (sizes.size() != fields.size() || types.size() != fields.size() || (seen[4] && counts.size() != fields.size())) {
    return "FIELDS, SIZE, TYPE and COUNT do not give one value each for the " + std::to_string(fields.size()) +
           " fields";
  }
  // Division first, so that the product below cannot overflow or exceed what the signed width
  // holds. A HEIGHT of 0 gives no points.
  if (height != 0 && width > uint64_t{INT64_MAX} / height) return "WIDTH x HEIGHT is too large";
  if (seen[8] && points != width * height) {
    return "POINTS " + std::to_string(points) + " is not WIDTH x HEIGHT (" + std::to_string(width) + " x " +
           std::to_string(height) + ")";
  }
  points = width * height;

  Layout layout;
  uint64_t record = 0, values = 0;
  int found[3] = {-1, -1, -1};
  int colour = -1;
  for (size_t f = 0; f < fields.size(); ++f) {
    PcdField& field = fields[f];
    uint64_t field_size = 0;
    if (!parse_unsigned(sizes[f], field_size) || field_size > 8 || types[f].size() != 1 ||
        !pcd_scalar(types[f][0], static_cast<size_t>(field_size), field.scalar)) {
      return "field " + quoted(field.name) + " has SIZE " + quoted(sizes[f]) + " and TYPE " + quoted(types[f]) +
             ", not a type of PCD";
    }
    field.size = static_cast<size_t>(field_size);
    field.type = types[f][0];
    // The cap on COUNT keeps field.count * field.size small enough not to overflow before the
    // record's total is tested.
    if (seen[4] && (!parse_unsigned(counts[f], field.count) || field.count == 0 || field.count > kMaxPcdPointBytes))
      return "field " + quoted(field.name) + " has COUNT " + quoted(counts[f]);
    const uint64_t bytes = field.count * field.size;
    for (int a = 0; a < 3; ++a) {
      if (field.name != kAxes[a]) continue;
      if (found[a] >= 0) return std::string("field ") + kAxes[a] + " is given twice";
      if (field.type != 'F' || field.count != 1)
        return std::string("field ") + kAxes[a] + " is not F 4 or F 8, COUNT 1";
      found[a] = static_cast<int>(f);
      layout.xyz_offset[a] = static_cast<size_t>(record);
      layout.xyz_index[a] = static_cast<size_t>(values);
      layout.xyz_type[a] = field.scalar;
    }
    // rgb wins over rgba wherever it stands: a later rgb replaces an rgba, a later rgba does not
    // replace an rgb, and the first rgb stays.
    if ((field.name == "rgb" || field.name == "rgba") && (colour < 0 || fields[colour].name != "rgb")) {
      if (field.size != 4 || field.count != 1) return "field " + field.name + " is not 4 bytes, COUNT 1";
      colour = static_cast<int>(f);
      layout.colour = Layout::Colour::packed;
      layout.rgb_offset[0] = static_cast<size_t>(record);
      layout.rgb_index[0] = static_cast<size_t>(values);
      layout.packed_type = field.scalar;
    }
    // Padding fields count here too: they take room in binary records and tokens in text, though
    // not in the compressed columns.
    record += bytes;
    values += field.count;
    if (record > kMaxPcdPointBytes) return "a point of more than " + std::to_string(kMaxPcdPointBytes) + " bytes";
  }
  for (int a = 0; a < 3; ++a) {
    if (found[a] < 0) return std::string("FIELDS has no ") + kAxes[a];
  }
  layout.record = static_cast<size_t>(record);
  layout.values = static_cast<size_t>(values);

  const size_t start = lines.position();
  if (kind == "ascii") {
    const uint64_t room = text_capacity(size - start, layout.values);
    if (points > room) return too_many(points, room);
    const std::string problem = read_text_records(lines, points, layout, "point", false, cloud);
    if (!problem.empty()) return problem;
  } else if (kind == "binary") {
    const uint64_t room = (size - start) / layout.record;
    if (points > room) return too_many(points, room);
    const std::string problem = read_records(data + start, points, layout, false, "point", cloud);
    if (!problem.empty()) return problem;
  } else {
    // Two little-endian sizes, then LZF of the fields one after another
    // (all the x, then all the y, ...), padding fields ("_") left out.
    if (size - start < 8) return "the compressed data has no sizes";
    const uint64_t packed_size = load_unsigned(data + start, 4, false);
    const uint64_t unpacked_size = load_unsigned(data + start + 4, 4, false);
    if (packed_size > size - start - 8) {
      return "the compressed data claims " + std::to_string(packed_size) + " bytes; the file holds " +
             std::to_string(size - start - 8);
    }
    // At least 12, as x, y and z are never padding, so it can divide. The quotient is tested
    // before points * packed_record is formed, which therefore cannot overflow.
    uint64_t packed_record = 0;
    for (const PcdField& field : fields) packed_record += field.name == "_" ? 0 : field.count * field.size;
    if (points > unpacked_size / packed_record || unpacked_size != points * packed_record) {
      return "the compressed data unpacks to " + std::to_string(unpacked_size) + " bytes, not the " +
             std::to_string(points) + " points of " + std::to_string(packed_record) + " bytes the header claims";
    }
    // One 3-byte LZF instruction gives at most 264 bytes.
    if (unpacked_size > packed_size * 88) return too_many(points, packed_size * 88 / packed_record);
    // 88 is 264 / 3: the longest reference gives 7 + 255 + 2 = 264 bytes from 3. A claim of more
    // than 88 times the packed bytes is refused before this allocation.
    std::vector<uint8_t> columns(static_cast<size_t>(unpacked_size));
    if (!detail::lzf_decompress(data + start + 8, static_cast<size_t>(packed_size), columns.data(), columns.size()))
      return "the compressed data is corrupt (LZF)";
    // Back to one record a point (padding as zeros), then read as binary.
    std::vector<uint8_t> records(static_cast<size_t>(points * record));
    // column runs through the unpacked data, offset through a record, and padding moves only
    // offset. With fields x y z _ rgb of 4 bytes and 10 points, the columns start at 0, 40, 80 and
    // 120, while rgb sits at byte 16 of each 20-byte record.
    uint64_t column = 0, offset = 0;
    for (const PcdField& field : fields) {
      const uint64_t bytes = field.count * field.size;
      if (field.name != "_") {
        for (uint64_t i = 0; i < points; ++i)
          std::memcpy(records.data() + i * record + offset, columns.data() + column + i * bytes, bytes);
        column += points * bytes;
      }
      offset += bytes;
    }
    // Asks for the columns' memory back before read_records allocates the cloud, so that not all
    // three copies are held at once.
    columns.clear();
    columns.shrink_to_fit();
    const std::string problem = read_records(records.data(), points, layout, false, "point", cloud);
    if (!problem.empty()) return problem;
  }
  // WIDTH 640, HEIGHT 480 stays a grid; a single row or an empty cloud becomes points x 1, so
  // width * height is the number of points in each case.
  const bool organized = height > 1 && points > 0;
  cloud.width = static_cast<int64_t>(organized ? width : points);
  cloud.height = organized ? static_cast<int64_t>(height) : 1;
  return "";
}

bool starts_ply(const uint8_t* data, size_t size) {
  return (size >= 4 && std::memcmp(data, "ply\n", 4) == 0) || (size >= 5 && std::memcmp(data, "ply\r\n", 5) == 0);
}

// A PCD has no fixed first bytes: leading comments and blank lines are skipped and the first word
// left must be a header key. read_pcd skips the same lines, so both see the same first key.
bool starts_pcd(const uint8_t* data, size_t size) {
  Lines lines(data, size);
  std::string_view line;
  std::vector<std::string_view> tokens;
  while (lines.next(line)) {
    split(line, tokens);
    if (tokens.empty() || tokens[0][0] == '#') continue;
    return is_pcd_key(tokens[0]);
  }
  return false;
}

}  // namespace

namespace detail {

// Writes at most out_size bytes and succeeds only when the input ends with out exactly full. The
// bytes 00 61 20 00 (hex) are a literal run of one a, then a reference with length 1 + 2 = 3 and
// distance 0 + 1 = 1, so the result is aaaa.
bool lzf_decompress(const uint8_t* in, size_t size, uint8_t* out, size_t out_size) {
  size_t ip = 0, op = 0;
  while (ip < size) {
    const unsigned ctrl = in[ip++];
    if (ctrl < 32) {
      // A literal run of ctrl + 1 bytes.
      const size_t length = ctrl + 1;
      // ip <= size and op <= out_size hold throughout, so the differences do not wrap.
      if (length > size - ip || length > out_size - op) return false;
      std::memcpy(out + op, in + ip, length);
      ip += length;
      op += length;
      continue;
    }
    // A back reference: length (3 bits, 7 extended by a byte) + 2, distance
    // (5 bits and a byte) + 1, copied byte by byte since it may overlap.
    size_t length = ctrl >> 5;
    if (length == 7) {
      if (ip >= size) return false;
      length += in[ip++];
    }
    // A length byte may have been the last one, so the end is tested again before the distance
    // byte.
    if (ip >= size) return false;
    const size_t distance = ((size_t{ctrl} & 0x1f) << 8) + in[ip++] + 1;
    length += 2;
    if (distance > op || length > out_size - op) return false;
    // memcpy would not do for a distance below the length: bytes written earlier in this loop are
    // read again, which is how a run is repeated.
    for (size_t k = 0; k < length; ++k, ++op) out[op] = out[op - distance];
  }
  return op == out_size;
}

}  // namespace detail

// The readers may leave the cloud partly filled or throw, so all ways out meet here, where a
// problem empties it; an empty string means success. PLY is tried first, as its test looks at no
// more than five bytes, while PCD's may scan many comment lines.
std::string read_cloud_buffer(const uint8_t* data, size_t size, CloudData& cloud) {
  cloud = CloudData{};
  std::string problem;
  try {
    if (data == nullptr || size == 0) {
      problem = "empty file";
    } else if (starts_ply(data, size)) {
      problem = read_ply(data, size, cloud);
    } else if (starts_pcd(data, size)) {
      problem = read_pcd(data, size, cloud);
    } else {
      problem = "not a PLY or PCD cloud";
    }
  } catch (const std::bad_alloc&) {
    problem = "out of memory for the cloud";
  } catch (const std::exception& e) {
    problem = std::string("cannot read the cloud: ") + e.what();
  }
  if (!problem.empty()) cloud = CloudData{};
  return problem;
}

// Loading the bytes happens outside read_cloud_buffer, so running out of memory there needs a
// guard of its own.
std::string read_cloud_file(const std::string& path, CloudData& cloud) {
  cloud = CloudData{};
  std::vector<uint8_t> bytes;
  std::string problem;
  try {
    problem = read_file_bytes(path, bytes);
  } catch (const std::bad_alloc&) {
    problem = "out of memory for the file";
  }
  if (!problem.empty()) return problem;
  return read_cloud_buffer(bytes.data(), bytes.size(), cloud);
}

}  // namespace depthcloud::tool
