/*
 * Runs one helper program per object and talks to it over three pipes. start() spawns the program
 * through the follower command and makes the parent's pipe ends non-blocking; drain() then moves
 * output into the two buffers, called by the notifiers when an event loop runs and by the reading
 * and waiting methods when none does. Those that wait repeat short rounds of draining, testing,
 * checking the time left and polling. reap() collects the exit status once, and the methods about
 * the child's end rely on it. A descriptor of -1 means closed, and a positive `_pid` means start()
 * has succeeded.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/HelperLifetime.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessura::test {

namespace {

// Setting the descriptor to -1 makes a second call harmless. Otherwise it could close an unrelated
// file that has since been given the same number.
void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Appends what `fd` holds now; closes it (and returns false) once it has ended.
bool readAvailable(int& fd, std::string& into)
{
    if (fd < 0) return false;
    char chunk[65536];
    // Reads until the pipe is empty, which works only because start() made the descriptor
    // non-blocking; a blocking one would hang here after the last byte.
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // Reached at end of file, where read returns 0, and on any error not handled above. Both
        // count as the end of the output.
        closeFd(fd);
        return false;
    }
}

// Where `program` is, as execvp would find it: the follower that runs it can only say it failed
// once it has started, and the caller of start() wants to know at once.
std::optional<std::string> findProgram(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? std::optional<std::string>(program) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t begin = 0;;) {
        const std::size_t end = folders.find(':', begin);
        std::string folder = folders.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty entry in PATH means the current directory: "/a::/b" is searched as "/a", "."
        // and "/b".
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // Tested only after the candidate was tried, because the last folder has no colon behind
        // it.
        if (end == std::string::npos) return std::nullopt;
        begin = end + 1;
    }
}

// Never below 0, so callers can compare with 0 to see that time is up: 1000 ms allowed and 1200
// gone gives 0, not -200. A negative value passed to poll would wait without limit.
int remaining(const QElapsedTimer& timer, int timeoutMs)
{
    return std::max(0, timeoutMs - static_cast<int>(timer.elapsed()));
}

}  // namespace

ChildProcess::~ChildProcess()
{
    // A child that has ended but was not collected yet also comes through here, so that it does
    // not stay behind as a zombie.
    if (_pid > 0 && !_reaped) kill();
    closePipes();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments)
{
    // `_pid` keeps its value after the child has ended, so an object cannot be used for a second
    // child. After a failed start it is -1 and another try is allowed.
    if (_pid > 0) {
        _error = "already started";
        return false;
    }
    const std::optional<std::string> found = findProgram(program);
    if (!found) {
        _error = "could not start " + program + ": " + std::strerror(ENOENT);
        return false;
    }
    // A write to a child that has gone must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);

    // Index 0 is the reading end and 1 the writing end. Close-on-exec keeps these out of other
    // children started meanwhile; one holding a copy of a writing end would delay the end of input
    // or output.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        _error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        _error = std::string("pipe: ") + std::strerror(errno);
        ::close(in[0]), ::close(in[1]);
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        _error = std::string("pipe: ") + std::strerror(errno);
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 0, 1 and 2 leaves the copies open across the exec; the originals close with it.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with the default signal dispositions and an empty mask, whatever the test set.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // An ignored signal stays ignored across an exec, so without this the child would inherit the
    // SIGPIPE setting made above.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The child ends with this program, however this program ends (HelperLifetime.h).
    const std::vector<std::string> command = followingCommand(*found, arguments);
    // The array holds pointers into `command`, and `envp` likewise into `environment`. Both must
    // stay alive and unchanged until posix_spawn returns, and both arrays must end with a null
    // pointer.
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = helperEnvironment();
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The error comes back as the return value, not in errno. Success only says that the follower
    // was started, which is why the program itself was looked up beforehand.
    const int rc = ::posix_spawn(&_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    // The parent has closed the child's ends by now, whether the spawn worked or not. If it kept
    // the writing ends of output and error, its own reads would never see end of file.
    if (rc != 0) {
        _error = "could not start " + program + ": " + std::strerror(rc);
        _pid = -1;
        ::close(in[1]), ::close(out[0]), ::close(err[0]);
        return false;
    }
    _in = in[1], _out = out[0], _err = err[0];
    _reaped = false;
    // readAvailable() and write() rely on this to return instead of blocking. It affects only the
    // parent's ends; the child's ends of the pipes stay blocking.
    for (int fd : {_in, _out, _err}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    _outNotifier = std::make_unique<QSocketNotifier>(_out, QSocketNotifier::Read);
    _errNotifier = std::make_unique<QSocketNotifier>(_err, QSocketNotifier::Read);
    // The notifier is also the context object, so the connection, and with it the captured `this`,
    // goes away when closePipes() destroys the notifier.
    for (QSocketNotifier* notifier : {_outNotifier.get(), _errNotifier.get()})
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { drain(); });
    return true;
}

bool ChildProcess::drain()
{
    // A notifier must not fire on a descriptor once it is closed.
    const bool outOpen = readAvailable(_out, _outBuffer);
    if (!outOpen && _outNotifier) _outNotifier->setEnabled(false);
    // Error output is read even when standard output has ended, since a child may close one and go
    // on using the other.
    const bool errOpen = readAvailable(_err, _errBuffer);
    if (!errOpen && _errNotifier) _errNotifier->setEnabled(false);
    return outOpen || errOpen;
}

void ChildProcess::waitForOutput(int timeoutMs)
{
    // poll reports a hang-up without being asked for it, so the end of a pipe wakes this wait just
    // as new data does.
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {_out, _err})
        if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    if (count == 0) {
        // Nothing left to read: only the child's end is still to come.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
        return;
    }
    ::poll(fds, count, timeoutMs);
}

void ChildProcess::reap(bool block)
{
    if (_pid <= 0 || _reaped) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Without blocking, waitpid returns 0 for a child still running, and nothing changes. ECHILD
    // means there is no child left to collect; it is then taken as ended, with a status of 0. Once
    // `_reaped` is set the system may reuse the process id, so it must no longer be signalled.
    if (r == _pid || (r < 0 && errno == ECHILD)) {
        _reaped = true;
        _status = r == _pid ? status : 0;
    }
}

bool ChildProcess::isRunning()
{
    reap(false);
    return _pid > 0 && !_reaped;
}

std::optional<int> ChildProcess::exitCode()
{
    // isRunning() has to come first, as it collects the status read here. The test of `_pid`
    // matters because `_status` starts at 0, which would otherwise read as a normal exit with code
    // 0 for a child never started.
    if (isRunning() || _pid <= 0 || !WIFEXITED(_status)) return std::nullopt;
    return WEXITSTATUS(_status);
}

std::optional<int> ChildProcess::exitSignal()
{
    if (isRunning() || _pid <= 0 || !WIFSIGNALED(_status)) return std::nullopt;
    return WTERMSIG(_status);
}

// A pipe may take only part of the data, so `done` marks how far the writing got. False can
// therefore mean that some bytes were already sent. Writing nothing succeeds even when the input
// is closed.
bool ChildProcess::write(const std::string& bytes, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    size_t done = 0;
    while (done < bytes.size()) {
        if (_in < 0) return false;
        const ssize_t n = ::write(_in, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The limit covers the whole call, not each single write.
            const int left = remaining(timer, timeoutMs);
            if (left == 0) return false;
            // The child may be waiting for us to read before it reads again.
            drain();
            // Only the input is watched here, so the wait is cut into slices of at most 50 ms.
            // Output the child produces meanwhile is drained in the next round.
            pollfd fd{_in, POLLOUT, 0};
            ::poll(&fd, 1, std::min(left, 50));
            continue;
        }
        // A child that has closed its input or ended leads here with EPIPE, because start()
        // ignores SIGPIPE.
        return false;
    }
    return true;
}

void ChildProcess::closeInput()
{
    closeFd(_in);
}

bool ChildProcess::hasLine()
{
    drain();
    return _outBuffer.find('\n') != std::string::npos;
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The buffer is searched before `open` is looked at, so lines read before the end are
        // still handed out. For the output "a\nb" the first call returns "a" and the next nothing;
        // "b" stays for takeOutput(). A timeout of 0 takes in what is there without waiting.
        const bool open = drain();
        if (const size_t end = _outBuffer.find('\n'); end != std::string::npos) {
            std::string line = _outBuffer.substr(0, end);
            _outBuffer.erase(0, end + 1);
            return line;
        }
        const int left = remaining(timer, timeoutMs);
        if (!open || left == 0) return std::nullopt;
        waitForOutput(std::min(left, 50));
    }
}

std::string ChildProcess::takeOutput()
{
    drain();
    return std::exchange(_outBuffer, {});
}

const std::string& ChildProcess::errorOutput()
{
    drain();
    // Refers to the live buffer, which grows with later drains and is not emptied. Copy it to keep
    // a state for comparison.
    return _errBuffer;
}

bool ChildProcess::waitForExit(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Keep reading, so a child still writing is not stuck on a full pipe.
        drain();
        if (!isRunning()) {
            // The child may have written its last words between the drain above and its end, so
            // the pipes are read once more.
            drain();
            return true;
        }
        const int left = remaining(timer, timeoutMs);
        if (left == 0) return false;
        // poll does not watch for the child's exit, and another process may still hold the pipes
        // open, so short slices keep the exit from being noticed late.
        waitForOutput(std::min(left, 10));
    }
}

bool ChildProcess::waitForEndOfOutput(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (drain()) {
        const int left = remaining(timer, timeoutMs);
        if (left == 0) return false;
        waitForOutput(std::min(left, 50));
    }
    return true;
}

void ChildProcess::kill()
{
    // isRunning() collects a child that has already ended, so the signal cannot go to a process id
    // that is no longer the child's.
    if (isRunning()) ::kill(_pid, SIGKILL);
    reap(true);
    // What the child wrote before it was killed is still in the pipes and stays available through
    // takeOutput() and errorOutput().
    drain();
}

void ChildProcess::closePipes()
{
    // The notifiers go first: a closed descriptor's number can be given out again at once, and a
    // notifier still alive would watch the wrong file.
    _outNotifier.reset();
    _errNotifier.reset();
    closeFd(_in);
    closeFd(_out);
    closeFd(_err);
}

}  // namespace tessura::test
