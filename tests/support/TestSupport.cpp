#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>

extern char** environ;

namespace tessura::test {

namespace {

bool isGStreamerEntry(const char* entry)
{
    return std::strncmp(entry, "GST_", 4) == 0;
}

std::vector<std::string> gstreamerEntries()
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
        if (isGStreamerEntry(*e)) entries.emplace_back(*e);
    return entries;
}

// Taken before main, so before any test starts the engine.
const std::vector<std::string> kStartGStreamerEntries = gstreamerEntries();

}  // namespace

std::vector<std::string> helperEnvironment()
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
        if (!isGStreamerEntry(*e)) entries.emplace_back(*e);
    entries.insert(entries.end(), kStartGStreamerEntries.begin(), kStartGStreamerEntries.end());
    return entries;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : _name(std::move(name))
{
    if (const char* old = std::getenv(_name.c_str())) _old = old;
    if (value) ::setenv(_name.c_str(), value->c_str(), 1);
    else ::unsetenv(_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (_old) ::setenv(_name.c_str(), _old->c_str(), 1);
    else ::unsetenv(_name.c_str());
}

TempHome::TempHome()
{
    QDir root(_dir.path());
    for (const char* sub : {"config", "data", "state", "runtime"}) root.mkpath(sub);
    QFile::setPermissions(root.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    _env.push_back(std::make_unique<ScopedEnv>("HOME", path()));
    _env.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", configHome()));
    _env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", dataHome()));
    _env.push_back(std::make_unique<ScopedEnv>("XDG_STATE_HOME", stateHome()));
    _env.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtimeDir()));
}

std::string TempHome::path() const { return _dir.path().toStdString(); }
std::string TempHome::configHome() const { return path() + "/config"; }
std::string TempHome::dataHome() const { return path() + "/data"; }
std::string TempHome::stateHome() const { return path() + "/state"; }
std::string TempHome::runtimeDir() const { return path() + "/runtime"; }

StderrCapture::StderrCapture(std::string path) : _path(std::move(path))
{
    // Kept from every child started meanwhile: the saved descriptor is ctest's pipe, and a helper
    // that inherited it would hold that open after this program had gone.
    _saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    int fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, 2);
        ::close(fd);
    }
}

StderrCapture::~StderrCapture()
{
    restore();
}

void StderrCapture::restore()
{
    if (_saved < 0) return;
    ::dup2(_saved, 2);
    ::close(_saved);
    _saved = -1;
}

std::string StderrCapture::text()
{
    restore();
    return sofar();
}

std::string StderrCapture::sofar() const
{
    std::ifstream in(_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() >= timeoutMs) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool drainEventLoop(int timeoutMs)
{
    // Posted events of one thread are delivered in the order they were posted.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return reached->load(); }, timeoutMs);
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

std::string sourceDir()
{
    const char* dir = std::getenv("TESSURA_SOURCE_DIR");
    return dir ? dir : TESSURA_SOURCE_DIR_FALLBACK;
}

std::string binaryDir()
{
    const char* dir = std::getenv("TESSURA_BINARY_DIR");
    return dir ? dir : TESSURA_BINARY_DIR_FALLBACK;
}

std::string threadsOf(qint64 pid)
{
    if (pid <= 0) return "no process to show the threads of\n";
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start("gdb", {"--batch", "--nx", "-p", QString::number(pid), "-ex", "thread apply all bt 30"});
    if (!gdb.waitForStarted(5000)) return "gdb did not start: no threads of process " + std::to_string(pid) + " shown\n";
    gdb.waitForFinished(60000);
    return "threads of process " + std::to_string(pid) + ":\n" + gdb.readAll().toStdString();
}

std::string lastLines(const std::string& text, std::size_t count)
{
    std::size_t begin = text.size();
    if (begin > 0 && text[begin - 1] == '\n') --begin;
    for (std::size_t lines = 0; begin > 0; --begin)
        if (text[begin - 1] == '\n' && ++lines == count) break;
    return text.substr(begin);
}

bool signalChild(const QProcess& child, int signal)
{
    const qint64 pid = child.processId();
    if (child.state() == QProcess::NotRunning || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

}  // namespace tessura::test
