#pragma once
// Finds the hubs on the network.
//
// While it runs, a background loop repeats a pass: hubs silent for more than
// timeouts().discoveryExpiry are dropped; the "QVALT" probe goes to UDP port 6000 of the configured
// address (the broadcast address, or one address while the user searches by address) and, beside
// it, to the remembered hubs (DiscoveryFifo) and to the hubs other hubs relay; every reply becomes
// a DiscoveredHub under its hub key. A pass that changed something saves the remembered hubs and
// posts "DISCOVERY_SERVICE" on the loop thread; the loop's end posts it once more.
//
// Threads: a start runs on the caller's thread and may sleep it for the stop-request poll; the loop
// is one long block on a global queue; each probe runs on a global-queue thread and parses its
// replies there. Lock order: _dataChangesLock, then the fifo's own lock; _statusLock is never held
// with another.

#include "common/DiscoveredHub.h"
#include "discovery/DiscoveryFifo.h"
#include "discovery/DiscoveryReply.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tessura {

class DiscoveryService {
public:
    using HubTable = std::map<std::string, DiscoveredHubPtr>;
    // Sender address and reply text; both empty when the probe could not be sent, the text empty
    // when the reply was not UTF-8.
    using ReplyCallback =
        std::function<void(const std::optional<std::string>& sender, const std::optional<std::string>& text)>;

    static constexpr int kPort = 6000;
    static constexpr const char* kBroadcastAddress = "255.255.255.255";
    // Relayed addresses probed in one pass at most; hubs relay a handful, and a reply listing
    // thousands must not stretch a pass without bound.
    static constexpr std::size_t kMaxRelayedPerPass = 256;
    // Probes of saved and relayed hubs in flight at once.
    static constexpr std::size_t kProbeWidth = 64;

    DiscoveryService();
    // Stops the loop and waits for it and for every probe still listening.
    ~DiscoveryService();
    DiscoveryService(const DiscoveryService&) = delete;
    DiscoveryService& operator=(const DiscoveryService&) = delete;

    // Broadcast discovery with the remembered hubs probed too.
    void startOnPort(int port);
    // Probes one address only, remembered hubs skipped.
    void startOnPort(int port, const std::string& checkIpAddress);
    // The common start: waits while a requested stop has not ended the loop (at least one poll),
    // then starts the loop unless one runs.
    void startOnPort(int port, const std::string& checkIpAddress, bool skipSaved);
    // Asks the running loop to end after its pass; returns at once.
    void stop();

    // A copy of the table hub key -> record; the records are shared with the discovery thread.
    HubTable getDiscoveredHubs() const;
    bool isRunning() const;
    bool isSearchingByIP() const;

    // One probe and its replies, on the calling thread: every datagram is handed to the callback
    // until timeouts().discoveryQuiet passes without one, an empty datagram arrives, or an error.
    static void sendOneRequestToAddress(const std::string& address, int port, const ReplyCallback& callback);

private:
    enum class Parser { Configured, Saved, Relayed };
    using Clock = std::chrono::steady_clock;

    void loop(std::string address, int port, bool skipSaved);
    void pass(const std::string& address, int port, bool skipSaved);
    void expireSilentHubs();
    void probeSavedHubs(const std::shared_ptr<DiscoveryFifo>& fifo, int port);
    void probeRelayedHubs(int port);
    void finishPass(const std::shared_ptr<DiscoveryFifo>& fifo);
    void exitLoop();

    void onReply(Parser parser, const std::optional<std::string>& sender, const std::optional<std::string>& text);
    bool isLocalIp(const std::string& address) const;
    bool stopRequested() const;
    void setNotifyChanges();
    // Runs block on a global-queue thread, counted so the destructor can wait for it.
    void runTracked(std::function<void()> block);

    // _statusLock guards the three state flags.
    mutable std::mutex _statusLock;
    bool _goSending = false;
    bool _stopRequested = false;
    bool _isSearchingByIP = false;

    // _dataChangesLock guards the tables, the change flag and the fifo pointer.
    mutable std::mutex _dataChangesLock;
    bool _notifyChanges = false;
    std::map<std::string, Clock::time_point> _hubsLastSeen;
    HubTable _discoveredHubs;
    std::set<std::string> _localIps;
    std::set<std::string> _relayedIps;
    std::shared_ptr<DiscoveryFifo> _fifo;

    std::mutex _activeLock;
    std::condition_variable _activeDone;
    int _active = 0;
};

}  // namespace tessura
