#include "common/SystemInfoHelper.h"

#include <vector>

namespace tessura {

namespace {

std::vector<std::string> components(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// The decimal digits of a whole number without leading zeros, or nothing when the text is not
// one. Compared as text by length, then by digits: no component is too long to compare.
std::optional<std::string> wholeNumber(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

int compareNumbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

bool SystemInfoHelper::version(const std::optional<std::string>& version, const std::string& isGreatherThan)
{
    if (!version) return false;
    const std::vector<std::string> a = components(*version);
    const std::vector<std::string> b = components(isGreatherThan);
    for (size_t i = 0; i < a.size(); ++i) {
        const auto left = wholeNumber(a[i]);
        const auto right = i < b.size() ? wholeNumber(b[i]) : std::optional<std::string>("0");
        if (!left || !right) continue;
        const int order = compareNumbers(*left, *right);
        if (order != 0) return order > 0;
    }
    return false;
}

}  // namespace tessura
