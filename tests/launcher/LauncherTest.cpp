// The driver launcher: which copies of the driver application it starts, and the real program
// doing so on this machine: with folders of the test's own, and with its default search from the
// build tree, where it must find the build tree's driver.
#include "launcher/DriverLauncher.h"
#include "platform/process/Processes.h"
#include "tests/support/HelperLifetime.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tessura;
namespace fs = std::filesystem;

TEST(DriverLauncher, StartsEveryCopyInsideAnApplicationsFolderUnlessTheDriverRuns)
{
    struct Case {
        const char* name;
        bool running;
        std::vector<std::string> folders;
        std::vector<std::string> copies;
        std::vector<std::string> launched;
    } cases[] = {
        {"already running", true, {"/usr/bin"}, {"/usr/bin/tessura-audio-driver"}, {}},
        {"one copy", false, {"/usr/bin"}, {"/usr/bin/tessura-audio-driver"}, {"/usr/bin/tessura-audio-driver"}},
        {"two copies, in the order given", false, {"/usr/local/bin", "/usr/bin"},
         {"/usr/bin/tessura-audio-driver", "/usr/local/bin/tessura-audio-driver"},
         {"/usr/bin/tessura-audio-driver", "/usr/local/bin/tessura-audio-driver"}},
        {"outside every folder", false, {"/usr/bin"}, {"/home/u/Downloads/tessura-audio-driver"}, {}},
        {"a folder whose name merely begins the same", false, {"/opt/tessura"},
         {"/opt/tessura-old/tessura-audio-driver"}, {"/opt/tessura-old/tessura-audio-driver"}},
        {"a copy inside two folders starts once", false, {"/opt", "/opt/tessura"},
         {"/opt/tessura/tessura-audio-driver"}, {"/opt/tessura/tessura-audio-driver"}},
        {"none registered", false, {"/usr/bin"}, {}, {}},
        {"no folders", false, {}, {"/usr/bin/tessura-audio-driver"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> started;
        launcher::LauncherEnvironment environment;
        environment.driverRuns = [&] { return c.running; };
        environment.applicationFolders = c.folders;
        environment.registeredCopies = c.copies;
        environment.launch = [&](const std::string& path) { started.push_back(path); };
        EXPECT_EQ(launcher::applicationWillFinishLaunching(environment), c.launched);
        EXPECT_EQ(started, c.launched);
    }
}

namespace {

// The real launcher with folders of the test's own and a driver program of a name no other
// program on this machine has, in a session of the test's own (its own runtime folder), so
// drivers and launchers run by other tests never count as ours.
struct LauncherProgram : ::testing::Test {
    QTemporaryDir temp;
    std::unique_ptr<test::ScopedEnv> session;
    std::string name = "tessura-audio-driver-test-" + std::to_string(::getpid());
    std::string inside, outside, record;
    std::vector<pid_t> children;

    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        fs::create_directories(temp.path().toStdString() + "/runtime");
        session = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", temp.path().toStdString() + "/runtime");
        inside = temp.path().toStdString() + "/apps";
        outside = temp.path().toStdString() + "/downloads";
        record = temp.path().toStdString() + "/started";
        fs::create_directories(inside);
        fs::create_directories(outside);
    }
    void TearDown() override
    {
        for (pid_t pid : watchers()) ::kill(pid, SIGKILL);
        for (pid_t pid : processes::runningProgramsNamed(name)) ::kill(pid, SIGKILL);
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::string launcherProgram() const { return test::binaryDir() + "/launcher/tessura-driver-launcher"; }
    // The launcher, and the watchers it leaves with the drivers it started.
    std::vector<pid_t> watchers() const { return processes::runningProgramsAt(launcherProgram()); }

    // A stand-in driver: records the path it was started as.
    void addCopy(const std::string& folder)
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << "#!/bin/sh\necho \"$0\" >> '" << record << "'\n";
        ::chmod(path.c_str(), 0755);
    }

    std::vector<std::string> started()
    {
        std::ifstream in(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    int runLauncher()
    {
        QProcess launcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESSURA_AUDIO_DRIVER_NAME", QString::fromStdString(name));
        env.insert("TESSURA_APPLICATIONS_DIRS", QString::fromStdString(inside));
        env.insert("TESSURA_DRIVER_SEARCH_PATH", QString::fromStdString(outside + ":" + inside + ":" + inside + "/../apps"));
        launcher.setProcessEnvironment(env);
        // What the launcher and its watcher say shows with the test's output.
        launcher.setProcessChannelMode(QProcess::ForwardedChannels);
        test::followTestProgram(launcher);
        launcher.start(QString::fromStdString(launcherProgram()), {});
        if (!launcher.waitForFinished(10000)) return -1;
        return launcher.exitCode();
    }
};

}  // namespace

TEST_F(LauncherProgram, StartsTheCopyInItsFolderOnceAndIgnoresTheOneOutside)
{
    addCopy(inside);
    addCopy(outside);
    ASSERT_EQ(runLauncher(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !started().empty(); }));
    // The stand-in ends at once, and its watcher with it: no start can come after that.
    ASSERT_TRUE(test::waitUntil([&] { return watchers().empty(); }, 20000));
    EXPECT_EQ(started(), std::vector<std::string>{inside + "/" + name});
}

TEST_F(LauncherProgram, StartsNothingWhileTheDriverRunsOrWhenThereIsNone)
{
    ASSERT_EQ(runLauncher(), 0);

    // A running driver: a program file of that name (sleep under its name).
    const std::string running = outside + "/" + name;
    fs::copy_file("/bin/sleep", running);
    ::chmod(running.c_str(), 0755);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(running.c_str(), running.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    children.push_back(pid);
    addCopy(inside);
    ASSERT_TRUE(test::waitUntil([&] { return !processes::runningProgramsNamed(name).empty(); }, 10000))
        << "the running driver never ran under its name";
    ASSERT_EQ(runLauncher(), 0);
    // A start would leave a watcher behind until the stand-in ended (at once): once none is left,
    // any start has been made.
    ASSERT_TRUE(test::waitUntil([&] { return watchers().empty(); }, 20000));
    EXPECT_TRUE(started().empty());
}

// The driver is started again when it fails, and only then; the watcher goes when it has nothing
// more to do.
TEST_F(LauncherProgram, AFailedDriverIsStartedAgainUnlessItEndedOnPurposeOrAnotherRuns)
{
    // What the stand-in does at its first, second, ... start (the last for every later one).
    struct Case {
        const char* name;
        std::vector<std::string> runs;
        size_t starts;
    } cases[] = {
        {"fails, then ends cleanly", {"exit 3", "exit 0"}, 2},
        {"fails twice, then runs until ended", {"exit 1", "exit 1", "exit 0"}, 3},
        {"ends cleanly", {"exit 0"}, 1},
        {"ended by a signal", {"kill -KILL $$"}, 1},
        {"another copy runs by the time it would start again", {"'" + outside + "/" + name + "' 30 & exit 1"}, 1},
        {"keeps failing at once: given up", {"exit 1"}, 5},
    };
    fs::copy_file("/bin/sleep", outside + "/" + name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record);
        std::ostringstream script;
        script << "#!/bin/sh\necho \"$0\" >> '" << record << "'\ncase $(wc -l < '" << record << "') in\n";
        for (size_t i = 0; i + 1 < c.runs.size(); ++i) script << "  " << i + 1 << ") " << c.runs[i] << ";;\n";
        script << "  *) " << c.runs.back() << ";;\nesac\n";
        const std::string copy = inside + "/" + name;
        std::ofstream(copy) << script.str();
        ::chmod(copy.c_str(), 0755);

        ASSERT_EQ(runLauncher(), 0);
        EXPECT_TRUE(test::waitUntil([&] { return started().size() >= c.starts && watchers().empty(); }, 20000))
            << started().size() << " starts so far";
        EXPECT_EQ(started().size(), c.starts);
        for (pid_t pid : processes::runningProgramsNamed(name)) ::kill(pid, SIGKILL);
    }
}

// No folders of the test's own: the launcher of the build tree finds the build tree's driver, which
// gives a sound server of the test's own its speaker and microphone.
TEST(LauncherDefaultSearch, TheBuildTreesLauncherStartsTheBuildTreesDriver)
{
    test::PipeWireDaemons& daemons = test::PipeWireDaemons::start(true);
    ASSERT_TRUE(daemons.isRunning() && daemons.hasPulse()) << "the sound server did not start:\n" << daemons.logTail();
    auto listed = [](const char* kind, const std::string& device) {
        std::string out;
        return test::runTool({"pactl", "list", "short", kind}, &out) && out.find("\t" + device + "\t") != std::string::npos;
    };
    ASSERT_FALSE(listed("sinks", "tessura"));

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TESSURA_AUDIO_DRIVER_NAME", "TESSURA_APPLICATIONS_DIRS", "TESSURA_DRIVER_SEARCH_PATH"})
        env.remove(name);
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    test::followTestProgram(launcher);
    launcher.start(QString::fromStdString(test::binaryDir() + "/launcher/tessura-driver-launcher"), {});
    ASSERT_TRUE(launcher.waitForFinished(10000));
    EXPECT_EQ(launcher.exitCode(), 0);

    EXPECT_TRUE(test::waitUntil([&] { return listed("sinks", "tessura") && listed("sources", "tessura_microphone"); }, 15000))
        << "the launcher started no driver";
    const std::vector<pid_t> drivers = processes::runningProgramsNamed("tessura-audio-driver");
    ASSERT_EQ(drivers.size(), 1u);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(drivers[0]) + "/exe", ec),
              fs::canonical(test::binaryDir() + "/audiodriver/tessura-audio-driver"));

    // Its watcher first, then the driver, which takes its devices with it.
    processes::terminate(processes::runningProgramsAt(test::binaryDir() + "/launcher/tessura-driver-launcher"));
    EXPECT_TRUE(processes::terminate(drivers, 10.0));
    EXPECT_FALSE(listed("sinks", "tessura"));
}
