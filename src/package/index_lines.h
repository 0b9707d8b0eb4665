// The record lines of the signed text files beside the server list: the
// release index (release_index.h) and the key statement (index_signature.h).
// UTF-8 text, one record a line, fields separated by one tab, LF or CRLF line
// ends, blank lines and '#' comment lines skipped. Pure functions.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Reads `text` record line by record line; `text` must outlive it.
class IndexLines {
 public:
  explicit IndexLines(std::string_view text) : text_(text) {}
  // The next record line, without its line end; false at the end.
  bool Next(std::string_view* line);
  // The 1-based number of the line Next returned last.
  size_t line_number() const { return line_number_; }

 private:
  std::string_view text_;
  size_t start_ = 0;
  size_t line_number_ = 0;
};

// A record line's fields, split at single tabs: never empty, and an empty
// field stays in the list ("a\t\tb" has three fields).
std::vector<std::string_view> IndexFields(std::string_view line);
