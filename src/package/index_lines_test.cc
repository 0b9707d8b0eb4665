/*
 * Tests line splitting and field splitting on small texts, including CRLF ends and comments.
 */
#include "package/index_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

TEST(IndexLines, SkipsBlankAndCommentLinesAndKeepsTheirNumbers) {
  const struct {
    std::string text;
    std::vector<std::pair<size_t, std::string>> expected;  // line number, record line
  } cases[] = {
      {"", {}},
      {"\n\r\n# comment\n", {}},
      {"a\tb", {{1, "a\tb"}}},
      {"a\r\nb\n", {{1, "a"}, {2, "b"}}},
      {"# head\n\na\n#\tb\n  c\r\n", {{3, "a"}, {5, "  c"}}},
      {"a\r\r\nb", {{1, "a\r"}, {2, "b"}}},  // only one carriage return ends a line
  };
  for (const auto& c : cases) {
    IndexLines lines(c.text);
    std::vector<std::pair<size_t, std::string>> got;
    // Pairs each returned line with the number reported right after it, checking that skipped
    // lines still count.
    for (std::string_view line; lines.Next(&line);) got.emplace_back(lines.line_number(), std::string(line));
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(IndexFields, SplitsAtEachTab) {
  const struct {
    std::string_view line;
    std::vector<std::string_view> fields;
  } cases[] = {
      {"format", {"format"}},
      {"serial\t12", {"serial", "12"}},
      {"a\t\tb", {"a", "", "b"}},
      {"a\t", {"a", ""}},
      {"a b\tc", {"a b", "c"}},
  };
  // Empty fields between or after tabs are kept, and spaces do not split.
  for (const auto& c : cases) EXPECT_EQ(IndexFields(c.line), c.fields) << c.line;
}

}  // namespace
