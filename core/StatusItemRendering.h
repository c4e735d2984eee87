#pragma once
// The status item's icon and tooltip for a session state: a pure decision.

#include "core/AppUi.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tessura {

struct StatusItemInput {
    std::int32_t clientRole = 0;
    std::int32_t transition = 0;  // 1 while leaving
    std::int32_t presenterRole = 0;
    bool warning = false;
    std::string room;        // the hub's room name
    std::int32_t code = 0;   // the session code, 0 = none
};

// The room label of the tooltips: the room, or "room (0042)" when a session code is in use.
std::string roomLabel(const std::string& room, std::int32_t code);

StatusItemState statusItemFor(const StatusItemInput& input, const std::function<std::string(const std::string&)>& localize);

}  // namespace tessura
