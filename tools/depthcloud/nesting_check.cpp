/*
 * Measures how deeply a camera file's text nests without building a tree or recursing, so the
 * check's own stack use does not grow with the input. check_nesting picks a scanner from the first
 * non-blank character; the scanner tracks line and depth and stops at the first element past
 * kMaxCameraFileNesting. An empty result only means the limit was kept: unclosed or mismatched
 * brackets and tags pass.
 */
#include "nesting_check.h"

#include <cstdint>
#include <vector>

namespace depthcloud::tool {

namespace {

std::string too_deep(uint64_t line) {
  return "line " + std::to_string(line) + ": nested deeper than " + std::to_string(kMaxCameraFileNesting) +
         " levels (camera files nest two or three)";
}

std::string check_json(const std::string& text) {
  uint64_t line = 1;
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\n') ++line;
    if (in_string) {
      if (ch == '\\') {
        // Skips the escaped character, so \" does not end the string: in "a\"[" the bracket is
        // still text.
        ++i;
      } else if (ch == '"') {
        in_string = false;
      }
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      // Brackets and braces share one counter; the 17th open at once is refused. A closer at depth
      // 0 is ignored, since a negative depth would let later brackets exceed the limit.
      if (++depth > kMaxCameraFileNesting) return too_deep(line);
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      --depth;
    }
  }
  return "";
}

// Moves `i` past `end`, counting lines; false when the text ends first.
bool skip_past(const std::string& text, size_t& i, const char* end, uint64_t& line) {
  const size_t found = text.find(end, i);
  // The newlines inside the skipped stretch, terminator included, are counted to keep later line
  // numbers right.
  const size_t stop = found == std::string::npos ? text.size() : found + std::char_traits<char>::length(end);
  for (; i < stop; ++i) {
    if (text[i] == '\n') ++line;
  }
  return found != std::string::npos;
}

std::string check_xml(const std::string& text) {
  uint64_t line = 1;
  int depth = 0;
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (ch == '\n') ++line;
    if (ch != '<') {
      ++i;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      // A comment without an end runs to the end of the text, so no tag can open after it.
      if (!skip_past(text, i, "-->", line)) break;
      continue;
    }
    if (text.compare(i, 2, "<?") == 0) {
      if (!skip_past(text, i, "?>", line)) break;
      continue;
    }
    const bool closing = text.compare(i, 2, "</") == 0;
    const bool declaration = text.compare(i, 2, "<!") == 0;
    // To the tag's end, past quoted attribute values that may hold '>'.
    char quote = '\0';
    // This loop counts the newlines inside the tag too, so an error names the line where the tag
    // ends.
    size_t j = i + 1;
    for (; j < text.size(); ++j) {
      const char c = text[j];
      if (c == '\n') ++line;
      if (quote != '\0') {
        if (c == quote) quote = '\0';
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    // The bound check comes first because an unclosed tag leaves j at text.size().
    const bool self_closing = j < text.size() && text[j - 1] == '/';
    if (closing) {
      if (depth > 0) --depth;
    } else if (!declaration && !self_closing) {
      if (++depth > kMaxCameraFileNesting) return too_deep(line);
    }
    i = j + 1;
  }
  return "";
}

// YAML: a stack of the columns of the open block collections, plus the depth
// of flow brackets. A quote opens a string only where a scalar may start, so
// that "it's" in a plain value hides nothing.
class YamlDepth {
 public:
  // Quote, flow depth and open columns carry over from line to line, so one object serves one
  // text.
  std::string check(const std::string& text) {
    uint64_t number = 0;
    for (size_t begin = 0; begin < text.size();) {
      size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      ++number;
      if (!scan_line(text.substr(begin, end - begin))) return too_deep(number);
      begin = end + 1;
    }
    return "";
  }

 private:
  // A block at this column closes those at the same or a deeper column. With 0, 2, 4 and 6 open, a
  // line starting at column 2 leaves 0 and 2.
  bool open_block(size_t column) {
    while (!columns_.empty() && columns_.back() >= column) columns_.pop_back();
    columns_.push_back(column);
    return depth_ok();
  }
  bool depth_ok() const { return columns_.size() + flow_ <= static_cast<size_t>(kMaxCameraFileNesting); }

  bool scan_line(const std::string& line) {
    size_t i = 0;
    // Inside a quoted string or flow brackets that began on an earlier line, indentation means
    // nothing, and the scan resumes at column 0.
    if (quote_ == '\0' && flow_ == 0) {
      i = line.find_first_not_of(" \t\r");
      if (i == std::string::npos || line[i] == '#' || line[0] == '%' || line.compare(0, 3, "---") == 0 ||
          line.compare(0, 3, "...") == 0)
        return true;
      // Each "- " opens a sequence nested in what stands before it.
      while (line[i] == '-' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t')) {
        // "- - x" opens columns 0 and 2 here and column 4 for x below: three levels.
        if (!open_block(i)) return false;
        i = line.find_first_not_of(" \t\r", i + 1);
        if (i == std::string::npos) return true;
      }
      if (!open_block(i)) return false;
    }
    char previous = ' ';
    for (; i < line.size(); ++i) {
      const char ch = line[i];
      if (quote_ != '\0') {
        // A backslash escapes only in double quotes; in single quotes it is an ordinary character.
        if (quote_ == '"' && ch == '\\') {
          ++i;
        } else if (ch == quote_) {
          quote_ = '\0';
        }
        previous = 'a';
        continue;
      }
      const bool scalar_start = previous == ' ' || previous == '\t' || previous == ':' || previous == '[' ||
                                previous == '{' || previous == ',' || previous == '-';
      // "key: - - value" ends with columns 0, 5 and 7 open.
      if (ch == '-' && scalar_start && flow_ == 0 && (i + 1 == line.size() || line[i + 1] == ' ')) {
        // OpenCV also takes "key: - - value" as sequences nested on one line.
        if (!open_block(i)) return false;
      } else if ((ch == '"' || ch == '\'') && scalar_start) {
        quote_ = ch;
      } else if (ch == '#' && (previous == ' ' || previous == '\t')) {
        break;
      } else if (ch == '[' || ch == '{') {
        ++flow_;
        if (!depth_ok()) return false;
      } else if ((ch == ']' || ch == '}') && flow_ > 0) {
        --flow_;
      }
      previous = ch;
    }
    return true;
  }

  // Strictly increasing from bottom to top, because open_block pops before it pushes.
  std::vector<size_t> columns_;
  size_t flow_ = 0;
  char quote_ = '\0';
};

}  // namespace

std::string check_nesting(const std::string& text) {
  // Used only to choose the scanner; the whole text is passed on, so leading blank lines still
  // count in line numbers. A text starting with '[' goes to the YAML scanner, which counts flow
  // brackets.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  if (text[first] == '{') return check_json(text);
  if (text[first] == '<') return check_xml(text);
  return YamlDepth().check(text);
}

}  // namespace depthcloud::tool
