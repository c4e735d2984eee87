#pragma once
// The address of this machine that the engine tells the hub when it asks for a pipeline text.
// The provider is replaceable so the application (and tests) decide where it comes from.

#include <functional>
#include <string>

namespace tessura::media {

using LocalAddressProvider = std::function<std::string()>;

void setLocalAddressProvider(LocalAddressProvider provider);
// The provider's answer; "0.0.0.0" without a provider.
std::string localAddress();

}  // namespace tessura::media
