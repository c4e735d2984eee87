// Any hub status (as MessagePack): copying it and deciding what it means never fails badly.
#include "core/HubStatus.h"
#include "core/StatusDecisions.h"

#include <cstdint>

using namespace tessura;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Byte 0 picks the roles, byte 1 the stream states, and the status itself starts at byte 2.
    if (size < 2) return 0;
    // Strict, with exceptions off: malformed input or trailing bytes give a discarded value
    // instead of a throw.
    const nlohmann::json status = nlohmann::json::from_msgpack(data + 2, data + size, true, false);
    if (status.is_discarded()) return 0;
    HubFlags flags;
    updateFlags(flags, status);
    StatusSnapshot snapshot;
    // The remainders keep roles within 0 to 2 and states within 0 to 3: data[0] = 15 gives the
    // client role, presenter role 7 % 3 = 1 and multicam role 1.
    snapshot.clientRole = data[0] & 1;
    snapshot.presenterRole = (data[0] >> 1) % 3;
    snapshot.multicamRole = (data[0] >> 3) % 3;
    snapshot.presenterSessionId = flags.FLAG_presenterSessionId;
    snapshot.presenterStreamAvailable = flags.FLAG_presenterStreamAvailable;
    snapshot.hubAudio = flags.FLAG_hubAudio;
    snapshot.multicamEnabled = flags.FLAG_wirelessAVEnabled;
    snapshot.multicamStarted = flags.FLAG_wirelessAVStarted;
    snapshot.videoInState = data[1] % 4;
    snapshot.screenInState = (data[1] >> 2) % 4;
    (void)decideStatus(snapshot, false);
    StreamParameters parameters;
    if (flags.FLAG_presentationParameters) parseStreamParameters(*flags.FLAG_presentationParameters, parameters);
    return 0;
}
