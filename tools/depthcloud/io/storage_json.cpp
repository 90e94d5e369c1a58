// JSON camera files through nlohmann's SAX parser (iterative: it takes any
// depth, so the bound is held here, at the 17th level, as the events arrive).
// OpenCV's own JSON files may hold // and /* */ comments; they are skipped.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "io/storage_builder.h"
#include "io/storage_tree.h"

namespace depthcloud::tool {

namespace {

// The text's characters, telling how far the parser has read: nlohmann's SAX
// events carry no position, and a reason without a line is of little use.
class TrackedChars {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChars(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackedChars& operator++() {
    ++at_;
    if (at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  bool operator==(const TrackedChars& other) const { return at_ == other.at_; }
  bool operator!=(const TrackedChars& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// Lines counted once, as the parser moves on.
class LineCounter {
 public:
  explicit LineCounter(const std::string& text) : counted_(text.data()), furthest_(text.data()) {}
  const char** furthest() { return &furthest_; }
  uint64_t line() {
    for (; counted_ < furthest_; ++counted_) {
      if (*counted_ == '\n') ++line_;
    }
    return line_;
  }
  // The line of a byte offset at or after what was counted.
  uint64_t line_at(const char* begin, size_t offset) {
    furthest_ = begin + offset;
    return line();
  }

 private:
  const char* counted_;
  const char* furthest_;
  uint64_t line_ = 1;
};

using Json = nlohmann::json;

// OpenCV writes base64 data as a string with this prefix.
constexpr const char kBase64Prefix[] = "$base64$";

class TreeSax : public nlohmann::json_sax<Json> {
 public:
  TreeSax(StorageNode& root, LineCounter& lines) : builder_(root), lines_(lines) {}
  const std::string& reason() const { return reason_; }

  bool null() override { return number_text("null", true); }
  bool boolean(bool value) override { return number_text(value ? "true" : "false", true); }
  bool number_integer(number_integer_t value) override { return number_text(std::to_string(value), false); }
  bool number_unsigned(number_unsigned_t value) override { return number_text(std::to_string(value), false); }
  bool number_float(number_float_t, const string_t& raw) override { return number_text(raw, false); }
  bool string(string_t& value) override {
    StorageNode node = leaf();
    node.quoted = true;
    if (value.compare(0, sizeof kBase64Prefix - 1, kBase64Prefix) == 0) {
      node.base64 = true;
      node.text = value.substr(sizeof kBase64Prefix - 1);
    } else {
      node.text = std::move(value);
    }
    return ok(builder_.scalar(std::move(node)));
  }
  bool binary(binary_t&) override { return ok(at_line(lines_.line(), "binary values have no place in JSON")); }
  bool start_object(std::size_t) override { return ok(builder_.open(StorageNode::Kind::kMap, lines_.line())); }
  bool key(string_t& name) override { return ok(builder_.key(std::move(name), lines_.line())); }
  bool end_object() override { return ok(builder_.close()); }
  bool start_array(std::size_t) override { return ok(builder_.open(StorageNode::Kind::kSequence, lines_.line())); }
  bool end_array() override { return ok(builder_.close()); }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception&) override {
    // `position` counts the characters read, the offending one included.
    const uint64_t line = lines_.line_at(begin_, position == 0 ? 0 : position - 1);
    reason_ = at_line(line, "not valid JSON (at '" + last_token.substr(0, 32) + "')");
    return false;
  }
  void set_begin(const char* begin) { begin_ = begin; }

 private:
  StorageNode leaf() {
    StorageNode node;
    node.line = lines_.line();
    return node;
  }
  bool number_text(std::string text, bool quoted) {
    StorageNode node = leaf();
    node.text = std::move(text);
    node.quoted = quoted;  // true, false and null are no numbers either
    return ok(builder_.scalar(std::move(node)));
  }
  bool ok(std::string reason) {
    if (reason.empty()) return true;
    reason_ = std::move(reason);
    return false;
  }

  StorageBuilder builder_;
  LineCounter& lines_;
  const char* begin_ = nullptr;
  std::string reason_;
};

}  // namespace

std::string parse_json_storage(const std::string& text, StorageNode& root) {
  root = StorageNode{};
  LineCounter lines(text);
  TreeSax sax(root, lines);
  sax.set_begin(text.data());
  const TrackedChars first(text.data(), lines.furthest());
  const TrackedChars last(text.data() + text.size(), lines.furthest());
  const bool parsed = Json::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json, true, true);
  if (parsed) return "";
  root = StorageNode{};
  return sax.reason().empty() ? "not valid JSON" : sax.reason();
}

}  // namespace depthcloud::tool
