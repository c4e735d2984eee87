#include "core/StatusItemRendering.h"

#include <cstdio>

namespace tessura {

std::string roomLabel(const std::string& room, std::int32_t code)
{
    if (code == 0) return room;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(code));
    return room + " (" + digits + ")";
}

std::string formatWithObject(const std::string& format, const std::string& value)
{
    for (const char* placeholder : {"%@", "%1", "%s"}) {
        const size_t at = format.find(placeholder);
        if (at != std::string::npos) return format.substr(0, at) + value + format.substr(at + 2);
    }
    return format;
}

StatusItemState statusItemFor(const StatusItemInput& in, const std::function<std::string(const std::string&)>& localize)
{
    auto text = [&](const char* key) { return localize ? localize(key) : std::string(key); };
    const std::string label = roomLabel(in.room, in.code);
    StatusItemState state{"StatusIconNeutral", text("TRAYICON_HINT_RUNNING")};
    if (in.transition != 1 && in.clientRole == 1) {
        state = {"StatusIconBlueNine", formatWithObject(text("TRAYICON_HINT_CONNECTED"), label)};
        if (in.presenterRole == 1)
            state = {"StatusIconOrangeNine", formatWithObject(text("TRAYICON_HINT_PRESENTING"), label)};
    }
    // A stream under recovery shows in every state.
    if (in.warning) state = {"StatusIconWarning", text("TRAYICON_HINT_ERROR")};
    return state;
}

}  // namespace tessura
