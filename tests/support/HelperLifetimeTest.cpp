// The helpers a test program starts end with it, however it dies, and none of them keeps the
// program's output open: ctest reads that output until its end, so a helper holding it would
// keep a failing test from ending until ctest's own time-out.
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/types.h>

using tessura::test::ChildProcess;
using tessura::test::ScopedEnv;

namespace {

// Stand-ins for the hub and the update server that say they are ready and then live on: they
// neither read their input to its end nor heed SIGTERM, SIGHUP or a broken pipe, so only being
// told to follow the program ends them.
const char* const kStubborn =
    "import signal, sys, time\n"
    "for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGPIPE):\n"
    "    signal.signal(s, signal.SIG_IGN)\n"
    "print(sys.argv[1], flush=True)\n"
    "while True:\n"
    "    time.sleep(1)\n";

void writeStandIn(const std::string& path, const std::string& readyLine)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "import sys\nsys.argv[1:] = ['" << readyLine << "']\n" << kStubborn;
}

// Gone, or ended and waiting for its new parent to take its status.
bool gone(const std::string& pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close + 1, 3, " Z ") == 0 || text.compare(close + 1, 3, " X ") == 0;
}

std::string commandOf(const std::string& pid)
{
    std::ifstream file("/proc/" + pid + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

}  // namespace

TEST(HelperLifetime, HelpersEndWithTheTestProgramAndFreeItsOutput)
{
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const std::string root = source.path().toStdString();
    writeStandIn(root + "/tests/hubsim/hubsim.py", R"({\"event\": \"ready\"})");
    writeStandIn(root + "/tests/support/update_server.py", R"({\"https_port\": 1, \"http_port\": 2})");
    ScopedEnv standIns("TESSURA_SOURCE_DIR", root);

    const struct {
        const char* end;
        int signal;
    } cases[] = {{"segv", SIGSEGV}, {"wait", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        ScopedEnv end("HELPER_PROBE_END", c.end);
        ChildProcess probe;
        ASSERT_TRUE(probe.start(tessura::test::binaryDir() + "/tests/support/helper_lifetime_probe",
                                {"--gtest_filter=HelperLifetimeProbe.StartsHelpersThenDies"}))
            << probe.error();
        std::vector<std::string> helpers;
        std::optional<std::string> line;
        while ((line = probe.readLine(60000)) && *line != "ready")
            if (line->rfind("helper ", 0) == 0) helpers.push_back(line->substr(7));
        ASSERT_TRUE(line) << "the probe did not start its helpers: " << probe.takeOutput() << probe.errorOutput();
        std::string names;
        for (const std::string& pid : helpers) names += commandOf(pid) + " ";
        // The hub, the program's own bus, the desktop's X server, bus and tray, the update server.
        EXPECT_EQ(helpers.size(), 6u) << names;

        if (c.signal == SIGKILL) ::kill(probe.pid(), SIGKILL);
        ASSERT_TRUE(probe.waitForExit(30000));
        EXPECT_EQ(probe.exitSignal(), c.signal);
        EXPECT_TRUE(probe.waitForEndOfOutput(20000)) << "a helper still holds the dead program's output";
        tessura::test::waitUntil(
            [&] { return std::all_of(helpers.begin(), helpers.end(), [](const std::string& pid) { return gone(pid); }); },
            20000);
        for (const std::string& pid : helpers) {
            if (gone(pid)) continue;
            ADD_FAILURE() << commandOf(pid) << " " << pid << " outlived the program";
            // What outlived the probe is this test's to end.
            ::kill(std::stoi(pid), SIGKILL);
        }
    }
}
