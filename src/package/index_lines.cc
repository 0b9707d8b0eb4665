/*
 * Splits index text into record lines and fields. Next walks from a saved offset and counts every
 * line, skipped ones included, so numbers match the text. IndexFields cuts a line at each tab.
 */
#include "package/index_lines.h"

bool IndexLines::Next(std::string_view* line) {
  while (start_ < text_.size()) {
    size_t end = text_.find('\n', start_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view next = text_.substr(start_, end - start_);
    start_ = end + 1;
    ++line_number_;
    // Only one trailing CR is dropped, so "a\r\r" yields "a\r".
    if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
    // Skipped lines still advanced line_number_ above.
    if (next.empty() || next[0] == '#') continue;
    *line = next;
    return true;
  }
  return false;
}

std::vector<std::string_view> IndexFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? line.npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}
