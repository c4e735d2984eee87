#pragma once
// What the popover header needs of hub discovery for its address search. A start may wait for the
// running discovery pass to end, so the header calls these off the main thread, one after another
// on its own serial queue. Implementations are safe to call from any thread.

#include <memory>
#include <string>

namespace tessura {
class DiscoveryService;
}

namespace tessura::ui {

class HubDiscovery {
public:
    virtual ~HubDiscovery() = default;
    virtual bool isRunning() const = 0;
    virtual bool isSearchingByIP() const = 0;
    virtual void stop() = 0;
    // Broadcast discovery.
    virtual void startOnPort(int port) = 0;
    // Probes one address only.
    virtual void startOnPort(int port, const std::string& checkIpAddress) = 0;
};

// The client's discovery service behind the interface.
std::shared_ptr<HubDiscovery> makeHubDiscovery(std::shared_ptr<DiscoveryService> service);

}  // namespace tessura::ui
