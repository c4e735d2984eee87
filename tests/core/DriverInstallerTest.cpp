// The virtual devices' installation: the install state from the versions, what install and
// uninstall leave behind, and that a failing step makes the whole operation fail.
#include "core/DriverInstaller.h"
#include "platform/privileged/PrivilegedRunner.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <sstream>

using namespace tessura;
namespace fs = std::filesystem;

namespace {

// Runs DriverInstaller and PkexecRunner against a temporary folder tree that takes the place of
// the program folder, the autostart folder and the system root. The fixture's installer() fills an
// environment whose callbacks and runner note each launch, termination and privileged call in the
// fixture, so a test first arranges files and answers, then builds an installer, and finally
// compares its answers with the notes and the files on disk. The last tests put a real
// PkexecRunner in place of the recording one and give it a small shell script as pkexec.
struct RecordingRunner : PrivilegedRunner {
    std::vector<std::vector<std::string>> calls;
    // The answer each run gives; false plays a prompt that was refused.
    bool result = true;
    bool run(const std::string& helper, const std::vector<std::string>& arguments) override
    {
        // The helper goes first, so one recorded call compares as a whole command line, such as
        // helper, "install".
        std::vector<std::string> call{helper};
        call.insert(call.end(), arguments.begin(), arguments.end());
        calls.push_back(call);
        return result;
    }
};

// Missing parent folders are made on the way and an existing file is overwritten. The mode is set
// by chmod afterwards, so the umask cannot take bits such as 0757's write bit for others away.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // mode changes.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// comparison and not as an exception.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The Exec value as a desktop reads it: string escapes first, then the quoting of arguments.
std::vector<std::string> execArguments(const std::string& entry)
{
    std::string exec;
    std::istringstream lines(entry);
    // The loop does not stop at the first match: with several Exec lines the last one counts,
    // whatever group it stands in.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        // A doubled percent sign stands for one, so 100%% becomes 100%. A single percent sign is
        // kept as it is, since field codes are not expanded here.
        if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            value += '%';
            ++i;
            continue;
        }
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            const char next = exec[++i];
            // A backslash before any other character yields that character. Four backslashes in
            // the file therefore leave two after this pass, and the quoting pass below turns those
            // two into one.
            value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            value += exec[i];
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    // any tells an argument that has begun from no argument at all: "" in quotes gives one empty
    // argument, while a second space in a row gives none.
    bool quoted = false, any = false;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            // Only inside quotes does a backslash protect the next character, so \" stays part of
            // the argument; outside quotes it is an ordinary character.
            if (c == '\\' && i + 1 < value.size()) current += value[++i];
            else if (c == '"') quoted = false;
            else current += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any) arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // No space follows the last argument, so it is added here.
    if (any) arguments.push_back(current);
    return arguments;
}

