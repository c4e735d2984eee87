// The administrator helper, run unprivileged against a temporary system root: what it writes, what
// it asks modprobe for, and that a failing step fails the whole command.
#include "platform/privileged/PrivilegedRunner.h"
#include "platform/process/Processes.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tessura;
namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CameraSetupTest : ::testing::Test {
    QTemporaryDir temp;
    std::string root, modprobeLog;
    std::unique_ptr<test::ScopedEnv> rootEnv;

    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        root = temp.path().toStdString() + "/root";
        modprobeLog = temp.path().toStdString() + "/modprobe.log";
        setModprobe(0);
        rootEnv = std::make_unique<test::ScopedEnv>("TESSURA_SYSTEM_ROOT", root);
    }

    // A stand-in modprobe that records its arguments and answers `status`.
    void setModprobe(int status)
    {
        fs::create_directories(root + "/usr/sbin");
        const std::string modprobe = root + "/usr/sbin/modprobe";
        std::ofstream(modprobe) << "#!/bin/sh\necho \"$*\" >> '" << modprobeLog << "'\nexit " << status << "\n";
        ::chmod(modprobe.c_str(), 0755);
    }

    static std::string helper() { return test::binaryDir() + "/platform/privileged/tessura-camera-setup"; }
    std::string options() const { return root + "/etc/modprobe.d/tessura-v4l2loopback.conf"; }
    std::string bootList() const { return root + "/etc/modules-load.d/tessura-v4l2loopback.conf"; }
};

}  // namespace

TEST_F(CameraSetupTest, InstallConfiguresAndLoadsTheModuleUninstallTakesItAway)
{
    ASSERT_TRUE(UnprivilegedRunner().run(helper(), {"install"}));
    EXPECT_NE(readFile(options()).find("options v4l2loopback devices=1 exclusive_caps=1 card_label=Tessura\n"),
              std::string::npos);
    EXPECT_NE(readFile(bootList()).find("\nv4l2loopback\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(options().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(readFile(modprobeLog), "v4l2loopback\n");

    // Loaded now: removal unloads it.
    fs::create_directories(root + "/sys/module/v4l2loopback");
    ASSERT_TRUE(UnprivilegedRunner().run(helper(), {"uninstall"}));
    EXPECT_FALSE(fs::exists(options()));
    EXPECT_FALSE(fs::exists(bootList()));
    EXPECT_EQ(readFile(modprobeLog), "v4l2loopback\n-r v4l2loopback\n");

    // Installing over a loaded module leaves it loaded as it is; removing twice is no failure.
    ASSERT_TRUE(UnprivilegedRunner().run(helper(), {"install"}));
    fs::remove_all(root + "/sys");
    ASSERT_TRUE(UnprivilegedRunner().run(helper(), {"uninstall"}));
    ASSERT_TRUE(UnprivilegedRunner().run(helper(), {"uninstall"}));
    EXPECT_EQ(readFile(modprobeLog), "v4l2loopback\n-r v4l2loopback\n");
}

TEST_F(CameraSetupTest, AFailingStepFailsTheCommandButTheOthersStillRun)
{
    setModprobe(1);
    EXPECT_FALSE(UnprivilegedRunner().run(helper(), {"install"}));
    EXPECT_TRUE(fs::exists(options()));
    EXPECT_TRUE(fs::exists(bootList()));

    fs::create_directories(root + "/sys/module/v4l2loopback");
    EXPECT_FALSE(UnprivilegedRunner().run(helper(), {"uninstall"}));
    EXPECT_FALSE(fs::exists(options()));

    // A configuration folder that cannot be made.
    setModprobe(0);
    fs::remove_all(root + "/etc");
    std::ofstream(root + "/etc") << "a file";
    fs::remove_all(root + "/sys");
    EXPECT_FALSE(UnprivilegedRunner().run(helper(), {"install"}));
    EXPECT_EQ(readFile(modprobeLog), "v4l2loopback\n-r v4l2loopback\nv4l2loopback\n");
}

TEST_F(CameraSetupTest, OnlyTheTwoCommandsAreTaken)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"remove"}, {"install", "uninstall"}, {"install; rm -rf /"}, {"--help"}}) {
        EXPECT_EQ(runProgram(helper(), arguments), 2) << (arguments.empty() ? "" : arguments[0]);
    }
    EXPECT_FALSE(fs::exists(root + "/etc"));
    EXPECT_FALSE(fs::exists(modprobeLog));
    // Programs are started by absolute path only: no PATH look-up.
    EXPECT_EQ(runProgram("tessura-camera-setup", {"install"}), -1);
}

// The running copies of a program, told by the program file they run; only those of our session
// (our XDG_RUNTIME_DIR) count: a copy started for another runtime folder serves another client.
TEST(Processes, RunningCopiesOfOurSessionAreFoundByTheirProgramFileAndEnded)
{
    QTemporaryDir temp;
    const std::string copy = temp.path().toStdString() + "/tessura-processes-probe";
    fs::copy_file("/bin/sleep", copy);
    ::chmod(copy.c_str(), 0755);

    auto start = [&](const char* runtimeDir) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (runtimeDir) ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
            ::execl(copy.c_str(), copy.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    test::ScopedEnv session("XDG_RUNTIME_DIR", temp.path().toStdString() + "/ours");
    const pid_t pid = start(nullptr);
    const pid_t other = start("/run/user/another");
    ASSERT_GE(pid, 0);
    ASSERT_GE(other, 0);
    {
        test::ScopedEnv theirs("XDG_RUNTIME_DIR", std::string("/run/user/another"));
        ASSERT_TRUE(test::waitUntil([&] { return processes::runningProgramsAt(copy) == std::vector<pid_t>{other}; }));
    }
    ASSERT_TRUE(test::waitUntil([&] { return processes::runningProgramsAt(copy) == std::vector<pid_t>{pid}; }));
    EXPECT_EQ(processes::runningProgramsNamed("tessura-processes-probe"), std::vector<pid_t>{pid});

    // Our own child: it stays a zombie until we wait, which counts as ended.
    EXPECT_TRUE(processes::terminate({pid}));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(processes::runningProgramsAt(copy).empty());
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);

    // One that does not end when asked is killed once its time is up, and the log says so.
    const pid_t stubborn = ::fork();
    ASSERT_GE(stubborn, 0);
    if (stubborn == 0) {
        ::signal(SIGTERM, SIG_IGN);
        ::execl(copy.c_str(), copy.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(test::waitUntil([&] { return processes::runningProgramsAt(copy) == std::vector<pid_t>{stubborn}; }));
    test::StderrCapture log(temp.path().toStdString() + "/stderr");
    EXPECT_TRUE(processes::terminate({stubborn}, 0.2));
    EXPECT_NE(log.text().find("[Processes terminate] " + std::to_string(stubborn) + " did not end within 0.2 s: killed"),
              std::string::npos);
    ASSERT_EQ(::waitpid(stubborn, &status, 0), stubborn);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}
