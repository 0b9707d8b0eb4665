/*
 * Parses unsigned decimal text with no sign or spacing, writing the value only on success.
 */
#include "package/decimal_number.h"

bool ParseDecimal(std::string_view text, uint64_t* value) {
  // Nineteen digits top out at 9999999999999999999, below 2^64, so the loop cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

bool ParseSerial(std::string_view text, uint64_t* value) {
  return text.size() <= kMaxSerialDigits && ParseDecimal(text, value);
}
