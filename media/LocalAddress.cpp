/*
 * Answers address queries through a replaceable callback that one mutex guards.
 */
#include "media/LocalAddress.h"

#include "discovery/NetworkHelper.h"

#include <mutex>

namespace tessura::media {

namespace {

std::mutex g_mutex;
LocalAddressProvider g_provider;

}  // namespace

void setLocalAddressProvider(LocalAddressProvider provider)
{
    std::lock_guard lock(g_mutex);
    g_provider = std::move(provider);
}

std::string localAddress(const std::string& hubAddress)
{
    LocalAddressProvider provider;
    {
        // Copied under the lock but called after its release, so a provider may itself call
        // setLocalAddressProvider without deadlock.
        std::lock_guard lock(g_mutex);
        provider = g_provider;
    }
    return provider ? provider(hubAddress) : NetworkHelper::getIPAddress(true, hubAddress);
}

}  // namespace tessura::media
