/*
 * Loads the localisation table and serves texts from it, plain or filled in as formats. The first
 * lookup makes table() read strings.json through path() and StringTable::load(); later calls share
 * that one table. localizedFormat() passes the looked-up text to formatObjects(). When loading
 * fails, the reason is logged once and the empty table makes each key stand for its own text.
 */
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/resources/Resources.h"
#include "platform/resources/StringTable.h"

#include <nlohmann/json.hpp>

namespace tessura::resources {

StringTable StringTable::load(const std::string& file, std::string* error)
{
    StringTable table;
    std::string content;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return StringTable();
    };
    if (file.empty() || !paths::readFile(file, content)) return fail("cannot read \"" + file + "\"");
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line tests.
    nlohmann::json doc = nlohmann::json::parse(content, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("\"" + file + "\" is not a JSON object");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        // Only strings are texts; anything else is left out so that the key shows as itself.
        if (it.value().is_string()) table._texts.emplace(it.key(), it.value().get<std::string>());
    }
    if (error) error->clear();
    return table;
}

std::string StringTable::lookup(const std::string& key) const
{
    auto it = _texts.find(key);
    // An empty text counts as missing, so the interface shows the key rather than a blank.
    return it == _texts.end() || it->second.empty() ? key : it->second;
}

std::vector<std::string> StringTable::keys() const
{
    std::vector<std::string> out;
    out.reserve(_texts.size());
    // The map iterates in key order, which gives the sorted list.
    for (const auto& [key, text] : _texts) out.push_back(key);
    return out;
}

namespace {

// Read once and never changed afterwards, so any thread may read it without a lock.
const StringTable& table()
{
    static const StringTable strings = [] {
        std::string error;
        StringTable t = StringTable::load(path("strings", "json"), &error);
        if (!error.empty())
            tlog("[Resources localizedString] No localised texts: %s", error.c_str());
        return t;
    }();
    return strings;
}

}  // namespace

std::string localizedString(const std::string& key)
{
    return table().lookup(key);
}

std::vector<std::string> localizationKeys()
{
    return table().keys();
}

std::string formatObjects(const std::string& format, const std::vector<std::string>& arguments)
{
    std::string out;
    out.reserve(format.size());
    size_t next = 0;
    // One pass over the format, so a "%@" inside an argument is not expanded: "%@ of %@, 50%%"
    // with "2" and "5" gives "2 of 5, 50%". A "%" before another character, or at the end, is
    // copied as it is.
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                // A text that asks for more than it is given shows nothing in that place.
                if (next < arguments.size()) out += arguments[next];
                ++next;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

std::string localizedFormat(const std::string& key, const std::vector<std::string>& arguments)
{
    return formatObjects(localizedString(key), arguments);
}

}  // namespace tessura::resources
