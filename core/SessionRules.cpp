/*
 * Compares versions and decides which hubs are reserved or listed, reading numbers out of text on
 * the way. The functions share only the integer reading and keep no state.
 */
#include "core/SessionRules.h"

#include "platform/text/TextValues.h"

namespace tessura {

namespace {

std::int64_t integerOf(const std::string& text)
{
    return text::integerValue(text);
}

}  // namespace

int versionValue(const std::string& version)
{
    const size_t dot = version.find('.');
    const std::string major = version.substr(0, dot);
    std::string minor;
    // For "2.13.4" the dots are at 1 and 4, so two characters, "13", are taken and the result is
    // 2013. Without a second dot the count is huge and substr stops at the end of the text.
    if (dot != std::string::npos) minor = version.substr(dot + 1, version.find('.', dot + 1) - dot - 1);
    // Each component reads as a text's integer value (leading digits; none gives 0), kept small
    // enough that the sum cannot overflow.
    auto component = [](const std::string& text) -> int {
        const std::int64_t value = integerOf(text);
        // The largest result is 1000000 * 1000 + 1000000 = 1001000000, which fits a 32-bit int.
        return value < 0 || value > 1000000 ? 0 : static_cast<int>(value);
    };
    return component(major) * 1000 + component(minor);
}

bool isReservedRoom(const DiscoveredHub& hub, bool reservedEnabled, const std::string& reservedCode)
{
    return reservedEnabled && hub.roomCode().value_or(0) == integerOf(reservedCode);
}

std::map<std::string, DiscoveredHubPtr> filterHubs(const std::map<std::string, DiscoveredHubPtr>& hubs,
                                                   bool reservedEnabled, const std::string& reservedCode)
{
    std::map<std::string, DiscoveredHubPtr> shown;
    for (const auto& [key, hub] : hubs) {
        if (!hub) continue;
        const std::int32_t roomCode = hub->roomCode().value_or(0);
        // An unreported user count reads as 0, so a hub with a code then counts as empty.
        const bool locked = roomCode != 0 && hub->users().value_or(0) == 0;
        if (locked && !(reservedEnabled && roomCode == integerOf(reservedCode))) continue;
        shown.emplace(key, hub);
    }
    return shown;
}

}  // namespace tessura
