/*
 * Cuts the text at newlines and turns each line into a row with next_token and parse_number; rows
 * may differ in length, so callers must check the shape.
 */
#include "io/plain_matrix.h"

#include "io/number_tokens.h"

namespace depthcloud::tool {

bool read_plain_matrix(const std::string& text, std::vector<std::vector<double>>& rows) {
  rows.clear();
  const char* const text_end = text.data() + text.size();
  for (const char* line = text.data(); line < text_end;) {
    const char* line_end = line;
    while (line_end != text_end && *line_end != '\n') ++line_end;
    // One row a line: within the line, any white space separates.
    std::vector<double> row;
    const char* p = line;
    const char* token = nullptr;
    while (next_token(p, line_end, is_space, token)) {
      double value = 0.0;
      if (!parse_number(token, p, value)) {
        // One bad token refuses the whole text, and no partial matrix is left behind.
        rows.clear();
        return false;
      }
      row.push_back(value);
    }
    // Blank lines add no row.
    if (!row.empty()) rows.push_back(std::move(row));
    if (line_end == text_end) break;
    line = line_end + 1;
  }
  return !rows.empty();
}

}  // namespace depthcloud::tool
