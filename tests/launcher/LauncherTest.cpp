// The driver launcher: which copies of the driver application it starts, and the real program
// doing so on this machine.
#include "launcher/DriverLauncher.h"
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
// program on this machine has, so drivers run by other tests never count as ours.
struct LauncherProgram : ::testing::Test {
    QTemporaryDir temp;
    std::string name = "tessura-audio-driver-test-" + std::to_string(::getpid());
    std::string inside, outside, record;
    std::vector<pid_t> children;

    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        inside = temp.path().toStdString() + "/apps";
        outside = temp.path().toStdString() + "/downloads";
        record = temp.path().toStdString() + "/started";
        fs::create_directories(inside);
        fs::create_directories(outside);
    }
    void TearDown() override
    {
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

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
        launcher.start(QString::fromStdString(test::binaryDir() + "/launcher/tessura-driver-launcher"), {});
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
    // The stand-in ends at once; a moment for a second, wrong start to show.
    test::waitUntil([] { return false; }, 300);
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
    test::waitUntil([] { return false; }, 200);
    ASSERT_EQ(runLauncher(), 0);
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(started().empty());
}