// GoogleTest builds a new fixture for each test, so the records start empty and the temporary
// folder is fresh. The callbacks in env capture this fixture and must not be called after it is
// gone.
struct DriverInstallerTest : ::testing::Test {
    QTemporaryDir temp;
    std::string programs, versions, autostart, root;
    RecordingRunner runner;
    // The version the running camera reports, or nullopt when none runs. The callback reads it at
    // each call, so a change also reaches an installer that is already built.
    std::optional<std::string> cameraRuns;
    std::vector<std::string> launched, terminated;
    // Full program paths, compared exactly with what launch is given.
    std::set<std::string> failingLaunches;
    DriverInstallerEnvironment env;

    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        setFolder(temp.path().toStdString() + "/bin");
        // Only the path is set: the folder does not exist yet, and installing has to make it.
        autostart = temp.path().toStdString() + "/config/autostart";
        root = temp.path().toStdString() + "/root";
        fs::create_directories(root);
    }

    // Fills the folder with the three programs and carried versions of 3.2.0. Call it before
    // installer(), which takes the paths over into env.
    void setFolder(const std::string& folder)
    {
        programs = folder;
        versions = folder + "/versions";
        for (const char* program : {"tessura-camera", "tessura-driver-launcher", "tessura-audio-driver"})
            writeFile(programs + "/" + program, "#!/bin/sh\n", 0755);
        setCarried("3.2.0", "3.2.0");
    }

    // Both files are removed first, so nullopt means no version file at all and not one left by an
    // earlier case. The text ends in a newline, yet the tests expect the bare version back.
    void setCarried(const std::optional<std::string>& camera, const std::optional<std::string>& audio)
    {
        fs::create_directories(versions);
        fs::remove(versions + "/tessura-camera.version");
        fs::remove(versions + "/tessura-audio-driver.version");
        if (camera) writeFile(versions + "/tessura-camera.version", *camera + "\n");
        if (audio) writeFile(versions + "/tessura-audio-driver.version", *audio + "\n");
    }

    // Each call sets these fields of env afresh, the runner included. A test that wants another
    // runner or helper must change env after this call and build a DriverInstaller from it.
    DriverInstaller installer()
    {
        env.cameraProgram = programs + "/tessura-camera";
        env.launcherProgram = programs + "/tessura-driver-launcher";
        env.audioDriverProgram = programs + "/tessura-audio-driver";
        env.versionsFolder = versions;
        env.autostartFolder = autostart;
        env.systemRoot = root;
        env.privilegedHelper = "/usr/libexec/tessura/tessura-camera-setup";
        env.privilegedRunner = &runner;
        env.runningCameraVersion = [this] { return cameraRuns; };
        env.launch = [this](const std::string& program) {
            // Noted before the answer is chosen, so a failing launch is recorded too. The file
            // itself is not looked at: a missing program still counts as launched.
            launched.push_back(program);
            return failingLaunches.count(program) == 0;
        };
        env.terminate = [this](const std::string& program) {
            terminated.push_back(program);
            return true;
        };
        return DriverInstaller(env);
    }

    std::string launcherEntry() const { return autostart + "/com.varnesk.tessura.macos.app.driverLauncher.desktop"; }
    std::string cameraEntry() const { return autostart + "/com.varnesk.tessura.macos.app.camera.desktop"; }
    // Writes the launcher's entry alone; its version is what the tests read as the installed audio
    // driver's. The camera's entry stays absent.
    void installAudioEntry(const std::string& version)
    {
        writeFile(launcherEntry(), DriverInstaller::entryText("Tessura Audio", programs + "/tessura-driver-launcher", version));
    }
    void makeLoopbackAvailable() { fs::create_directories(root + "/sys/module/v4l2loopback"); }
};

}  // namespace

