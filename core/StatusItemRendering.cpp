#include "core/StatusItemRendering.h"

#include "platform/resources/Resources.h"

#include <cstdio>

namespace tessura {

std::string roomLabel(const std::string& room, std::int32_t code)
{
    if (code == 0) return room;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(code));
    return room + " (" + digits + ")";
}

StatusItemState statusItemFor(const StatusItemInput& in, const std::function<std::string(const std::string&)>& localize)
{
    // Every tooltip is a format that takes the room label as its one object.
    const std::string label = roomLabel(in.room, in.code);
    auto tooltip = [&](const char* key) {
        return resources::formatObjects(localize ? localize(key) : std::string(key), {label});
    };
    StatusItemState state{"StatusIconNeutral", tooltip("TRAYICON_HINT_RUNNING")};
    if (in.transition != 1 && in.clientRole == 1) {
        state = {"StatusIconBlueNine", tooltip("TRAYICON_HINT_CONNECTED")};
        if (in.presenterRole == 1) state = {"StatusIconOrangeNine", tooltip("TRAYICON_HINT_PRESENTING")};
    }
    // A stream under recovery shows in every state.
    if (in.warning) state = {"StatusIconWarning", tooltip("TRAYICON_HINT_ERROR")};
    return state;
}

}  // namespace tessura
