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
#include <sstream>
#include <string>
#include <utility>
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

// A helper as the probe named it: its number, and when it started, which tells it from a later
// process given the same number.
struct Helper {
    std::string pid;
    std::string started;
};

// The state and the start time of a process (fields 3 and 22 of /proc/<pid>/stat); empty when
// there is no such process.
std::pair<std::string, std::string> stateOf(const std::string& pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return {};
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::string state, field;
    fields >> state;
    for (int i = 4; i <= 22 && fields >> field; ++i) {}
    return {state, field};
}

// Gone, or ended and waiting for its new parent to take its status.
bool gone(const Helper& helper)
{
    const auto [state, started] = stateOf(helper.pid);
    return state.empty() || state == "Z" || state == "X" || started != helper.started;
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
        std::vector<Helper> helpers;
        std::optional<std::string> line;
        while ((line = probe.readLine(60000)) && *line != "ready")
            if (line->rfind("helper ", 0) == 0) {
                const std::string pid = line->substr(7);
                helpers.push_back({pid, stateOf(pid).second});
            }
        ASSERT_TRUE(line) << "the probe did not start its helpers: " << probe.takeOutput() << probe.errorOutput();
        std::string names;
        for (const Helper& helper : helpers) names += commandOf(helper.pid) + " ";
        // The hub, the program's own bus, the desktop's X server, bus and tray, the update server.
        EXPECT_EQ(helpers.size(), 7u) << names;

        if (c.signal == SIGKILL) ::kill(probe.pid(), SIGKILL);
        ASSERT_TRUE(probe.waitForExit(30000));
        EXPECT_EQ(probe.exitSignal(), c.signal);
        EXPECT_TRUE(probe.waitForEndOfOutput(20000)) << "a helper still holds the dead program's output";
        tessura::test::waitUntil(
            [&] { return std::all_of(helpers.begin(), helpers.end(), [](const Helper& helper) { return gone(helper); }); },
            20000);
        for (const Helper& helper : helpers) {
            if (gone(helper)) continue;
            ADD_FAILURE() << commandOf(helper.pid) << " " << helper.pid << " outlived the program";
            // What outlived the probe is this test's to end.
            ::kill(std::stoi(helper.pid), SIGKILL);
        }
    }
}
