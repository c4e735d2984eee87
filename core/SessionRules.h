#pragma once
// Small rules of joining: version compatibility, the reserved room, and which discovered hubs the
// hub list offers.

#include "common/DiscoveredHub.h"

#include <map>
#include <string>

namespace tessura {

// major x 1000 + minor of a dotted version; a missing or non-numeric component counts as 0.
int versionValue(const std::string& version);

// The user's reserved room: the preference is on and the hub's room code equals the reserved code
// read as an integer ("00001234" is 1234).
bool isReservedRoom(const DiscoveredHub& hub, bool reservedEnabled, const std::string& reservedCode);

// The hubs the hub list shows: rooms locked by a room code and empty are left out, except the
// user's reserved room; rooms without a code and rooms with users always stay.
std::map<std::string, DiscoveredHubPtr> filterHubs(const std::map<std::string, DiscoveredHubPtr>& hubs,
                                                   bool reservedEnabled, const std::string& reservedCode);

}  // namespace tessura
