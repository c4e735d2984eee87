/*
 * Runs hub discovery as a background loop of passes that send probes, collect replies in tables
 * and announce changes. A start resets the tables and queues the loop; a pass expires silent hubs,
 * probes the configured address alongside the saved hubs, then the relayed addresses gathered so
 * far, and finally saves and notifies. Replies reach onReply on the probing threads, which share
 * the tables and the change flag under _dataChangesLock. stop only raises a flag, which exitLoop
 * clears once the current pass is over.
 */
#include "discovery/DiscoveryService.h"

#include "common/Keys.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <vector>

#define LOOP_LOG "[DiscoveryService startOnPort:checkIpAddress:skipSaved:] "

namespace tessura {

namespace {

// Runs body(0) ... body(count - 1) on at most width global-queue threads and returns when all ran.
void applyConcurrently(size_t count, size_t width, const std::function<void(size_t)>& body)
{
    if (count == 0) return;
    // Workers draw indexes from one shared counter, so a slow probe holds up only its own worker.
    // With 200 items and a width of 64, 64 workers share the 200 calls.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    dispatch::Group group;
    for (size_t worker = 0; worker < std::min(count, width); ++worker) {
        // body is captured by reference, which holds because the wait below keeps this frame alive
        // until the workers end.
        group.async(dispatch::globalQueue(dispatch::Qos::Utility), [next, count, &body] {
            for (size_t i = next->fetch_add(1); i < count; i = next->fetch_add(1)) body(i);
        });
    }
    group.wait();
}

}  // namespace

DiscoveryService::DiscoveryService() = default;

DiscoveryService::~DiscoveryService()
{
    stop();
    std::unique_lock lock(_activeLock);
    // Tracked blocks use this object's members, so they must end first. Saved and relayed probes
    // are covered too, because the loop waits for them inside its pass.
    _activeDone.wait(lock, [this] { return _active == 0; });
}

void DiscoveryService::runTracked(std::function<void()> block)
{
    {
        std::lock_guard lock(_activeLock);
        // Counted before queueing, so the destructor cannot see zero while a block is still
        // waiting for a thread.
        ++_active;
    }
    dispatch::globalQueue(dispatch::Qos::Background).async([this, block = std::move(block)] {
        block();
        std::lock_guard lock(_activeLock);
        // Notifying under the lock keeps the destructor from returning, and destroying the
        // condition variable, before notify_all is done.
        if (--_active == 0) _activeDone.notify_all();
    });
}

void DiscoveryService::startOnPort(int port)
{
    {
        std::lock_guard lock(_statusLock);
        _isSearchingByIP = false;
    }
    startOnPort(port, kBroadcastAddress, false);
}

void DiscoveryService::startOnPort(int port, const std::string& checkIpAddress)
{
    {
        std::lock_guard lock(_statusLock);
        _isSearchingByIP = true;
    }
    startOnPort(port, checkIpAddress, true);
}

void DiscoveryService::startOnPort(int port, const std::string& checkIpAddress, bool skipSaved)
{
    // A loop that was asked to stop finishes its pass first; the caller waits for it (and only
    // then: start-up calls this on the main thread, before the status item is shown).
    while (stopRequested()) dispatch::sleepFor(timeouts().discoveryStopPoll);
    {
        std::lock_guard lock(_statusLock);
        // Test and set share one hold of the lock, so two simultaneous starts cannot both launch a
        // loop.
        if (_goSending) return;  // the running loop keeps its own address
        _goSending = true;
    }
    tlog(LOOP_LOG "Started");
    {
        std::lock_guard lock(_dataChangesLock);
        _hubsLastSeen.clear();
        _discoveredHubs.clear();
        _localIps.clear();
        _relayedIps.clear();
        // A new object rather than a reload: a thread that copied the old pointer keeps a live
        // fifo.
        _fifo = std::make_shared<DiscoveryFifo>();
        _fifo->load();
    }
    runTracked([this, checkIpAddress, port, skipSaved] { loop(checkIpAddress, port, skipSaved); });
}

void DiscoveryService::stop()
{
    std::lock_guard lock(_statusLock);
    // Raised only while a loop runs, because only exitLoop clears it. Set without a loop, it would
    // leave the next start polling forever.
    if (_goSending) _stopRequested = true;
}

DiscoveryService::HubTable DiscoveryService::getDiscoveredHubs() const
{
    std::lock_guard lock(_dataChangesLock);
    return _discoveredHubs;
}

bool DiscoveryService::isRunning() const
{
    std::lock_guard lock(_statusLock);
    return _goSending;
}

bool DiscoveryService::isSearchingByIP() const
{
    std::lock_guard lock(_statusLock);
    return _isSearchingByIP;
}

bool DiscoveryService::stopRequested() const
{
    std::lock_guard lock(_statusLock);
    return _stopRequested;
}

// _localIps holds the senders that answered the configured probe; the saved and relayed probes
// skip them, as they need no second probe.
bool DiscoveryService::isLocalIp(const std::string& address) const
{
    std::lock_guard lock(_dataChangesLock);
    return _localIps.count(address) > 0;
}

void DiscoveryService::setNotifyChanges()
{
    std::lock_guard lock(_dataChangesLock);
    _notifyChanges = true;
}

void DiscoveryService::loop(std::string address, int port, bool skipSaved)
{
    while (!stopRequested()) pass(address, port, skipSaved);
    exitLoop();
}

void DiscoveryService::pass(const std::string& address, int port, bool skipSaved)
{
    std::shared_ptr<DiscoveryFifo> fifo;
    {
        std::lock_guard lock(_dataChangesLock);
        // Reset ahead of expireSilentHubs, which may raise it again at once.
        _notifyChanges = false;
        fifo = _fifo;
    }
    expireSilentHubs();

    // The configured probe listens beside the pass; its replies may still arrive in the next one.
    runTracked([this, address, port] {
        // The lambda owns copies of address and port, because the probe may still be listening
        // after the loop has returned.
        sendOneRequestToAddress(address, port, [this](const auto& sender, const auto& text) {
            onReply(Parser::Configured, sender, text);
        });
    });
    if (!skipSaved) probeSavedHubs(fifo, port);
    // Gives the configured probe time to collect relayed addresses, which probeRelayedHubs copies
    // once when it begins.
    dispatch::sleepFor(timeouts().discoverySleep);
    probeRelayedHubs(port);
    finishPass(fifo);
    dispatch::sleepFor(timeouts().discoverySleep);
}

void DiscoveryService::expireSilentHubs()
{
    std::lock_guard lock(_dataChangesLock);
    auto now = Clock::now();
    auto expiry = std::chrono::duration<double>(timeouts().discoveryExpiry);
    for (auto it = _hubsLastSeen.begin(); it != _hubsLastSeen.end();) {
        // The limit itself still counts as alive: were the expiry 10 s, a hub heard 10 s ago would
        // stay and one heard 10.1 s ago would go.
        if (now - it->second <= expiry) {
            ++it;
            continue;
        }
        auto record = _discoveredHubs.find(it->first);
        std::string ip = record != _discoveredHubs.end() && record->second ? record->second->ip().value_or("") : "";
        tlog(LOOP_LOG "Expired %s", ip.c_str());
        // Once its address leaves this set, the hub can be probed by unicast again if it is saved
        // or relayed.
        _localIps.erase(ip);
        if (record != _discoveredHubs.end()) _discoveredHubs.erase(record);
        it = _hubsLastSeen.erase(it);
        _notifyChanges = true;
    }
    _relayedIps.clear();
}

void DiscoveryService::probeSavedHubs(const std::shared_ptr<DiscoveryFifo>& fifo, int port)
{
    if (!fifo) return;
    applyConcurrently(fifo->count(), kProbeWidth, [&](size_t index) {
        // A requested stop skips what is left, so the waiting start is not held up by it.
        if (stopRequested()) return;
        std::optional<DiscoveryItem> item = fifo->objectAtIndex(index);
        // Replies push into this fifo while the workers read it, so an index may yield another
        // entry or none. The realm must be exactly "ZVR"; a longer one such as "ZVR2" is passed
        // over.
        if (!item || item->realm != "ZVR" || isLocalIp(item->ip)) return;
        sendOneRequestToAddress(item->ip, port, [this](const auto& sender, const auto& text) {
            onReply(Parser::Saved, sender, text);
        });
    });
}

void DiscoveryService::probeRelayedHubs(int port)
{
    std::vector<std::string> relayed;
    {
        std::lock_guard lock(_dataChangesLock);
        // Probing works on a copy because onReply takes the same lock for every parsed reply.
        relayed.assign(_relayedIps.begin(), _relayedIps.end());
    }
    applyConcurrently(relayed.size(), kProbeWidth, [&](size_t index) {
        if (stopRequested()) return;
        tlog(LOOP_LOG "Relayed hub %ld", static_cast<long>(index));
        const std::string& address = relayed[index];
        if (isLocalIp(address)) return;
        tlog(LOOP_LOG "Check address %s", address.c_str());
        sendOneRequestToAddress(address, port, [this](const auto& sender, const auto& text) {
            onReply(Parser::Relayed, sender, text);
        });
    });
}

void DiscoveryService::finishPass(const std::shared_ptr<DiscoveryFifo>& fifo)
{
    bool changed;
    {
        std::lock_guard lock(_dataChangesLock);
        changed = _notifyChanges;
        if (changed) {
            tlog(LOOP_LOG "Notify changes");
            if (fifo) fifo->save();
        }
    }
    if (!changed) return;
    bool post;
    {
        std::lock_guard lock(_statusLock);
        // After a stop request this post is withheld; exitLoop posts when the loop ends.
        post = !_stopRequested && _goSending;
    }
    // Posted with neither lock held, so an observer running on this thread may call
    // getDiscoveredHubs or isRunning, which take them.
    if (post) NotificationCenter::defaultCenter().post(notes::DiscoveryService);
}

void DiscoveryService::exitLoop()
{
    tlog(LOOP_LOG "Exiting...");
    {
        std::lock_guard lock(_statusLock);
        // Both flags drop in one hold of the lock. If _stopRequested fell first on its own, a
        // waiting start could still find _goSending set and return without starting a loop.
        _goSending = false;
        _stopRequested = false;
    }
    {
        std::lock_guard lock(_dataChangesLock);
        _discoveredHubs.clear();
    }
    NotificationCenter::defaultCenter().post(notes::DiscoveryService);
    tlog(LOOP_LOG "Exited");
}

void DiscoveryService::onReply(Parser parser, const std::optional<std::string>& sender,
                               const std::optional<std::string>& text)
{
    // A failed probe or a text that is not UTF-8 skips to the last statement, which can still flag
    // a change during a search by address.
    if (sender && text) {
        if (parser == Parser::Relayed) tlog(LOOP_LOG "Found");
        if (std::optional<DiscoveryReply> reply = parseDiscoveryReply(*text)) {
            if (parser == Parser::Configured && reply->hasRelayedHubs)
                tlog(LOOP_LOG "Relayed hubs: %s", reply->relayedHubs.c_str());
            std::string key = hubKey(reply->realm, *sender);
            std::shared_ptr<DiscoveryFifo> fifo;
            {
                std::lock_guard lock(_dataChangesLock);
                _hubsLastSeen[key] = Clock::now();
                // Lists sent by relayed hubs are not followed, so relaying goes one hop deep and
                // cannot circle between hubs.
                if (parser != Parser::Relayed) {
                    for (const std::string& address : relayedAddressList(reply->relayedHubs)) {
                        // Tested before each insert, so the cap holds across all replies of a
                        // pass, not just within one.
                        if (_relayedIps.size() >= kMaxRelayedPerPass) break;
                        if (parser == Parser::Configured) tlog(LOOP_LOG "Found relayed IP %s", address.c_str());
                        if (!_relayedIps.insert(address).second) continue;
                        _notifyChanges = true;
                        if (parser == Parser::Configured) tlog(LOOP_LOG "Saved relayed IP %s", address.c_str());
                    }
                }
                if (parser == Parser::Configured) {
                    // Broadcast records are updated in place; only a visible difference is a change.
                    DiscoveredHubPtr& record = _discoveredHubs[key];
                    // operator[] has just created a null entry if the key is new.
                    if (!record) {
                        record = std::make_shared<DiscoveredHub>();
                        _notifyChanges = true;
                    } else if (reply->differsFrom(*record)) {
                        _notifyChanges = true;
                    }
                    reply->applyTo(*record, *sender);
                    _localIps.insert(*sender);
                } else {
                    auto record = std::make_shared<DiscoveredHub>();
                    reply->applyTo(*record, *sender);
                    // A saved or relayed answer puts a new object in the table and counts as a
                    // change even when its values are equal; holders of the old record keep that
                    // one.
                    _discoveredHubs[key] = std::move(record);
                    _notifyChanges = true;
                }
                // Copied under the lock and used after it, so push does not hold up threads that
                // need the tables.
                fifo = _fifo;
            }
            if (fifo) fifo->push(DiscoveryItem{reply->room, *sender, reply->realm, 0});
            if (parser == Parser::Relayed) tlog(LOOP_LOG "Pushed");
        }
    }
    // While one address is searched every answer, or its absence, is news for the hub list.
    if (parser == Parser::Configured && isSearchingByIP()) setNotifyChanges();
}

}  // namespace tessura
