/*
 * Adapts the client's discovery service to the HubDiscovery interface by forwarding each call
 * unchanged, so menu code does not depend on the service class.
 */
#include "ui/menus/HubDiscovery.h"

#include "discovery/DiscoveryService.h"

namespace tessura::ui {

namespace {

class ServiceDiscovery final : public HubDiscovery {
public:
    explicit ServiceDiscovery(std::shared_ptr<DiscoveryService> service) : _service(std::move(service)) {}
    bool isRunning() const override { return _service->isRunning(); }
    bool isSearchingByIP() const override { return _service->isSearchingByIP(); }
    void stop() override { _service->stop(); }
    void startOnPort(int port) override { _service->startOnPort(port); }
    void startOnPort(int port, const std::string& checkIpAddress) override { _service->startOnPort(port, checkIpAddress); }

private:
    std::shared_ptr<DiscoveryService> _service;
};

}  // namespace

std::shared_ptr<HubDiscovery> makeHubDiscovery(std::shared_ptr<DiscoveryService> service)
{
    // The adapter calls through its pointer without testing it, so a null service yields no
    // adapter and the caller must test the result.
    if (!service) return nullptr;
    return std::make_shared<ServiceDiscovery>(std::move(service));
}

}  // namespace tessura::ui
