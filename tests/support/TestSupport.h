#pragma once
// Small helpers shared by every test: temporary user folders, scoped environment values and a
// wait that keeps the Qt event loop turning (the main queue lives on it).

#include <QTemporaryDir>

class QProcess;

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessura::test {

// Sets an environment variable for the life of the object and restores the old value after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string _name;
    std::optional<std::string> _old;
};

// A fresh home with its own XDG folders, so preferences, logs and support files of one test never
// meet those of another test or of the user running the suite.
class TempHome {
public:
    TempHome();
    std::string path() const;
    std::string configHome() const;
    std::string dataHome() const;
    std::string stateHome() const;
    std::string runtimeDir() const;

private:
    QTemporaryDir _dir;
    std::vector<std::unique_ptr<ScopedEnv>> _env;
};

// Captures what is written to descriptor 2 (the log) into a file while alive.
class StderrCapture {
public:
    explicit StderrCapture(std::string path);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Ends the capture and returns what was written.
    std::string text();
    // What was written so far; the capture goes on.
    std::string sofar() const;

private:
    void restore();
    std::string _path;
    int _saved = -1;
};

// Runs the Qt event loop until pred() is true or timeoutMs passes. Returns pred()'s last value.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// Runs the Qt event loop until everything posted to the main thread before the call (the main
// queue's blocks, queued signals, deferred events) has been handled: what a test checks did not
// happen had its chance by then. False when that did not come within the bound.
bool drainEventLoop(int timeoutMs = 10000);

// Turns the event loop for the given time.
void spin(int ms);

// The last `count` lines of `text` (a helper's log, say), all of it when it has fewer.
std::string lastLines(const std::string& text, std::size_t count);

std::string sourceDir();
std::string binaryDir();

// Sends `signal` to a child that still runs; false, sending nothing, when it does not. QProcess
// names the child of a process that ended as 0, and a signal to process 0 would reach the whole
// process group: ctest and every test program running beside this one.
bool signalChild(const QProcess& child, int signal);

// Where each thread of a running process of ours stands (gdb's backtraces), for the output of a
// test that failed while the process seemed not to answer; a line saying why when none is had.
std::string threadsOf(qint64 pid);

// The environment of a helper program a test starts (the simulated hub, probes, the desktop's
// programs), as "NAME=value" entries: this process's environment, except that GStreamer's
// variables are the ones the test program was started with. Once the engine starts it points this
// process's GStreamer at the client's own plug-in folder and registry; a helper that inherited
// them would build its registry from that folder alone and miss the system's other elements.
std::vector<std::string> helperEnvironment();

}  // namespace tessura::test
