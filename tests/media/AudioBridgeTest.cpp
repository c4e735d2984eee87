// The audio bridge's listeners against clients of our own on their sockets: what reaches the
// streams, what a broken client costs, the socket files, the 2-second restart, stops that come
// early, descriptors above 1024 and clients of another user.

#include "media/AudioBridge.h"
#include "media/AudioBridgeFormat.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/localsocket/LocalSocket.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <mutex>

namespace tessura::media {
namespace {

using namespace audiobridge;
using Bytes = std::vector<std::uint8_t>;

class RecordingTarget : public AudioBridgeTarget {
public:
    int pluginsAreInstalled() override { return installed; }
    bool videoInStoppedOrStopping() override { return videoInStopped; }
    void audioOutSamples(std::span<const std::uint8_t> s) override
    {
        std::lock_guard l(lock);
        samples.insert(samples.end(), s.begin(), s.end());
    }
    void audioOutHeaderLevel(std::uint8_t level) override { record("header", level); }
    void audioOutControlLevel(std::uint8_t level) override { record("control1", level); }
    void videoInControlLevel(std::uint8_t level) override { record("control2", level); }

    void record(const char* what, std::uint8_t level)
    {
        std::lock_guard l(lock);
        levels.push_back(std::string(what) + "=" + std::to_string(level));
    }
    std::size_t sampleBytes()
    {
        std::lock_guard l(lock);
        return samples.size();
    }
    std::vector<std::string> levelsSoFar()
    {
        std::lock_guard l(lock);
        return levels;
    }

    std::atomic<int> installed{1};
    std::atomic<bool> videoInStopped{false};
    std::mutex lock;
    Bytes samples;
    std::vector<std::string> levels;
};

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool sendAll(int fd, const Bytes& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// True when the peer closed the connection within the time.
bool closedByPeer(int fd, int timeoutMs = 3000)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

class AudioBridgeListeners : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = timeouts();
        timeouts().audioListenerRestart = 0.3;
    }
    void TearDown() override
    {
        bridge.reset();
        timeouts() = saved;
    }
    bool serving(AudioBridge::Listener l)
    {
        return test::waitUntil([&] { return bridge->isListening(l); }, 3000);
    }
    int connectTo(AudioBridge::Listener l) { return localsocket::connect(AudioBridge::socketName(l)); }

