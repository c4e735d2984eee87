#pragma once
// Reading numbers and flags out of text the way the client has always read them, wherever such
// text comes from (a preference stored as a string, a field of a hub's discovery reply), and
// telling whether bytes from outside are text at all.

#include <cstdint>
#include <string_view>

namespace tessura::text {

// Leading white space is skipped, then an optional sign, then decimal digits up to the first
// other character; no digits read as 0. A value beyond the range clamps to its nearest end.
long long integerValue(std::string_view text);
// The same reading clamped to 32 bits, as a 32-bit field of a record holds it.
std::int32_t intValue(std::string_view text);

// After leading white space, an optional sign and leading zeros, the first character decides:
// "Y", "y", "T", "t" or a digit 1 to 9 read as true, anything else (the end of the text too) false.
bool boolValue(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool isValidUtf8(std::string_view bytes);

}  // namespace tessura::text