TEST(VersionComparison, DigitRunsCompareAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        // Compared for equality, so the result must be exactly -1, 0 or 1. For 2.10 against 2.9
        // the first runs are equal and then 10 beats 9, giving 1; leading zeros do not count, and
        // a version that ends earlier is the older one, as 3.2 is before 3.2.0.
        int expected;
    } cases[] = {
        {"2.10", "2.9", 1},   {"2.9", "2.10", -1},  {"3.2.0", "3.2.0", 0}, {"3.2.1", "3.2.0", 1},
        {"3.2", "3.2.0", -1}, {"10.0", "9.99", 1},  {"2.010", "2.10", 0},  {"2.3.0.0", "2.3.0.1", -1},
        {"1.0b", "1.0a", 1},  {"", "0", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST_F(DriverInstallerTest, StateFollowsInstalledAndCarriedVersions)
{
    struct Case {
        const char* name;
        std::optional<std::string> cameraRunning;
        std::optional<std::string> audioEntry;
        std::optional<std::string> carriedCamera;
        std::optional<std::string> carriedAudio;
        // 0 is not installed, 1 installed with nothing newer carried, 2 a newer version carried.
        // Each side takes the higher of its two versions: in "carried audio newer", 3.2.0 and
        // 3.1.9 give 3.2.0 installed, 3.2.0 and 3.2.1 give 3.2.1 carried, hence 2.
        int state;
        std::optional<std::string> installed;
        std::optional<std::string> bundled;
    } cases[] = {
        {"nothing installed", std::nullopt, std::nullopt, "3.2.0", "3.2.0", 0, std::nullopt, "3.2.0"},
        {"both current", "3.2.0", "3.1.9", "3.2.0", "3.2.0", 1, "3.2.0", "3.2.0"},
        {"carried audio newer", "3.2.0", "3.1.9", "3.2.0", "3.2.1", 2, "3.2.0", "3.2.1"},
        {"only the audio driver installed", std::nullopt, "3.1.9", "3.1.9", "3.1.9", 1, "3.1.9", "3.1.9"},
        {"2.10 is newer than 2.9", std::nullopt, "2.9", "2.10", "2.9", 2, "2.9", "2.10"},
        {"2.9 is older than 2.10", std::nullopt, "2.10", "2.9", "2.9", 1, "2.10", "2.9"},
        {"audio newer than the running camera", "3.0", "3.1", "3.1", "3.1", 1, "3.1", "3.1"},
        {"camera running, no audio entry", "3.2.0", std::nullopt, "3.2.0", "3.2.0", 1, "3.2.0", "3.2.0"},
        {"nothing carried", std::nullopt, "3.2.0", std::nullopt, std::nullopt, 1, "3.2.0", std::nullopt},
        {"only the camera version carried", std::nullopt, "3.2.0", "3.3", std::nullopt, 2, "3.2.0", "3.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cameraRuns = c.cameraRunning;
        // Without this, a case with no audio entry would find the entry of the case before it.
        fs::remove(launcherEntry());
        if (c.audioEntry) installAudioEntry(*c.audioEntry);
        setCarried(c.carriedCamera, c.carriedAudio);
        DriverInstaller drivers = installer();
        EXPECT_EQ(drivers.pluginsAreInstalled(), c.state);
        EXPECT_EQ(drivers.installedDriversVersion(), c.installed);
        EXPECT_EQ(drivers.bundledDriversVersion(), c.bundled);
    }
}

TEST_F(DriverInstallerTest, AnEntryTheUserHidOrWithoutVersionIsNotAnInstallation)
{
    // The version is valid here, so only Hidden=true can make the answer 0.
    writeFile(launcherEntry(), "[Desktop Entry]\nType=Application\nExec=/x\nX-Tessura-Version=3.2.0\nHidden=true\n");
    EXPECT_EQ(installer().pluginsAreInstalled(), 0);
    // The version stands in another group than [Desktop Entry] and must not be picked up from
    // there.
    writeFile(launcherEntry(), "[Desktop Entry]\nType=Application\nExec=/x\n[Other]\nX-Tessura-Version=3.2.0\n");
    EXPECT_EQ(installer().pluginsAreInstalled(), 0);
}

TEST_F(DriverInstallerTest, InstallWritesBothEntriesRestartsTheProgramsAndUninstallTakesThemAway)
{
    DriverInstaller drivers = installer();
    ASSERT_TRUE(drivers.installDrivers());

    EXPECT_EQ(execArguments(readFile(cameraEntry())), std::vector<std::string>{programs + "/tessura-camera"});
    EXPECT_EQ(execArguments(readFile(launcherEntry())), std::vector<std::string>{programs + "/tessura-driver-launcher"});
    EXPECT_EQ(DriverInstaller::entryVersion(cameraEntry()), "3.2.0");
    EXPECT_EQ(drivers.installedAudioDriverVersion(), "3.2.0");
    // Running copies end first, so what starts is the carried version; the launcher's watcher before
    // the driver, so it does not start the driver again.
    const std::vector<std::string> ended{programs + "/tessura-camera", programs + "/tessura-driver-launcher",
                                         programs + "/tessura-audio-driver"};
    EXPECT_EQ(terminated, ended);
    EXPECT_EQ(launched, (std::vector<std::string>{programs + "/tessura-camera", programs + "/tessura-driver-launcher"}));
    // No v4l2loopback on this system: no administrator prompt.
    EXPECT_TRUE(runner.calls.empty());
    // cameraRuns is still nullopt, so this answer comes from what the installation wrote and not
    // from a running camera.
    EXPECT_EQ(drivers.pluginsAreInstalled(), 1);

    // Cleared so that the comparison below sees only what the removal ended.
    terminated.clear();
    ASSERT_TRUE(drivers.uninstallDrivers());
    EXPECT_FALSE(fs::exists(cameraEntry()));
    EXPECT_FALSE(fs::exists(launcherEntry()));
    EXPECT_EQ(terminated, ended);
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_EQ(drivers.pluginsAreInstalled(), 0);
    // Removing what is not there is no failure.
    EXPECT_TRUE(drivers.uninstallDrivers());
}

TEST_F(DriverInstallerTest, TheCameraDeviceIsSetUpThroughTheHelperOnlyWhereTheModuleExists)
{
    makeLoopbackAvailable();
    DriverInstaller drivers = installer();
    ASSERT_TRUE(drivers.installDrivers());
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0], (std::vector<std::string>{env.privilegedHelper, "install"}));

    // The helper's configuration is what uninstall looks for before it asks for the password.
    ASSERT_TRUE(drivers.uninstallDrivers());
    // The recording runner writes no configuration, so this removal finds none and the count stays
    // at the one call from the installation.
    EXPECT_EQ(runner.calls.size(), 1u);
    writeFile(root + "/etc/modprobe.d/tessura-v4l2loopback.conf", "options v4l2loopback\n");
    ASSERT_TRUE(drivers.uninstallDrivers());
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[1], (std::vector<std::string>{env.privilegedHelper, "uninstall"}));

    // A module known to the package manager or to the kernel's module list counts too.
    fs::remove_all(root + "/sys");
    // The configuration file written above is still there: it alone does not make the module
    // available.
    EXPECT_FALSE(installer().loopbackAvailable());
    writeFile(root + "/var/lib/dpkg/info/v4l2loopback-dkms.list", "/usr/src\n");
    EXPECT_TRUE(installer().loopbackAvailable());
}

