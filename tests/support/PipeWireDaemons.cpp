#include "tests/support/PipeWireDaemons.h"

#include "tests/support/HelperLifetime.h"

#include <QProcess>
#include <QStringList>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessura::test {

namespace {

// What endChildren needs when the program ends, made once and never destroyed. A function-local
// static first made after std::atexit(endChildren) would be destroyed before endChildren runs,
// which would then signal whatever numbers the freed memory held (processes of other tests, the
// ctest wrapper of another test) and leave the daemons to their parent-death signal.
std::vector<pid_t>& children()
{
    static auto* pids = new std::vector<pid_t>;
    return *pids;
}

std::string& rootFolder()
{
    static auto* root = new std::string;
    return *root;
}

void stopChildren()
{
    // Newest first: the pulse server and the session manager before the server itself. A daemon
    // that does not end within 3 s of being asked is killed: the test program must end.
    for (auto it = children().rbegin(); it != children().rend(); ++it) {
        const pid_t child = *it;
        ::kill(child, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            const pid_t waited = ::waitpid(child, nullptr, WNOHANG);
            // Gone, or no longer ours to wait for (reaped elsewhere): its number may already name
            // another process, which must not be killed.
            if (waited == child || (waited < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    children().clear();
}

void endChildren()
{
    stopChildren();
    std::error_code ignored;
    if (!rootFolder().empty()) std::filesystem::remove_all(rootFolder(), ignored);
}

pid_t spawn(const char* program, const std::string& logPath)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // SIGTERM, not SIGKILL: a daemon told to end removes its socket and lock.
        followParent(parent, SIGTERM);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execlp(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0) children().push_back(pid);
    return pid;
}

bool waitFor(const std::function<bool()>& ready, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

PipeWireDaemons& PipeWireDaemons::start(bool withPulse)
{
    static PipeWireDaemons daemons;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!daemons._running) daemons.startDaemons();
    if (withPulse && daemons._running && !daemons._pulse) daemons.startPulse();
    return daemons;
}

void PipeWireDaemons::startDaemons()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessura-pw-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return;
    _root = buffer.data();
    rootFolder() = _root;
    _runtimeDir = _root + "/run";
    const std::string state = _root + "/state";
    ::mkdir(_runtimeDir.c_str(), 0700);
    ::mkdir(state.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", _runtimeDir.c_str(), 1);
    ::setenv("PIPEWIRE_RUNTIME_DIR", _runtimeDir.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::setenv("PIPEWIRE_LOG_SYSTEMD", "false", 1);
    ::setenv("DISABLE_RTKIT", "1", 1);
    static bool registered = false;
    if (!registered) {
        std::atexit(endChildren);
        registered = true;
    }
    spawnDaemons();
}

void PipeWireDaemons::spawnDaemons()
{
    if (spawn("pipewire", _root + "/pipewire.log") <= 0) return;
    if (!waitFor([&] { return exists(_runtimeDir + "/pipewire-0"); }, 10)) return;
    if (spawn("wireplumber", _root + "/wireplumber.log") <= 0) return;
    // wireplumber is ready once it has made the default metadata.
    _running = waitFor([&] { return pwCli("ls Metadata").find("\"default\"") != std::string::npos; }, 15);
}

bool PipeWireDaemons::restart()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (_root.empty()) return false;
    const bool pulse = _pulse;
    stopChildren();
    _running = _pulse = false;
    // What a daemon that had to be killed left behind would pass for the new one's socket.
    for (const char* file : {"/pipewire-0", "/pipewire-0.lock", "/pulse/native"}) ::unlink((_runtimeDir + file).c_str());
    spawnDaemons();
    if (pulse && _running) startPulse();
    return _running && _pulse == pulse;
}

void PipeWireDaemons::startPulse()
{
    if (spawn("pipewire-pulse", _root + "/pipewire-pulse.log") <= 0) return;
    const std::string socket = _runtimeDir + "/pulse/native";
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    _pulse = waitFor([&] { return exists(socket); }, 10);
}

std::string PipeWireDaemons::pwCli(const std::string& arguments) const
{
    const std::string command = "PIPEWIRE_RUNTIME_DIR='" + _runtimeDir + "' pw-cli " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
    ::pclose(pipe);
    return output;
}

std::string PipeWireDaemons::logTail(std::size_t lines) const
{
    if (_root.empty()) return "no folder could be made for the daemons\n";
    std::string text;
    for (const char* daemon : {"pipewire", "wireplumber", "pipewire-pulse"}) {
        std::ifstream log(_root + "/" + daemon + ".log");
        if (!log) continue;
        std::deque<std::string> last;
        for (std::string line; std::getline(log, line);) {
            last.push_back(line);
            if (last.size() > lines) last.pop_front();
        }
        text += std::string("-- ") + daemon + ".log" + (last.empty() ? " (empty)" : "") + "\n";
        for (const std::string& line : last) text += line + "\n";
    }
    return text.empty() ? "no daemon started (none left a log)\n" : text;
}

bool runTool(const std::vector<std::string>& argv, std::string* output)
{
    QProcess process;
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    process.start(QString::fromStdString(argv[0]), args);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output) *output = process.readAllStandardOutput().toStdString();
    return true;
}

}  // namespace tessura::test
