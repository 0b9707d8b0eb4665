// Unsigned decimal numbers as the signed text files write serials and sizes:
// digits only, no sign, no blank. Pure function.
#pragma once

#include <cstdint>
#include <string_view>

// Reads 1 to 19 decimal digits (so that any such text fits) into `value`;
// false on any other text, `value` untouched.
bool ParseDecimal(std::string_view text, uint64_t* value);