// Every step runs, and the answer is YES only when all of them succeeded: an earlier failure is
// not hidden by later steps that went well.
TEST_F(DriverInstallerTest, AnyFailingStepMakesTheInstallationFailWhileTheOtherStepsStillRun)
{
    struct Case {
        const char* name;
        // Runs on the rebuilt tree and before installer(), so each case has exactly one thing
        // broken.
        std::function<void(DriverInstallerTest&)> breakIt;
    } cases[] = {
        {"the password prompt refused", [](DriverInstallerTest& t) {
             // The runner is asked only where the module exists; without it a refusal would go
             // unnoticed.
             t.makeLoopbackAvailable();
             t.runner.result = false;
         }},
        {"the camera host missing", [](DriverInstallerTest& t) { fs::remove(t.programs + "/tessura-camera"); }},
        {"the audio driver missing", [](DriverInstallerTest& t) { fs::remove(t.programs + "/tessura-audio-driver"); }},
        {"no carried camera version", [](DriverInstallerTest& t) { t.setCarried(std::nullopt, "3.2.0"); }},
        {"the camera host does not start", [](DriverInstallerTest& t) { t.failingLaunches.insert(t.programs + "/tessura-camera"); }},
        {"the launcher does not start",
         [](DriverInstallerTest& t) { t.failingLaunches.insert(t.programs + "/tessura-driver-launcher"); }},
        {"the autostart folder cannot be made", [](DriverInstallerTest& t) {
             fs::create_directories(fs::path(t.autostart).parent_path());
             // A regular file at this path keeps a folder of that name from being made.
             writeFile(t.autostart, "a file where the folder belongs");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This takes the programs, the entries and the system root of the previous case away
        // together; the next lines build up what an installation needs.
        fs::remove_all(temp.path().toStdString());
        fs::create_directories(root);
        setFolder(programs);
        // A new runner also answers true again after the refused prompt.
        runner = RecordingRunner();
        launched.clear();
        failingLaunches.clear();
        c.breakIt(*this);
        DriverInstaller drivers = installer();
        EXPECT_FALSE(drivers.installDrivers());
        // The steps after the failing one ran all the same.
        EXPECT_EQ(launched.size(), 2u);
    }
}

TEST_F(DriverInstallerTest, ARefusedPromptFailsTheRemovalToo)
{
    makeLoopbackAvailable();
    // The removal asks for the password only when this file exists, so the refusal needs it to
    // have any effect.
    writeFile(root + "/etc/modprobe.d/tessura-v4l2loopback.conf", "options v4l2loopback\n");
    installAudioEntry("3.2.0");
    runner.result = false;
    DriverInstaller drivers = installer();
    EXPECT_FALSE(drivers.uninstallDrivers());
    // What needs no password is gone all the same.
    EXPECT_FALSE(fs::exists(launcherEntry()));
}

// Nothing is ever a shell string: a path with quotes, a dollar, a backslash and a percent sign
// reaches the desktop's autostart and the password prompt as exactly that path.
TEST_F(DriverInstallerTest, APathWithQuotesStaysOnePath)
{
    // The characters that the entry's quoting, a shell or the percent codes would each treat
    // specially, all in one folder name.
    const std::string odd = temp.path().toStdString() + "/it's \"here\" $HOME `x` \\ 100%";
    setFolder(odd);
    makeLoopbackAvailable();

    // A stand-in pkexec records the arguments it was given, one per line.
    const std::string record = temp.path().toStdString() + "/pkexec.args";
    const std::string pkexec = temp.path().toStdString() + "/pkexec";
    // The record's path stands in single quotes inside the script, so it lies in the plain
    // temporary folder and not under the odd one, whose apostrophe would end the quotes.
    writeFile(pkexec, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + "'\n", 0755);
    PkexecRunner prompt(pkexec);
    DriverInstaller drivers = installer();
    // installer() has just set the recording runner, so the replacement comes after it and the
    // installer is built again from the changed env.
    env.privilegedRunner = &prompt;
    env.privilegedHelper = odd + "/tessura-camera-setup";
    drivers = DriverInstaller(env);
    // Only a helper that nobody but root can replace goes to the prompt: the test's own files are
    // root's only when the test runs as root.
    const bool asRoot = ::geteuid() == 0;
    writeFile(env.privilegedHelper, "#!/bin/sh\n", 0755);

    // Without root the helper is refused and the installation reports failure, yet the entries and
    // launches checked below must still be there.
    EXPECT_EQ(drivers.installDrivers(), asRoot);
    EXPECT_EQ(execArguments(readFile(cameraEntry())), std::vector<std::string>{odd + "/tessura-camera"});
    EXPECT_EQ(execArguments(readFile(launcherEntry())), std::vector<std::string>{odd + "/tessura-driver-launcher"});
    // One line for each argument: a path split at a space would show as extra lines.
    if (asRoot) EXPECT_EQ(readFile(record), odd + "/tessura-camera-setup\ninstall\n");
    EXPECT_EQ(launched, (std::vector<std::string>{odd + "/tessura-camera", odd + "/tessura-driver-launcher"}));
}

// pkexec's own answers when nobody authorised the command.
TEST_F(DriverInstallerTest, TheDismissedOrRefusedPromptIsAFailure)
{
    // 126 and 127 are pkexec's own codes; 1 is an exit status a helper that ran and failed could
    // hand on, and it is a failure as well.
    for (int status : {126, 127, 1}) {
        SCOPED_TRACE(status);
        const std::string pkexec = temp.path().toStdString() + "/pkexec";
        writeFile(pkexec, "#!/bin/sh\nexit " + std::to_string(status) + "\n", 0755);
        // A helper that passes the ownership check, so it is pkexec's answer that decides.
        EXPECT_FALSE(PkexecRunner(pkexec).run("/bin/true", {"install"}));
    }
    // A pkexec that cannot be started must count as a failure too.
    EXPECT_FALSE(PkexecRunner(temp.path().toStdString() + "/no-such-pkexec").run("/bin/true", {"install"}));
}

// pkexec runs the helper as root once the user typed the password: a helper that the user's own
// programs could have replaced is refused, with a line in the log, and pkexec never runs.
TEST_F(DriverInstallerTest, AHelperThatAnyoneButRootCouldReplaceIsNeverRunAsTheAdministrator)
{
    const std::string base = temp.path().toStdString();
    const std::string record = base + "/pkexec.args";
    const std::string pkexec = base + "/pkexec";
    // The record file exists only if this script ran, which is how the test knows whether pkexec
    // was reached.
    writeFile(pkexec, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\n", 0755);
    // Files of the test are root's when it runs as root; "someone else" is then nobody.
    const uid_t someoneElse = ::geteuid() == 0 ? 65534 : ::geteuid();
    const std::string userFolder = base + "/user-prefix";
    fs::create_directories(userFolder);
    ::chown(userFolder.c_str(), someoneElse, someoneElse);
    // Changing the owner to 0 works only as root. Otherwise the file stays the tester's own, and
    // the cases meant to be root's are refused for their owner as well.
    auto helperFile = [&](const std::string& path, mode_t mode, uid_t owner) {
        writeFile(path, "#!/bin/sh\n", mode);
        ::chown(path.c_str(), owner, owner);
        return path;
    };
    // The target, /bin/true, is accepted when named directly, so a refusal of the link must come
    // from the link's own place.
    auto link = [&](const std::string& path, const std::string& target) {
        fs::create_symlink(target, path);
        return path;
    };

    struct Case {
        const char* name;
        std::string helper;
        // Expected of three things at once: the result of run, the presence of the record and,
        // reversed, the refusal in the log.
        bool runs;
    } cases[] = {
        {"root's, in root's folders", "/bin/true", true},
        {"someone else's", helperFile(base + "/helper-owned", 0755, someoneElse), false},
        {"writable by anyone", helperFile(base + "/helper-open", 0757, 0), false},
        {"root's, in a folder of someone else", helperFile(userFolder + "/helper", 0755, 0), false},
        {"a link that someone else may change to root's program", link(userFolder + "/helper-link", "/bin/true"), false},
        {"missing", base + "/no-such-helper", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case does run the script, and its record would make the later refusals look
        // like runs.
        fs::remove(record);
        test::StderrCapture log(base + "/stderr");
        EXPECT_EQ(PkexecRunner(pkexec).run(c.helper, {"install"}), c.runs);
        const std::string logged = log.text();
        EXPECT_EQ(fs::exists(record), c.runs);
        // Checked both ways: a refusal must name the helper in the log, and a helper that ran must
        // leave no such line.
        EXPECT_EQ(logged.find("[PrivilegedRunner run] refused to run " + c.helper) != std::string::npos, !c.runs) << logged;
    }
}
