#include "platform/localsocket/LocalSocket.h"
#include "platform/paths/Paths.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

using namespace tessura;

namespace {
struct Fd {
    int fd;
    ~Fd() { if (fd >= 0) ::close(fd); }
};
}  // namespace

// Bytes go both ways between our own ends; the socket file is ours alone and goes with remove().
TEST(LocalSocket, ConnectsOurOwnEndsThroughAPrivateSocketFile)
{
    test::TempHome home;
    Fd listener{localsocket::listen("bridge.test")};
    ASSERT_GE(listener.fd, 0);
    struct stat st {};
    ASSERT_EQ(::lstat(localsocket::path("bridge.test").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(paths::runtimeDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    errno = 0;
    EXPECT_EQ(localsocket::accept(listener.fd), -1);
    EXPECT_EQ(errno, EAGAIN);

    Fd client{localsocket::connect("bridge.test")};
    ASSERT_GE(client.fd, 0);
    Fd server{localsocket::accept(listener.fd)};
    ASSERT_GE(server.fd, 0);
    EXPECT_TRUE(localsocket::peerIsOwnUser(server.fd));
    ASSERT_EQ(::write(client.fd, "abc", 3), 3);
    char buffer[4] = {};
    for (int i = 0; i < 100 && ::read(server.fd, buffer, 3) != 3; ++i) ::usleep(10000);
    EXPECT_STREQ(buffer, "abc");

    localsocket::remove("bridge.test");
    EXPECT_NE(::lstat(localsocket::path("bridge.test").c_str(), &st), 0);
    EXPECT_EQ(localsocket::connect("bridge.test"), -1);
}

// The socket file is made private without touching the umask, which every thread of the process
// shares: a thread making files meanwhile gets the modes it asked for.
TEST(LocalSocket, ListeningLeavesTheProcesssUmaskAlone)
{
    test::TempHome home;
    const mode_t previous = ::umask(022);
    const auto umaskNow = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Umask:", 0) == 0) return std::stoul(line.substr(6), nullptr, 8);
        return 0ul;
    };
    std::atomic<bool> listening{true};
    std::atomic<unsigned long> seen{022};
    std::thread watcher([&] {
        while (listening) {
            const unsigned long mask = umaskNow();
            if (mask != 022) seen = mask;
        }
    });
    bool allListened = true;
    for (int i = 0; i < 3000 && allListened; ++i) {
        Fd listener{localsocket::listen("umask.test")};
        allListened = listener.fd >= 0;
    }
    listening = false;
    watcher.join();
    ::umask(previous);
    EXPECT_TRUE(allListened);
    EXPECT_EQ(seen.load(), 022ul) << "another thread saw the umask " << std::oct << seen.load();
    struct stat st {};
    ASSERT_EQ(::lstat(localsocket::path("umask.test").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A socket left by a run that died is replaced; anything else of that name, a folder open to
// others, or a name that leaves the folder is refused.
TEST(LocalSocket, RefusesWhatItCannotTrust)
{
    test::TempHome home;
    {
        Fd stale{localsocket::listen("stale")};
        ASSERT_GE(stale.fd, 0);
    }
    Fd again{localsocket::listen("stale")};
    EXPECT_GE(again.fd, 0);

    std::ofstream(localsocket::path("plain")) << "not a socket";
    EXPECT_EQ(localsocket::listen("plain"), -1);
    EXPECT_EQ(localsocket::listen("../escape"), -1);
    EXPECT_EQ(localsocket::listen(""), -1);

    ASSERT_EQ(::chmod(paths::runtimeDir().c_str(), 0755), 0);
    EXPECT_EQ(localsocket::listen("open"), -1);
}
