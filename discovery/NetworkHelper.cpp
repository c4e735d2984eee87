/*
 * Lists this machine's interface addresses, picks the one to tell the hub and checks typed
 * addresses. getIPAddress ties the parts together: it takes one snapshot of the interfaces, logs
 * those that are up, asks the kernel for its source address towards the hub and lets chooseAddress
 * decide. Nothing is cached, so a later call sees changed interfaces.
 */
#include "discovery/NetworkHelper.h"

#include "platform/log/Log.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessura {

std::vector<InterfaceAddress> NetworkHelper::interfaceAddresses()
{
    std::vector<InterfaceAddress> entries;
    ifaddrs* list = nullptr;
    // A failure looks the same to callers as a machine without addresses: an empty list.
    if (::getifaddrs(&list) != 0) return entries;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs may report an interface with a null address.
        if (!it->ifa_addr || !it->ifa_name) continue;
        int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char text[INET6_ADDRSTRLEN] = {};
        // The address sits at a different offset in the two structures, so the cast must follow
        // the family.
        const void* raw = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr)
                                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr);
        if (!::inet_ntop(family, raw, text, sizeof text)) continue;
        // The name and text are copied into strings, because freeifaddrs releases the list they
        // came from.
        entries.push_back({it->ifa_name, (it->ifa_flags & IFF_UP) != 0, (it->ifa_flags & IFF_LOOPBACK) != 0,
                           family == AF_INET6, text});
    }
    ::freeifaddrs(list);
    return entries;
}

std::optional<NetworkHelper::AddressTable> NetworkHelper::addressTable(const std::vector<InterfaceAddress>& entries)
{
    AddressTable table;
    // A later address of one interface and family replaces an earlier one.
    for (const InterfaceAddress& entry : entries)
        if (entry.up) table[entry.interface + "/" + (entry.ipv6 ? "ipv6" : "ipv4")] = entry.address;
    if (table.empty()) return std::nullopt;
    return table;
}

std::optional<NetworkHelper::AddressTable> NetworkHelper::getIPAddresses()
{
    return addressTable(interfaceAddresses());
}

std::optional<std::string> NetworkHelper::sourceAddressTowards(const std::string& address)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(9);
    // An IPv6 address or a host name ends here, and chooseAddress then falls back to the interface
    // list.
    if (::inet_pton(AF_INET, address.c_str(), &destination.sin_addr) != 1) return std::nullopt;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Connecting a datagram socket only asks the routing table; nothing is sent.
    std::optional<std::string> result;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    // The order matters: connect makes the kernel choose the local address, and getsockname then
    // reads it. INADDR_ANY would mean none was chosen.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 && local.sin_addr.s_addr != INADDR_ANY &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        result = text;
    ::close(fd);
    return result;
}

std::string NetworkHelper::chooseAddress(const std::vector<InterfaceAddress>& entries,
                                         const std::optional<std::string>& routeSource)
{
    // Taken without a look at the entries, so a loopback source is possible here though the search
    // below excludes it.
    if (routeSource) return *routeSource;
    for (const InterfaceAddress& entry : entries)
        if (entry.up && !entry.loopback && !entry.ipv6) return entry.address;
    return "0.0.0.0";
}

std::string NetworkHelper::getIPAddress(bool, const std::string& hubAddress)
{
    std::vector<InterfaceAddress> entries = interfaceAddresses();
    // Starts as an object so that the log shows {} rather than null when no interface is up.
    nlohmann::json logged = nlohmann::json::object();
    if (auto table = addressTable(entries))
        for (const auto& [key, value] : *table) logged[key] = value;
    tlog("addresses: %s", logged.dump().c_str());
    std::optional<std::string> routeSource;
    if (!hubAddress.empty()) routeSource = sourceAddressTowards(hubAddress);
    return chooseAddress(entries, routeSource);
}

bool NetworkHelper::isValidIpAddress(const std::string& text)
{
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

}  // namespace tessura
