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
        if (value < (lowest + digit) / 10) return negative ? lowest : std::numeric_limits<long long>::max();
        value = value * 10 - digit;
    }
    if (negative) return value;
    return value == lowest ? std::numeric_limits<long long>::max() : -value;
}

std::int32_t intValue(std::string_view text)
{
    long long value = integerValue(text);
    return static_cast<std::int32_t>(std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}

bool boolValue(std::string_view text)
{
    size_t i = skipSpace(text, 0);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace tessura::text
