#pragma once
// Which address of this machine the client tells the hub when it asks for a media pipeline, and
// whether a text the user typed is an IP address. No state.
//
// The choice of address: the source address the kernel would use towards the hub (the hub can
// reach us there, whatever the interfaces are called); without a hub address, or when that finds
// nothing, the first IPv4 address of an interface that is up and not the loopback; else "0.0.0.0".

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessura {

struct InterfaceAddress {
    std::string interface;
    bool up = false;
    bool loopback = false;
    bool ipv6 = false;
    std::string address;  // standard text form
};

class NetworkHelper {
public:
    using AddressTable = std::map<std::string, std::string>;  // "<interface>/ipv4" or "/ipv6" -> address

    // The address table of the interfaces that are up, or nothing when it would be empty.
    static std::optional<AddressTable> getIPAddresses();
    // The chosen IPv4 address (see above); never empty.
    static std::string getIPAddress(bool preferIPv4, const std::string& hubAddress = std::string());
    // Dotted-decimal IPv4 with four parts, or IPv6 in its standard text form.
    static bool isValidIpAddress(const std::string& text);

    // The pure parts, public for tests.
    static std::vector<InterfaceAddress> interfaceAddresses();
    static std::optional<AddressTable> addressTable(const std::vector<InterfaceAddress>& entries);
    static std::string chooseAddress(const std::vector<InterfaceAddress>& entries,
                                     const std::optional<std::string>& routeSource);
    // The source address the kernel picks for datagrams to the address; sends nothing.
    static std::optional<std::string> sourceAddressTowards(const std::string& address);
};

}  // namespace tessura
