/*
 * Serves three local stream sockets, one loop each, that carry audio and volume levels between
 * their clients and an AudioBridgeTarget. A start queues a block on the global queue; the block
 * waits its turn, opens the socket, and then stays in a poll loop until a stop or an error. Bytes
 * from audio-out and control clients go through a reader per client to the target, while
 * writeAudioIn pushes samples the other way from the caller's thread. The flags of each listener
 * pass control between callers and loop, and a restart delay separates one run from the next. The
 * end of the bridge waits for the queued blocks, so the target must live until then.
 */
#include "media/AudioBridge.h"

#include "media/AudioBridgeFormat.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/log/Log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace tessura::media {

using namespace audiobridge;

namespace {

// What differs between the listeners; start, serve and readClient are otherwise shared. waitMs is
// the longest one poll lasts, and readBytes the most taken from a client in one read.
struct ListenerParameters {
    const char* socketName;
    const char* startName;
    const char* waitError;    // the wait for activity failed
    const char* acceptError;
    int bufferBytes;
    int waitMs;
    std::size_t readBytes;
};

// Indexed by Listener, so the rows must stand in the order of its values. Audio in has 0 for
// readBytes because readClient returns for it before it reaches the buffered read.
constexpr std::array<ListenerParameters, 3> kParameters = {{
    {kAudioOutSocket, "startListeningAudioOut", "[GathryHubController startListeningAudioOut] Error selecting socket",
     "[GathryHubController startListeningAudioOut] Error accepting socket", 131072, 250, 16384},
    {kAudioInSocket, "startListeningAudioIn", "[GathryHubController startListeningAudioIn] Select error",
     "[GathryHubController startListeningAudioIn] Accept error", 131072, 1000, 0},
    {kAudioControlSocket, "startListeningAudioControl",
     "[GathryHubController startListeningAudioControl] Error selecting socket",
     "[GathryHubController startListeningAudioControl] Error accepting socket", 1024, 10000, 8192},
}};

constexpr const char* kReadError = "[GathryHubController read_from_client_and_push] Error reading socket";
constexpr const char* kInvalidHeader = "[GathryHubController read_from_client_and_push] Invalid header data";

void setSocketOptions(int fd, int bufferBytes, bool client)
{
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    if (client) {
        // 25000 microseconds, so a blocking send or receive on a client gives up after 25 ms and
        // one stuck client cannot hold its thread for good.
        const timeval timeout{0, 25000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
}

}  // namespace

// The state of one listener, guarded by lock. Neither flag set means idle; changing alone means
// setting up or winding down; running alone means serving. The two are never set together, and a
// start proceeds only from idle.
struct ListenerState {
    std::mutex lock;
    std::condition_variable condition;
    bool running = false;
    bool changing = false;
    // The newest request: start (true) or stop (false). A start that gets its turn after a later
    // stop does nothing; a listener still setting up when a stop comes ends instead of serving.
    bool wanted = false;
    // Wakes the loop at a stop, so it need not sit out its wait.
    int wakeFd = -1;
};

// What the queued blocks and the restart timer need, held by shared_ptr because the timer may fire
// after the bridge is gone. The target is a plain pointer: only counted blocks use it, and end()
// waits for those.
struct AudioBridge::Shared : std::enable_shared_from_this<AudioBridge::Shared> {
    explicit Shared(AudioBridgeTarget& t) : target(&t)
    {
        // Non-blocking, because the draining loops read until a read fails; a blocking descriptor
        // would hang them once the counter is zero.
        for (ListenerState& l : listeners) l.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~Shared()
    {
        for (ListenerState& l : listeners)
            if (l.wakeFd >= 0) ::close(l.wakeFd);
    }

    AudioBridgeTarget* target;
    std::array<ListenerState, 3> listeners;

    // The audio-in clients, shared by the audio-in listener and video in's streaming thread.
    std::mutex videoInAudioLock;
    // Keyed by descriptor. Whoever removes an entry also closes the descriptor, so each is closed
    // once.
    std::map<int, FrameAlignedWriter> videoInAudioClients;

    // Blocks of ours still running on the global queue; the bridge's end waits for none.
    std::mutex blocksLock;
    std::condition_variable blocksDone;
    // Counts a block from before it is queued until start() returns, which includes the whole time
    // its listener serves.
    int blocks = 0;
    bool ending = false;

    void start(Listener which);
    void serve(Listener which, int listener);
    // Reads a ready client; false when it is to be dropped.
    bool readClient(Listener which, int fd, std::map<int, AudioPacketReader>& packets,
                    std::map<int, VolumeLevelReader>& levels);
    void endLoop(Listener which);
    void wake(Listener which)
    {
        const std::uint64_t one = 1;
        if (listeners[which].wakeFd >= 0) (void)!::write(listeners[which].wakeFd, &one, sizeof one);
    }
};

AudioBridge::AudioBridge(AudioBridgeTarget& target) : _shared(std::make_shared<Shared>(target)) {}

AudioBridge::~AudioBridge() { end(); }

// Must not be called from a target callback: that runs inside a counted block, and the wait would
// be for itself. A second call, as from the destructor after an explicit end, finds nothing to
// stop and returns.
void AudioBridge::end()
{
    {
        std::lock_guard lock(_shared->blocksLock);
        _shared->ending = true;
    }
    for (int i = 0; i < 3; ++i) {
        stopListening(static_cast<Listener>(i));
        // Starts waiting for their turn give up.
        std::lock_guard lock(_shared->listeners[i].lock);
        // Notified under the listener's lock, so a start that has just checked ending and is about
        // to sleep cannot miss it.
        _shared->listeners[i].condition.notify_all();
    }
    std::unique_lock lock(_shared->blocksLock);
    _shared->blocksDone.wait(lock, [&] { return _shared->blocks == 0; });
}

const char* AudioBridge::socketName(Listener listener) { return kParameters[listener].socketName; }
const char* AudioBridge::startName(Listener listener) { return kParameters[listener].startName; }

bool AudioBridge::isListening(Listener listener) const
{
    std::lock_guard lock(_shared->listeners[listener].lock);
    return _shared->listeners[listener].running;
}

bool AudioBridge::isChanging(Listener listener) const
{
    std::lock_guard lock(_shared->listeners[listener].lock);
    return _shared->listeners[listener].changing;
}

void AudioBridge::startListening(Listener listener)
{
    {
        std::lock_guard lock(_shared->blocksLock);
        // Checking and counting under one lock leaves no gap: either end() sees this block in the
        // count, or the block is never queued.
        if (_shared->ending) return;
        ++_shared->blocks;
    }
    {
        std::lock_guard lock(_shared->listeners[listener].lock);
        // Set here and not in the block, so the order of the callers' requests decides. With a
        // start and then a stop before the block runs, the block finds wanted false and does
        // nothing.
        _shared->listeners[listener].wanted = true;
    }
    std::shared_ptr<Shared> shared = _shared;
    dispatch::globalQueue(listener == AudioControl ? dispatch::Qos::Default : dispatch::Qos::UserInitiated)
        .async([shared, listener] {
            shared->start(listener);
            std::lock_guard lock(shared->blocksLock);
            if (--shared->blocks == 0) shared->blocksDone.notify_all();
        });
}

// Returns without waiting for the loop to finish; isChanging stays true until the listener has
// wound down and the restart delay is over. When the listener is still setting up, only wanted
// changes, and start() looks at it before serving.
void AudioBridge::stopListening(Listener listener)
{
    ListenerState& l = _shared->listeners[listener];
    {
        std::lock_guard lock(l.lock);
        l.wanted = false;
        if (l.running) {
            l.running = false;
            l.changing = true;
        }
        // Nobody may connect to a listener that is going away.
        localsocket::remove(kParameters[listener].socketName);
        l.condition.notify_all();
    }
    // Comes after running is cleared, so the loop that wakes finds the flag already down.
    _shared->wake(listener);
}

void AudioBridge::writeAudioIn(std::span<const std::uint8_t> samples)
{
    {
        std::lock_guard lock(_shared->listeners[AudioIn].lock);
        if (!_shared->listeners[AudioIn].running) return;
    }
    std::lock_guard lock(_shared->videoInAudioLock);
    for (auto it = _shared->videoInAudioClients.begin(); it != _shared->videoInAudioClients.end();) {
        // Closed and erased under one hold of the lock. The system may give the number to a new
        // client at once, but the listener cannot enter that client in the map until the old entry
        // is gone.
        if (it->second.write(it->first, samples) == FrameAlignedWriter::Result::Failed) {
            ::close(it->first);
            it = _shared->videoInAudioClients.erase(it);
        } else {
            ++it;
        }
    }
}

void AudioBridge::Shared::start(Listener which)
{
    const ListenerParameters& p = kParameters[which];
    ListenerState& l = listeners[which];
    if (target->pluginsAreInstalled() == 0) return;
    {
        std::unique_lock lock(l.lock);
        // The lock order is the listener's lock, then blocksLock. Taking them the other way round
        // anywhere could deadlock with this wait.
        l.condition.wait(lock, [&] {
            std::lock_guard endLock(blocksLock);
            return !l.changing || ending;
        });
        {
            std::lock_guard endLock(blocksLock);
            if (ending) return;
        }
        // A stop came after this start.
        if (!l.wanted) return;
        // The target is asked with this listener's lock held, so its answer must not call
        // isListening or isChanging for AudioIn.
        if (which == AudioIn && target->videoInStoppedOrStopping()) {
            tlog("[GathryHubController startListeningAudioIn] Video in is stopped");
            l.condition.notify_all();
            return;
        }
        if (l.running) {
            tlog("[GathryHubController %s] Already started", p.startName);
            l.condition.notify_all();
            return;
        }
        // From here on changing keeps other starts waiting, so the socket can be opened without
        // holding the lock, and stops and queries are not held up.
        l.changing = true;
        l.condition.notify_all();
    }

    const int listener = localsocket::listen(p.socketName, 1);
    if (listener < 0) {
        tlog("[GathryHubController %s] Error listening socket", p.startName);
        std::lock_guard lock(l.lock);
        l.changing = false;
        l.condition.notify_all();
        return;
    }
    setSocketOptions(listener, p.bufferBytes, false);
    {
        std::lock_guard lock(videoInAudioLock);
        if (which == AudioIn) videoInAudioClients.clear();
    }
    std::uint64_t drained;
    // A stop while nothing was being served leaves its wake-up in the counter; without draining,
    // it would end the first poll for nothing. A stop that is drained here by mistake is not lost,
    // since wanted is checked next.
    while (::read(l.wakeFd, &drained, sizeof drained) > 0) {}
    bool serving;
    {
        std::lock_guard lock(l.lock);
        // A stop that came while setting up stands: the listener winds down at once.
        serving = l.wanted;
        if (serving) {
            l.running = true;
            l.changing = false;
        }
        l.condition.notify_all();
    }
    // A stop during setup may have removed the name before listen created it, so it is removed
    // again here.
    if (serving) serve(which, listener);
    else localsocket::remove(p.socketName);
    ::close(listener);
    endLoop(which);
}

// Runs until running is false, whether a stop or a failure cleared it. Each round rebuilds the
// poll list: the wake descriptor at 0, the listening socket at 1, clients from 2 on. A client
// accepted in one round is therefore first polled in the next.
void AudioBridge::Shared::serve(Listener which, int listener)
{
    const ListenerParameters& p = kParameters[which];
    ListenerState& l = listeners[which];
    std::vector<int> clients;  // audio out and audio control; audio in keeps its own under its lock
    std::map<int, AudioPacketReader> packets;
    std::map<int, VolumeLevelReader> levels;
    std::vector<pollfd> fds;

    auto drop = [&](int fd) {
        if (which == AudioIn) {
            std::lock_guard lock(videoInAudioLock);
            // Closing only after a successful erase matters: if writeAudioIn has closed the
            // descriptor already, its number may belong to something else by now.
            if (videoInAudioClients.erase(fd) == 0) return;  // the writer dropped it already
        } else {
            std::erase(clients, fd);
            // The readers go with the client, so a later client that gets the same descriptor
            // number does not continue a half-read message.
            packets.erase(fd);
            levels.erase(fd);
        }
        ::close(fd);
    };

    for (;;) {
        fds.clear();
        // If eventfd failed this is -1, which poll ignores; a stop then takes effect when the wait
        // runs out, for audio control after up to 10000 ms.
        fds.push_back({l.wakeFd, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        if (which == AudioIn) {
            std::lock_guard lock(videoInAudioLock);
            for (const auto& [fd, writer] : videoInAudioClients) fds.push_back({fd, POLLIN, 0});
        } else {
            for (int fd : clients) fds.push_back({fd, POLLIN, 0});
        }
        const int ready = ::poll(fds.data(), fds.size(), p.waitMs);
        bool failed = false;
        // An interrupted wait is no failure; it falls through to the check of running and polls
        // again.
        if (ready < 0 && errno != EINTR) {
            tlog("%s", p.waitError);
            failed = true;
        } else if (ready > 0) {
            if (fds[0].revents) {
                std::uint64_t count;
                while (::read(l.wakeFd, &count, sizeof count) > 0) {}
            }
            if (fds[1].revents & POLLIN) {
                // Takes every waiting client, until accept reports that none is left.
                for (;;) {
                    const int client = localsocket::accept(listener);
                    if (client < 0) {
                        if (errno != EAGAIN && errno != EWOULDBLOCK) {
                            tlog("%s", p.acceptError);
                            failed = true;
                        }
                        break;
                    }
                    setSocketOptions(client, p.bufferBytes, true);
                    if (which == AudioIn) {
                        std::lock_guard lock(videoInAudioLock);
                        videoInAudioClients.emplace(client, FrameAlignedWriter{});
                    } else {
                        clients.push_back(client);
                    }
                }
            }
            for (std::size_t i = 2; i < fds.size() && !failed; ++i) {
                if (!fds[i].revents) continue;
                if (which == AudioIn) {
                    // The writer may have dropped it meanwhile.
                    std::lock_guard lock(videoInAudioLock);
                    if (!videoInAudioClients.contains(fds[i].fd)) continue;
                }
                if (!readClient(which, fds[i].fd, packets, levels)) drop(fds[i].fd);
            }
        }
        std::lock_guard lock(l.lock);
        // A failure sets the same flags as a stop, so endLoop finds changing set either way. If a
        // stop came first there is nothing to do.
        if (failed && l.running) {
            l.running = false;
            l.changing = true;
            l.condition.notify_all();
        }
        if (!l.running) break;
    }
    // Closed under the lock, so writeAudioIn cannot be writing to one of these descriptors at that
    // moment.
    if (which == AudioIn) {
        std::lock_guard lock(videoInAudioLock);
        for (const auto& [fd, writer] : videoInAudioClients) ::close(fd);
        videoInAudioClients.clear();
    }
    for (int fd : clients) ::close(fd);
    localsocket::remove(p.socketName);
}

bool AudioBridge::Shared::readClient(Listener which, int fd, std::map<int, AudioPacketReader>& packets,
                                     std::map<int, VolumeLevelReader>& levels)
{
    if (which == AudioIn) {
        // Nothing is read here: a client that becomes readable has closed its end or speaks out of
        // turn. Only a wrong alarm keeps it.
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    std::uint8_t buffer[16384];
    // The buffer size is the upper bound: audio out reads up to 16384 bytes at a time, audio
    // control up to 8192.
    const std::size_t size = std::min(sizeof buffer, kParameters[which].readBytes);
    ssize_t n;
    do n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        tlog("%s", kReadError);
        return false;
    }
    if (n == 0) return false;  // the driver closed its end
    const std::span<const std::uint8_t> data(buffer, static_cast<std::size_t>(n));
    if (which == AudioOut) {
        // The reader is made at the client's first data and kept between reads. The payload may
        // point into the buffer above, so the target has to copy whatever it keeps. A false result
        // makes the caller drop the client.
        const bool ok = packets[fd].feed(
            data, [&](std::span<const std::uint8_t> payload) { target->audioOutSamples(payload); },
            [&](std::uint8_t level) { target->audioOutHeaderLevel(level); });
        if (!ok) tlog("%s", kInvalidHeader);
        return ok;
    }
    // The position in the message picks the level: the bytes 40, 70 give audioOutControlLevel(40)
    // and videoInControlLevel(70). A single byte sets only the first, and bytes after the second
    // are ignored.
    levels[fd].feed(data, [&](std::span<const std::uint8_t> message) {
        for (std::size_t i = 0; i < message.size(); ++i) {
            if (i == 0) target->audioOutControlLevel(message[i]);
            else if (i == 1) target->videoInControlLevel(message[i]);
        }
    });
    return true;
}

// Entered with changing set and running clear. Until changing is cleared here or by the timer, the
// next start sleeps in its wait, which is what enforces the restart delay.
void AudioBridge::Shared::endLoop(Listener which)
{
    bool bridgeEnding;
    {
        std::lock_guard endLock(blocksLock);
        bridgeEnding = ending;
    }
    if (bridgeEnding) {
        // Nobody starts again: no restart delay to wait for.
        std::lock_guard lock(listeners[which].lock);
        listeners[which].changing = false;
        listeners[which].condition.notify_all();
        return;
    }
    // The listener may serve again after the restart delay. The timer holds the flags, not the bridge.
    std::shared_ptr<Shared> self = shared_from_this();
    // The timer is not counted in blocks, so the end of the bridge does not wait for it; it
    // touches only the flags and never the target.
    dispatch::Timer::after(
        timeouts().audioListenerRestart,
        [self, which] {
            ListenerState& l = self->listeners[which];
            std::lock_guard lock(l.lock);
            l.running = false;
            l.changing = false;
            l.condition.notify_all();
        },
        dispatch::globalQueue());
}

}  // namespace tessura::media
