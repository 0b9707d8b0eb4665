/*
 * Checks LooksLikeWebPage on index-like text, empty and blank bodies, markup after text (not a
 * page), and pages behind leading whitespace or the three-byte marker.
 */
#include "update/text_fetch.h"

#include <gtest/gtest.h>

namespace {

TEST(LooksLikeWebPage, TellsAPortalPageFromTheTextAskedFor) {
  const struct {
    std::string body;
    bool web_page;
  } cases[] = {
      {"format\t1\nserial\t3\n", false},
      {"# comment\nformat\t1\n", false},
      {"", false},
      {"   \r\n", false},
      {"format\t1\n<html>", false},
      {"<!DOCTYPE html><html><body>Sign in</body></html>", true},
      {"\r\n  <html>", true},
      {"\xEF\xBB\xBF<html>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(LooksLikeWebPage(c.body), c.web_page);
  }
}

}  // namespace
