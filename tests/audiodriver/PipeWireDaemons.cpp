/*
 * Builds a private sound server by starting child processes in a fixed order, checking that
 * pipewire's socket is there before going on and that pipewire-pulse answers at the end. The
 * environment of the test program itself is pointed at a fresh folder before the first process
 * starts, so the daemons and later tools inherit it. The destructor ends the children in reverse
 * order and then deletes the folder.
 */
#include "tests/audiodriver/PipeWireDaemons.h"

#include <QProcess>
#include <QDir>
#include <QTemporaryDir>

#include <functional>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tessura::test {

namespace {

// Checks every 50 ms and once more after the last sleep. Only the sleeps count toward the limit,
// so a slow check makes the wait longer than timeoutMs.
bool waitFor(const std::function<bool()>& ready, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

}  // namespace

PipeWireDaemons& PipeWireDaemons::start(bool withPulse)
{
    static PipeWireDaemons daemons;
    if (withPulse && daemons._ready && !daemons._pulse) daemons._ready = daemons.startPulse();
    return daemons;
}

PipeWireDaemons::PipeWireDaemons()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tessura-pipewire-XXXXXX";
    if (!::mkdtemp(pattern)) {
        _failure = "no temporary folder";
        return;
    }
    _home = pattern;
    _runtimeDir = _home + "/run";
    ::mkdir(_runtimeDir.c_str(), 0700);
    ::mkdir((_home + "/state").c_str(), 0700);
    // The daemons and every tool the test runs afterwards find each other here.
    ::setenv("XDG_RUNTIME_DIR", _runtimeDir.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (_home + "/state").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PIPEWIRE_REMOTE");

    if (spawn("pipewire") < 0) return;
    if (!waitFor([&] { return ::access((_runtimeDir + "/pipewire-0").c_str(), F_OK) == 0; }, 10000)) {
        _failure = "pipewire did not come up";
        return;
    }
    if (spawn("wireplumber") < 0) return;
    _ready = true;
    if (_ready) _ready = startPulse();
}

bool PipeWireDaemons::startPulse()
{
    if (spawn("pipewire-pulse") < 0) return false;
    if (!waitFor([&] { return runTool({"pactl", "info"}); }, 10000)) {
        _failure = "pipewire-pulse did not come up";
        return false;
    }
    // wireplumber makes the default devices a moment later; streams need it to be linked.
    waitFor([&] {
        // The result of this wait is not looked at: the server counts as up even when no sink
        // appears in time.
        std::string sinks;
        return runTool({"pactl", "list", "short", "sinks"}, &sinks) && !sinks.empty();
    }, 5000);
    _pulse = true;
    return true;
}

pid_t PipeWireDaemons::spawn(const char* program)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = _home + "/" + program + ".log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the opening of descriptor 1, so that errors land in the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(program), nullptr};
    // posix_spawnp returns the error number itself, and environ carries the variables the
    // constructor has just set.
    const int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        _failure = std::string(program) + " could not be started";
        return -1;
    }
    _children.push_back(pid);
    return pid;
}

PipeWireDaemons::~PipeWireDaemons()
{
    // Newest first: the pulse server and the session manager before the server itself.
    // A daemon that does not end within 3 s of being asked is killed: the test program must end.
    for (auto it = _children.rbegin(); it != _children.rend(); ++it) {
        ::kill(*it, SIGTERM);
        const pid_t child = *it;
        // waitpid gives 0 while the child still runs; once it returns the pid, the child is reaped
        // as well.
        if (!waitFor([child] { return ::waitpid(child, nullptr, WNOHANG) == child; }, 3000)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    // An empty path means the current folder to QDir, so the check keeps a failed mkdtemp from
    // deleting that.
    if (!_home.empty()) QDir(QString::fromStdString(_home)).removeRecursively();
}

bool runTool(const std::vector<std::string>& argv, std::string* output)
{
    QProcess process;
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    process.start(QString::fromStdString(argv[0]), args);
    // This also fails when the program could not be started; output is then left untouched.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output) *output = process.readAllStandardOutput().toStdString();
    return true;
}

}  // namespace tessura::test
