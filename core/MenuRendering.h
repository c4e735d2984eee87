#pragma once
// What the menus show, as pure decisions: from a snapshot of the session (roles, the hub-status
// copies, the streams, the windows) to the whole menu state, and from the discovered hubs, the
// header's filter and the reserved-room preference to the hub rows. The application takes the
// snapshot on the main thread and hands the result to the interface in one call.

#include "common/DiscoveredHub.h"
#include "common/MenuItemProperty.h"
#include "core/AppUi.h"
#include "core/HubStatus.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tessura {

struct MenuSnapshot {
    // Roles, read together under the status lock.
    std::int32_t clientRole = 0;
    std::int32_t transition = 0;  // 1 while leaving
    std::int32_t presenterRole = 0;
    std::int32_t multicamRole = 0;

    HubFlags flags;
    std::string room;          // the selected hub's room name
    std::int32_t code = 0;     // the session code, 0 = none
    bool isWaitingForPin = false;
    std::string ownSessionId;  // "" without a session

    std::uint32_t screenOutState = 0, screenOutTransition = 0;
    std::uint32_t cameraOutState = 0;

    bool warning = false;
    bool pluginsAreInstalled = false;
    bool isMulticamAvailable = false;

    bool presenterWindowOpen = false;
    bool multicamWindowExists = false;
    bool undockedMulticamWindowExists = false;
    bool wirelessCameraPreviewVisible = false;

    bool highlightToolbar = false;  // the red border while presenting
};

using Localize = std::function<std::string(const std::string&)>;

// The room label of the tooltips: the room, or "room (0042)" when a session code is in use.
std::string roomLabel(const std::string& room, std::int32_t code);

// The multicam layout row is offered while video in is ours, the hub has multicam streams and no
// multicam window is open.
bool areMulticamControlsVisible(const MenuSnapshot& snapshot);

MenuState renderMenuState(const MenuSnapshot& snapshot, const Localize& localize);

// ---- Hub list -----------------------------------------------------------------------------------

// The hub rows for the header's filter as typed: case-folded, "*" (a valid address) removed, a
// room is listed when its case-folded name contains what is left.
struct HubRowsInput {
    const std::map<std::string, DiscoveredHubPtr>* hubs = nullptr;
    std::string filter;  // the header's raw filter
    bool reservedEnabled = false;
    std::string reservedCode;
    // Row actions: a room with users is joined, an empty one started.
    MenuAction joinAction;
    MenuAction startAction;
    // The hub-row order (preferred rooms first); absent keeps the order made.
    std::function<MenuRows(const MenuRows&)> sortRooms;
    // False while a leave finishes: the rooms are listed but none can be chosen.
    bool enabled = true;
};

struct HubRows {
    MenuRows rows;
    bool madeAnyRow = false;
    // The filter stands for an address (isAddressFilter): the message line is the search's.
    bool addressFilter = false;
};

HubRows hubRowsFor(const HubRowsInput& input);

// Whether the header's raw filter stands for an address: "*" (a valid one, searched on Return) or
// "#" (dotted text that is none).
bool isAddressFilter(const std::string& filter);

}  // namespace tessura
