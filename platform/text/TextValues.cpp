/*
 * Parses integers and flags leniently from text and checks bytes strictly for UTF-8. The number
 * readers never report an error: unusable text gives 0 or false, and intValue narrows what
 * integerValue returns. Nothing here keeps state.
 */
#include "platform/text/TextValues.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tessura::text {

namespace {

size_t skipSpace(std::string_view text, size_t i)
{
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

}  // namespace

long long integerValue(std::string_view text)
{
    size_t i = skipSpace(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number so that the most negative value is reachable too.
    constexpr long long lowest = std::numeric_limits<long long>::min();
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, digit 8 passes and reaches the lowest value exactly; digit 9 makes
        // the bound -922337203685477579, so the result clamps.
        if (value < (lowest + digit) / 10) return negative ? lowest : std::numeric_limits<long long>::max();
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart, so negating it would overflow.
    return value == lowest ? std::numeric_limits<long long>::max() : -value;
}

std::int32_t intValue(std::string_view text)
{
    long long value = integerValue(text);
    // Clamped before the cast: "3000000000" gives 2147483647 instead of wrapping to a negative
    // number.
    return static_cast<std::int32_t>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}

bool boolValue(std::string_view text)
{
    size_t i = skipSpace(text, 0);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Only zeros, or nothing, remained. "007" goes on to '7' and is true; "0.5" stops at '.' and
    // is false.
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool isValidUtf8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        std::uint32_t cp;
        // C0 and C1 are left out because they could only begin overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i is below n here, so the subtraction cannot wrap, and the loop below stays inside the
        // text.
        if (n - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The lead byte alone cannot exclude these: ED A0 80 decodes to the surrogate D800, and F4
        // 90 80 80 to 110000, past the last code point.
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace tessura::text
