#include "update/text_fetch.h"

#include <gtest/gtest.h>

namespace {

TEST(LooksLikeWebPage, TellsAPortalPageFromTheTextAskedFor) {
  const struct {
    const char* content_type;
    std::string body;
    bool web_page;
  } cases[] = {
      {"text/plain", "format\t1\nserial\t3\n", false},
      {"", "# comment\nformat\t1\n", false},
      {"application/octet-stream", "format\t1\n", false},
      {"", "", false},
      {"text/plain", "   \r\n", false},
      {"text/html", "format\t1\n", true},  // the server itself says so
      {"Text/HTML; charset=utf-8", "format\t1\n", true},
      {"application/xhtml+xml", "format\t1\n", true},
      {"text/plain", "<!DOCTYPE html><html><body>Sign in</body></html>", true},  // a soft 404
      {"", "\r\n  <html>", true},
      {"", "\xEF\xBB\xBF<html>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " | " + c.body);
    EXPECT_EQ(LooksLikeWebPage(c.content_type, c.body), c.web_page);
  }
}

}  // namespace
