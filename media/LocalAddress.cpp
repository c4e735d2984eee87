#include "media/LocalAddress.h"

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

std::string localAddress()
{
    LocalAddressProvider provider;
    {
        std::lock_guard lock(g_mutex);
        provider = g_provider;
    }
    return provider ? provider() : std::string("0.0.0.0");
}

}  // namespace tessura::media
