#pragma once
// The localisation table: keys and their English texts, read from a JSON object of strings.

#include <map>
#include <string>
#include <vector>

namespace tessura::resources {

class StringTable {
public:
    // Reads the table; a missing or malformed file gives an empty table (every key then shows as
    // itself, which keeps the interface usable) and the reason in `error`.
    static StringTable load(const std::string& file, std::string* error = nullptr);

    // The text of the key, or the key itself when the table has no text for it.
    std::string lookup(const std::string& key) const;
    std::vector<std::string> keys() const;

private:
    std::map<std::string, std::string> _texts;
};

}  // namespace tessura::resources
