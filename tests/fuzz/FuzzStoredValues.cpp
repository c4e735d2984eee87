// Stored values: a hub record in its coded form ("TMP_HUB") and a preferences file. Reading never
// fails badly; what reads writes back to something that reads the same.
#include "common/DiscoveredHub.h"
#include "platform/defaults/Defaults.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

using namespace tessura;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (auto hub = DiscoveredHub::unarchive(bytes)) {
        auto again = DiscoveredHub::unarchive(DiscoveredHub::archive(hub));
        if (!again || !(*again == *hub)) std::abort();
    }
    const nlohmann::json file = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (file.is_discarded()) return 0;
    if (auto value = Defaults::decodeValue(file)) {
        auto again = Defaults::decodeValue(Defaults::encodeValue(*value));
        if (!again || *again != *value) std::abort();
    }
    return 0;
}