    Timeouts saved;
    test::TempHome home;
    RecordingTarget target;
    std::unique_ptr<AudioBridge> bridge = std::make_unique<AudioBridge>(target);
};

TEST_F(AudioBridgeListeners, PacketsAndLevelsReachTheStreamsHoweverTheyAreCut)
{
    bridge->startListening(AudioBridge::AudioOut);
    bridge->startListening(AudioBridge::AudioControl);
    ASSERT_TRUE(serving(AudioBridge::AudioOut));
    ASSERT_TRUE(serving(AudioBridge::AudioControl));

    // The socket is private: 0600 in a 0700 folder.
    struct stat st {};
    ASSERT_EQ(::stat(localsocket::path("qvt.7777").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(home.runtimeDir().append("/tessura").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const int out = connectTo(AudioBridge::AudioOut);
    ASSERT_GE(out, 0);
    // 100 packets of 10 ms each, sent in pieces that cut headers and frames.
    Bytes stream;
    for (int i = 0; i < 100; ++i) {
        Bytes payload(441 * kFrameBytes, static_cast<std::uint8_t>(i));
        Bytes p = composeAudioPacket(payload, static_cast<std::uint8_t>(i < 50 ? 200 : 100));
        stream.insert(stream.end(), p.begin(), p.end());
    }
    for (std::size_t at = 0; at < stream.size(); at += 1001) {
        Bytes piece(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 1001));
        ASSERT_TRUE(sendAll(out, piece));
    }
    ASSERT_TRUE(test::waitUntil([&] { return target.sampleBytes() == 100 * 441 * kFrameBytes; }))
        << target.sampleBytes();
    {
        std::lock_guard l(target.lock);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(target.samples[i * 441 * kFrameBytes], i) << "packet " << i;
    }

    const int control = connectTo(AudioBridge::AudioControl);
    ASSERT_GE(control, 0);
    ASSERT_TRUE(sendAll(control, {2, 0}));
    ASSERT_TRUE(sendAll(control, {255, 1}));
    ASSERT_TRUE(sendAll(control, {77, 3, 1, 2, 3}));
    ASSERT_TRUE(test::waitUntil([&] { return target.levelsSoFar().size() >= 102 + 2; }));
    std::vector<std::string> levels = target.levelsSoFar();
    // Each header's level reaches the engine, which keeps only the changes.
    EXPECT_EQ(std::count(levels.begin(), levels.end(), "header=200"), 50);
    EXPECT_EQ(std::count(levels.begin(), levels.end(), "header=100"), 50);
    std::vector<std::string> controls;
    for (const std::string& l : levels)
        if (l.rfind("control", 0) == 0) controls.push_back(l);
    EXPECT_EQ(controls, (std::vector<std::string>{"control1=0", "control2=255", "control1=77", "control1=1",
                                                   "control2=2"}));
    ::close(out);
    ::close(control);
}

TEST_F(AudioBridgeListeners, ABrokenHeaderDropsOnlyThatClient)
{
    bridge->startListening(AudioBridge::AudioOut);
    ASSERT_TRUE(serving(AudioBridge::AudioOut));
    for (double count : {std::numeric_limits<double>::quiet_NaN(), -3.0, 1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(count);
        const int bad = connectTo(AudioBridge::AudioOut);
        ASSERT_GE(bad, 0);
        Bytes header(kAudioPacketMagic.begin(), kAudioPacketMagic.end());
        header.resize(16 + 24);
        std::memcpy(&header[8], &count, 8);
        ASSERT_TRUE(sendAll(bad, header));
        EXPECT_TRUE(closedByPeer(bad));
        ::close(bad);
    }
    // The listener serves on.
    const int good = connectTo(AudioBridge::AudioOut);
    ASSERT_GE(good, 0);
    ASSERT_TRUE(sendAll(good, composeAudioPacket(Bytes(80, 1), 255)));
    EXPECT_TRUE(test::waitUntil([&] { return target.sampleBytes() == 80; }));
    EXPECT_TRUE(bridge->isListening(AudioBridge::AudioOut));
    ::close(good);
}

TEST_F(AudioBridgeListeners, RoomSoundGoesToEveryClientInWholeFrames)
{
    bridge->startListening(AudioBridge::AudioIn);
    ASSERT_TRUE(serving(AudioBridge::AudioIn));
    const int a = connectTo(AudioBridge::AudioIn);
    const int b = connectTo(AudioBridge::AudioIn);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    Bytes sound(441 * kFrameBytes);
    for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<std::uint8_t>(i);
    // The listener takes the clients on its next pass.
    ASSERT_TRUE(test::waitUntil([&] {
        bridge->writeAudioIn(sound);
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        return ::poll(p, 2, 0) == 2 && p[0].revents && p[1].revents;
    }));
    for (int fd : {a, b}) {
        Bytes got(sound.size());
        ASSERT_EQ(::recv(fd, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
        EXPECT_EQ(got, sound);
        ::close(fd);
    }
}

TEST_F(AudioBridgeListeners, AudioInWaitsForVideoIn)
{
    target.videoInStopped = true;
    bridge->startListening(AudioBridge::AudioIn);
    // The start runs on the pool, which serves nothing else here: once it is idle, the start has
    // decided.
    ASSERT_TRUE(test::waitUntil([] { return dispatch::globalQueueBusyCount() == 0; }, 10000));
    EXPECT_FALSE(bridge->isListening(AudioBridge::AudioIn));
    EXPECT_FALSE(exists(localsocket::path("qvt.7776")));
}

TEST_F(AudioBridgeListeners, NothingListensWhileTheDriversAreNotInstalled)
{
    target.installed = 0;
    for (auto l : {AudioBridge::AudioOut, AudioBridge::AudioIn, AudioBridge::AudioControl}) bridge->startListening(l);
    ASSERT_TRUE(test::waitUntil([] { return dispatch::globalQueueBusyCount() == 0; }, 10000)) << "the starts have run";
    for (auto l : {AudioBridge::AudioOut, AudioBridge::AudioIn, AudioBridge::AudioControl}) {
        EXPECT_FALSE(bridge->isListening(l));
        EXPECT_FALSE(exists(localsocket::path(AudioBridge::socketName(l))));
    }
}

TEST_F(AudioBridgeListeners, AStopLeavesNoSocketAndAStartServesAgainAfterTheDelay)
{
    bridge->startListening(AudioBridge::AudioControl);
    ASSERT_TRUE(serving(AudioBridge::AudioControl));
    const int client = connectTo(AudioBridge::AudioControl);
    ASSERT_GE(client, 0);

    bridge->stopListening(AudioBridge::AudioControl);
    EXPECT_FALSE(exists(localsocket::path("qvt.7778")));
    // The control listener waits 10 s between passes; a stop does not sit that out.
    EXPECT_TRUE(closedByPeer(client, 2000));
    ::close(client);
    bridge->stopListening(AudioBridge::AudioControl);
    EXPECT_FALSE(exists(localsocket::path("qvt.7778")));

    // At once again: serving comes back once the ended loop's delay has passed.
    bridge->startListening(AudioBridge::AudioControl);
    ASSERT_TRUE(serving(AudioBridge::AudioControl));
    EXPECT_TRUE(exists(localsocket::path("qvt.7778")));
}

TEST_F(AudioBridgeListeners, AStopDuringTheStartIsNotLost)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        bridge->startListening(AudioBridge::AudioOut);
        if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
        bridge->stopListening(AudioBridge::AudioOut);
        // Whatever the start had reached, it ends without serving on.
        ASSERT_TRUE(test::waitUntil([&] {
            return !bridge->isListening(AudioBridge::AudioOut) && !bridge->isChanging(AudioBridge::AudioOut);
        })) << "still serving after its stop";
        // A start still waiting for its turn on the pool has had it once the pool is idle.
        ASSERT_TRUE(test::waitUntil([] { return dispatch::globalQueueBusyCount() == 0; }, 10000));
        EXPECT_FALSE(bridge->isListening(AudioBridge::AudioOut));
        EXPECT_FALSE(exists(localsocket::path("qvt.7777")));
    }
}

TEST_F(AudioBridgeListeners, ClientsAboveDescriptor1024AreServed)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200) GTEST_SKIP() << "the descriptor limit is " << limit.rlim_max;
    const rlimit raised{std::max<rlim_t>(limit.rlim_cur, 1200), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> fillers;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd < 1030; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
        fillers.push_back(fd);

    bridge->startListening(AudioBridge::AudioOut);
    ASSERT_TRUE(serving(AudioBridge::AudioOut));
    const int client = connectTo(AudioBridge::AudioOut);
    ASSERT_GE(client, 1024);
    ASSERT_TRUE(sendAll(client, composeAudioPacket(Bytes(800, 3), 255)));
    EXPECT_TRUE(test::waitUntil([&] { return target.sampleBytes() == 800; }));
    ::close(client);
    bridge.reset();
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A process of another user that reaches the socket (here: one whose file access is still ours)
// is turned away by the peer check, and nothing it sends arrives.
TEST_F(AudioBridgeListeners, ClientsOfAnotherUserAreRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    bridge->startListening(AudioBridge::AudioOut);
    ASSERT_TRUE(serving(AudioBridge::AudioOut));
    const std::string path = localsocket::path("qvt.7777");
    const Bytes packet = composeAudioPacket(Bytes(80, 9), 255);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Credentials of user 65534 for the peer check, file access of root for the path.
        if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) ::_exit(2);
        ::setfsuid(0);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        (void)!::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        char byte;
        // Refused: the listener closes the connection (a reset, as what was sent is never read).
        ::_exit(::poll(&p, 1, 3000) == 1 && ::recv(fd, &byte, 1, 0) <= 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A client of ours sends after it: once its sound has arrived, the listener has long been done
    // with the refused one, and only this sound is there.
    EXPECT_TRUE(bridge->isListening(AudioBridge::AudioOut));
    const int own = connectTo(AudioBridge::AudioOut);
    ASSERT_GE(own, 0);
    ASSERT_TRUE(sendAll(own, composeAudioPacket(Bytes(800, 3), 255)));
    ASSERT_TRUE(test::waitUntil([&] { return target.sampleBytes() >= 800; }, 10000));
    EXPECT_EQ(target.sampleBytes(), 800u);
    ::close(own);
}

}  // namespace
}  // namespace tessura::media
