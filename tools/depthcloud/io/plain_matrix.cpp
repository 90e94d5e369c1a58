#include "io/plain_matrix.h"

#include <algorithm>

#include "io/number_tokens.h"

namespace depthcloud::tool {

bool read_plain_matrix(const std::string& text, std::vector<std::vector<double>>& rows) {
  rows.clear();
  constexpr const char* kSpace = " \t\r\f\v";
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::vector<double> row;
    for (size_t at = text.find_first_not_of(kSpace, begin); at < end; at = text.find_first_not_of(kSpace, at)) {
      const size_t stop = std::min(text.find_first_of(kSpace, at), end);
      double value = 0.0;
      if (!parse_number(text.data() + at, text.data() + stop, value)) {
        rows.clear();
        return false;
      }
      row.push_back(value);
      at = stop;
    }
    if (!row.empty()) rows.push_back(std::move(row));
    begin = end + 1;
  }
  return !rows.empty();
}

}  // namespace depthcloud::tool
