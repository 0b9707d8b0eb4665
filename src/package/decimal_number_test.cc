#include "package/decimal_number.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(ParseDecimal, ReadsOnlyPlainDigitsThatFit) {
  const struct {
    std::string_view text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"007", true, 7},
      {"9999999999999999999", true, 9999999999999999999u},  // 19 digits
      {"18446744073709551615", false, 0},                  // 20 digits, though it fits
      {"", false, 0},
      {"+1", false, 0},
      {"-1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 42;
    EXPECT_EQ(ParseDecimal(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 42u) << c.text;
  }
}

// A serial has room above it for the operator whatever an index claimed: at
// most 18 digits, on the writing and on the reading side alike.
TEST(ParseSerial, ReadsAtMostEighteenDigits) {
  const struct {
    std::string_view text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"1", true, 1},
      {"999999999999999999", true, 999999999999999999u},  // 18 digits
      {"000000000000000007", true, 7},
      {"1000000000000000000", false, 0},  // 19 digits
      {"0000000000000000007", false, 0},
      {"", false, 0},
      {"7x", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 42;
    EXPECT_EQ(ParseSerial(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 42u) << c.text;
  }
}

}  // namespace
