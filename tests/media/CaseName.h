#pragma once
// A test name from a table case's description: its letters and digits, words joined by
// underscores.

#include <cctype>
#include <string>

namespace tessura::test {

inline std::string caseName(const char* description)
{
    std::string out;
    for (const char* p = description; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) out.push_back(*p);
        else if (!out.empty() && out.back() != '_') out.push_back('_');
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

}  // namespace tessura::test
