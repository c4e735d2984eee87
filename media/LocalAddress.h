#pragma once
// The address of this machine that the engine tells the hub when it asks for a pipeline text:
// NetworkHelper's choice for the hub's address, unless a provider was set (tests, or an
// application that decides otherwise).

#include <functional>
#include <string>

namespace tessura::media {

using LocalAddressProvider = std::function<std::string(const std::string& hubAddress)>;

// A null provider restores NetworkHelper's choice.
void setLocalAddressProvider(LocalAddressProvider provider);
std::string localAddress(const std::string& hubAddress);

}  // namespace tessura::media
