// Unsigned decimal numbers as the signed text files write serials and sizes:
// digits only, no sign, no blank. Pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Reads 1 to 19 decimal digits (so that any such text fits) into `value`;
// false on any other text, `value` untouched.
bool ParseDecimal(std::string_view text, uint64_t* value);

// Serials of the release index and the key statement have at most this many
// digits, where they are written and where they are read: whatever serial an
// index claimed, one above it can still be written and read.
inline constexpr size_t kMaxSerialDigits = 18;

// Reads 1 to kMaxSerialDigits decimal digits into `value`; false on any other
// text, `value` untouched.
bool ParseSerial(std::string_view text, uint64_t* value);
