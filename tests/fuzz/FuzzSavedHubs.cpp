// Any content of devices.json: reading it never fails badly, and what it reads writes back to a
// file that reads the same.
#include "discovery/DiscoveryFifo.h"

#include <cstdint>
#include <cstdlib>

using namespace tessura;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<DiscoveryItem> items = DiscoveryFifo::deserialize(text);
    const std::string written = DiscoveryFifo::serialize(items);
    if (DiscoveryFifo::serialize(DiscoveryFifo::deserialize(written)) != written) std::abort();
    return 0;
}
