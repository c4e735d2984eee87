// A test program that starts one helper of each kind the support code starts (the simulated hub,
// its own session bus, a test desktop with a tray and a window manager, the update server), names them on its output,
// and then dies as $HELPER_PROBE_END says: "segv" by SIGSEGV, "wait" by whatever signal the
// helper-lifetime test sends it. That test looks at what is left behind.
#include "tests/support/HubSim.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/UpdateServer.h"
#include "tests/support/VideoLinkPeers.h"

#include <gtest/gtest.h>

#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// This process's children, whichever of its threads started them.
std::vector<std::string> children()
{
    std::vector<std::string> pids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream file(tasks.filePath(task + "/children").toStdString());
        for (std::string pid; file >> pid;) pids.push_back(pid);
    }
    return pids;
}

}  // namespace

TEST(HelperLifetimeProbe, StartsHelpersThenDies)
{
    const char* end = std::getenv("HELPER_PROBE_END");
    ASSERT_TRUE(end);
    tessura::test::HubSim hub("127.0.0.250");
    ASSERT_TRUE(hub.start()) << hub.lastError();
    tessura::test::OwnSessionBus bus;
    bus.SetUp();
    tessura::test::TestDesktop desktop({.tray = true, .windowManager = tessura::test::WindowManager::Openbox});
    ASSERT_TRUE(desktop.start()) << desktop.lastError();
    tessura::test::UpdateServer updates("127.0.0.251");
    ASSERT_TRUE(updates.start()) << updates.lastError();

    for (const std::string& pid : children()) std::printf("helper %s\n", pid.c_str());
    std::puts("ready");
    std::fflush(stdout);
    if (std::string(end) == "segv") {
        // No core file in the build tree.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    for (;;) ::pause();
}
