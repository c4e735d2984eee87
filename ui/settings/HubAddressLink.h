#pragma once
// The hub's web page from the address the settings window shows. The text comes from a discovery
// reply, which any machine on the network may send, so it is opened only when it is an IP address;
// the URL is built with that address as its host and nothing else.

#include <optional>
#include <string>

namespace tessura::ui {

// "http://<address>" for an IPv4 or IPv6 address (parentheses around it are dropped), in the
// address's canonical form; nothing for any other text (names, schemes, ports, paths, spaces).
std::optional<std::string> hubWebPageUrl(const std::string& text);

}  // namespace tessura::ui
