// Runs broadcast discovery for a while and prints what it found as one JSON object, hub key to
// {"room", "ip", "realm"}. Tests run it inside a network namespace of their own.
//
//   discovery_probe [--seconds S] [--sleep S]

#include "discovery/DiscoveryService.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tessura;

int main(int argc, char** argv)
{
    double seconds = 2.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--sleep") == 0) {
            timeouts().discoverySleep = std::atof(argv[i + 1]);
            timeouts().discoveryExpiry = 2 * timeouts().discoverySleep;
            timeouts().discoveryQuiet = timeouts().discoverySleep / 2;
        }
    }
    nlohmann::json found = nlohmann::json::object();
    {
        DiscoveryService service;
        service.startOnPort(DiscoveryService::kPort);
        dispatch::sleepFor(seconds);
        for (const auto& [key, hub] : service.getDiscoveredHubs())
            found[key] = {{"room", hub->room().value_or("")}, {"ip", hub->ip().value_or("")},
                          {"realm", hub->realm().value_or("")}};
    }
    std::printf("%s\n", found.dump().c_str());
    return 0;
}
