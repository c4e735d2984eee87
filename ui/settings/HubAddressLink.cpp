/*
 * Turns displayed text into an http URL, but only when it parses as an IPv4 or IPv6 address, and
 * writes the host from the parsed bytes instead of the text.
 */
#include "ui/settings/HubAddressLink.h"

#include <arpa/inet.h>

#include <algorithm>

namespace tessura::ui {

std::optional<std::string> hubWebPageUrl(const std::string& text)
{
    std::string address = text;
    address.erase(std::remove_if(address.begin(), address.end(), [](char c) { return c == '(' || c == ')'; }),
                  address.end());
    if (address.empty()) return std::nullopt;

    // inet_pton takes the address alone: no white space, port, scheme, path or zone.
    char canonical[INET6_ADDRSTRLEN] = {};
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        if (!inet_ntop(AF_INET, bytes, canonical, sizeof canonical)) return std::nullopt;
        return "http://" + std::string(canonical);
    }
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        if (!inet_ntop(AF_INET6, bytes, canonical, sizeof canonical)) return std::nullopt;
        // The brackets keep the colons of an IPv6 host from being read as the start of a port.
        return "http://[" + std::string(canonical) + "]";
    }
    return std::nullopt;
}

}  // namespace tessura::ui
