/*
 * Runs a simulated hub as a child process and talks to it in JSON, one object to a line. start()
 * reads the child's output until the ready event and keeps that event for trustCertificate();
 * command() writes a numbered request and reads until the reply with that number. Both read
 * through readLine() and put whatever else they meet into one event queue, which takeEvents()
 * empties.
 */
#include "tests/support/HubSim.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace tessura::test {

HubSim::HubSim(std::string address, std::vector<std::string> args)
    : _address(std::move(address)), _args(std::move(args))
{
}

HubSim::~HubSim()
{
    stop();
}

bool HubSim::start(int timeoutMs)
{
    // One GStreamer registry for every hub of the build's test runs: a hub that made its own would
    // scan every plug-in of the system first, seconds of work at each start on a busy machine.
    std::vector<std::string> arguments{sourceDir() + "/tests/hubsim/hubsim.py", "--address", _address,
                                       "--gst-registry", binaryDir() + "/tests/hubsim-gst-registry.bin"};
    arguments.insert(arguments.end(), _args.begin(), _args.end());
    std::string program = "/usr/bin/python3";
    // The launcher goes in front of the whole Python command: {"ip", "netns", "exec", "ns"} makes
    // the program ip, with the arguments netns exec ns /usr/bin/python3 and then the script with
    // its options.
    if (!_launcher.empty()) {
        arguments.insert(arguments.begin(), program);
        arguments.insert(arguments.begin(), _launcher.begin() + 1, _launcher.end());
        program = _launcher.front();
    }
    if (!_process.start(program, arguments)) {
        _error = "hubsim did not start: " + _process.error();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    nlohmann::json line;
    while (timer.elapsed() < timeoutMs) {
        // Only the time still left is passed on, so a hub that keeps sending other events cannot
        // stretch the bound.
        if (!readLine(line, static_cast<int>(timeoutMs - timer.elapsed()))) break;
        if (line.value("event", "") == "ready") {
            _ready = line;
            return true;
        }
        _events.push_back(line);
    }
    _error = "hubsim sent no ready event; its log: " + log();
    return false;
}

void HubSim::stop()
{
    // A hub that has already ended is left alone, so the destructor may follow an explicit stop().
    if (!_process.isRunning()) return;
    _process.write("{\"cmd\":\"quit\"}\n");
    _process.closeInput();
    if (!_process.waitForExit(3000)) _process.kill();
}

bool HubSim::isRunning()
{
    return _process.isRunning();
}

// Skips lines that are not JSON, all within one time limit; a limit of 0 still asks once for a
// line already waiting.
bool HubSim::readLine(nlohmann::json& out, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int left = std::max(0, timeoutMs - static_cast<int>(timer.elapsed()));
        const std::optional<std::string> raw = _process.readLine(left);
        if (!raw) return false;
        out = nlohmann::json::parse(*raw, nullptr, false);
        if (!out.is_discarded()) return true;
    }
}

nlohmann::json HubSim::command(const std::string& name, nlohmann::json fields, int timeoutMs)
{
    long id = _nextId++;
    fields["cmd"] = name;
    fields["id"] = id;
    _process.write(fields.dump() + "\n");
    QElapsedTimer timer;
    timer.start();
    nlohmann::json line;
    while (timer.elapsed() < timeoutMs) {
        if (!readLine(line, static_cast<int>(timeoutMs - timer.elapsed()))) break;
        // Numbers are not reused, so a late reply to a command that timed out matches no later one
        // and ends up among the events.
        if (line.contains("id") && line["id"] == id) return line;
        _events.push_back(line);
    }
    return {{"ok", false}, {"error", "no reply to " + name}};
}

std::vector<nlohmann::json> HubSim::takeEvents()
{
    // Collect what is already waiting without blocking.
    nlohmann::json line;
    while (_process.hasLine()) {
        if (!readLine(line, 0)) break;
        _events.push_back(line);
    }
    std::vector<nlohmann::json> events(_events.begin(), _events.end());
    _events.clear();
    return events;
}

bool HubSim::trustCertificate(const std::string& which) const
{
    // Before a successful start() _ready is null, find() gives end(), and the answer is false.
    const auto wamp = _ready.find("wamp");
    if (wamp == _ready.end() || !wamp->contains(which)) return false;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!config) return false;
    QDir folder(QString::fromUtf8(config) + "/tessura/trusted-hubs");
    if (!folder.mkpath(".")) return false;
    const QString target = folder.filePath(QString::fromStdString(_address + "-" + which + ".pem"));
    // QFile::copy does not overwrite, so a certificate left from an earlier call must go first.
    QFile::remove(target);
    return QFile::copy(QString::fromStdString((*wamp)[which].get<std::string>()), target);
}

std::string HubSim::log()
{
    return _process.errorOutput();
}

}  // namespace tessura::test
