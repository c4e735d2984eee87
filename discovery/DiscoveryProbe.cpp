// One discovery probe: the five "QVALT" bytes to UDP port 6000 of one address (or the broadcast
// address) from a socket of the system's choosing, then every datagram that comes back to it.

#include "discovery/DiscoveryService.h"

#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#define PROBE_LOG "[DiscoveryService sendOneRequestToAddress:usingPort:callback:] "
// These three lines have always begun without the bracket; log readers match them as they are.
#define PROBE_OPTION_LOG "DiscoveryService sendOneRequestToAddress:usingPort:callback:] "

namespace tessura {

namespace {

timeval toTimeval(double seconds)
{
    if (!(seconds > 0)) seconds = 0;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(std::floor(seconds));
    tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // zero would mean "wait forever"
    return tv;
}

void setOption(int fd, int option, const void* value, socklen_t size, const char* failure)
{
    if (::setsockopt(fd, SOL_SOCKET, option, value, size) != 0) tlog(PROBE_OPTION_LOG "%s (%s)", failure, std::strerror(errno));
}

}  // namespace

void DiscoveryService::sendOneRequestToAddress(const std::string& address, int port, const ReplyCallback& callback)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        tlog(PROBE_LOG "Could not open socket");
        callback(std::nullopt, std::nullopt);
        return;
    }

    int on = 1;
    setOption(fd, SO_BROADCAST, &on, sizeof on, "Could not enable broadcast mode");
    timeval receiveTimeout = toTimeval(timeouts().discoveryQuiet);
    setOption(fd, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout, "Could not set socket receive timeout");
    timeval sendTimeout{1, 0};
    setOption(fd, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout, "Could not set socket send timeout");

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<uint16_t>(port));
    // An address that is not dotted IPv4 (a garbage entry of a relayed list, say) is not probed:
    // the unset destination would reach this host itself.
    bool valid = ::inet_pton(AF_INET, address.c_str(), &destination.sin_addr) == 1;
    if (!valid) tlog(PROBE_LOG "Invalid address %s", address.c_str());
    if (!valid || ::sendto(fd, kDiscoveryProbe.data(), kDiscoveryProbe.size(), 0,
                           reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
        ::close(fd);
        callback(std::nullopt, std::nullopt);
        return;
    }

    // Room for the largest datagram and the zero that ends its text.
    std::vector<char> buffer(65536, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(timeouts().discoveryListenLimit));
    while (std::chrono::steady_clock::now() < deadline) {
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        ssize_t received = ::recvfrom(fd, buffer.data(), buffer.size() - 1, 0, reinterpret_cast<sockaddr*>(&sender),
                                      &senderSize);
        if (received < 0 && errno == EINTR) continue;
        // Quiet for the receive time-out, an error, or an empty datagram: the listening ends.
        if (received <= 0) break;
        buffer[static_cast<size_t>(received)] = 0;
        std::uint8_t bytes[4];
        std::memcpy(bytes, &sender.sin_addr.s_addr, sizeof bytes);
        callback(formatIPv4(bytes), replyTextFromDatagram(buffer.data(), static_cast<size_t>(received)));
    }
    ::close(fd);
}

}  // namespace tessura
