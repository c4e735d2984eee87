#pragma once
// A helper process the tests start (the simulated hub, probes), its standard input, output and
// error on pipes, started with posix_spawn.
//
// Tests do not start helpers with QProcess. Qt starts a child with a clone that shares the
// parent's memory until the exec (vfork semantics). ThreadSanitizer treats every clone as a fork
// and runs its bookkeeping for the new child on the memory it finds, which is the parent's: the
// parent's own thread then loses its ordering (or ignores it altogether), and a ThreadSanitizer
// run of a test that started a hub reports races that are not there and misses those that are.
// glibc's posix_spawn runs none of that code in the child.
//
// Output and error are drained into buffers whenever the event loop runs, as QProcess does, so a
// chatty child never blocks on a full pipe while the test waits on something else.

#include <QSocketNotifier>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessura::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (looked up in PATH when it has no slash) with `arguments` and the helper
    // environment (helperEnvironment()). False, with the reason in error(), when it could not be started.
    // The child ends with this program however it ends (HelperLifetime.h): call from the main thread.
    bool start(const std::string& program, const std::vector<std::string>& arguments);

    bool isRunning();
    pid_t pid() const { return _pid; }
    // The exit code once the child ended normally; nothing while it runs or when a signal ended it.
    std::optional<int> exitCode();
    // The signal that ended the child, if one did.
    std::optional<int> exitSignal();

    // Writes all of `bytes` to the child's input, waiting at most `timeoutMs` for room.
    bool write(const std::string& bytes, int timeoutMs = 1000);
    void closeInput();

    // The next whole line of the child's output (without its newline), waiting at most
    // `timeoutMs` for it. Nothing when none came in time or the output ended first.
    std::optional<std::string> readLine(int timeoutMs);
    // Whether a whole line is waiting, after taking in what the pipes hold now.
    bool hasLine();
    // All output read so far that readLine has not taken.
    std::string takeOutput();
    // All the child wrote to standard error so far.
    const std::string& errorOutput();

    // Waits for the child to end; false when it still runs after `timeoutMs`.
    bool waitForExit(int timeoutMs);
    // Waits until both output pipes have ended, which they do once no process holds them open
    // (the child, nor anything that inherited them); false when one is still open after `timeoutMs`.
    bool waitForEndOfOutput(int timeoutMs);
    // SIGKILL, then reaps it.
    void kill();

    const std::string& error() const { return _error; }

private:
    // Reads what the pipes hold without waiting. False once both have ended.
    bool drain();
    // Waits up to `timeoutMs` for either pipe to have something or end.
    void waitForOutput(int timeoutMs);
    void reap(bool block);
    void closePipes();

    pid_t _pid = -1;
    int _status = 0;
    bool _reaped = false;
    int _in = -1, _out = -1, _err = -1;
    std::string _outBuffer, _errBuffer, _error;
    std::unique_ptr<QSocketNotifier> _outNotifier, _errNotifier;
};

}  // namespace tessura::test
