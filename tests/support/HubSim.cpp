#include "tests/support/HubSim.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdlib>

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
    QStringList arguments;
    arguments << QString::fromStdString(sourceDir() + "/tests/hubsim/hubsim.py") << "--address"
              << QString::fromStdString(_address);
    for (const auto& a : _args) arguments << QString::fromStdString(a);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    QString program = "/usr/bin/python3";
    if (!_launcher.empty()) {
        arguments.prepend(program);
        for (auto it = _launcher.rbegin(); it + 1 != _launcher.rend(); ++it) arguments.prepend(QString::fromStdString(*it));
        program = QString::fromStdString(_launcher.front());
    }
    _process.start(program, arguments);
    if (!_process.waitForStarted(timeoutMs)) {
        _error = "hubsim did not start";
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    nlohmann::json line;
    while (timer.elapsed() < timeoutMs) {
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
    if (_process.state() == QProcess::NotRunning) return;
    _process.write("{\"cmd\":\"quit\"}\n");
    _process.closeWriteChannel();
    if (!_process.waitForFinished(3000)) {
        _process.kill();
        _process.waitForFinished(3000);
    }
}

bool HubSim::isRunning() const
{
    return _process.state() == QProcess::Running;
}

bool HubSim::readLine(nlohmann::json& out, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (_process.canReadLine()) {
            QByteArray raw = _process.readLine();
            out = nlohmann::json::parse(raw.constData(), nullptr, false);
            if (out.is_discarded()) continue;
            return true;
        }
        int left = timeoutMs - static_cast<int>(timer.elapsed());
        if (left <= 0 || _process.state() == QProcess::NotRunning) return false;
        _process.waitForReadyRead(std::min(left, 50));
        _stderr += _process.readAllStandardError().toStdString();
    }
}

nlohmann::json HubSim::command(const std::string& name, nlohmann::json fields, int timeoutMs)
{
    long id = _nextId++;
    fields["cmd"] = name;
    fields["id"] = id;
    _process.write(QByteArray::fromStdString(fields.dump() + "\n"));
    _process.waitForBytesWritten(1000);
    QElapsedTimer timer;
    timer.start();
    nlohmann::json line;
    while (timer.elapsed() < timeoutMs) {
        if (!readLine(line, static_cast<int>(timeoutMs - timer.elapsed()))) break;
        if (line.contains("id") && line["id"] == id) return line;
        _events.push_back(line);
    }
    return {{"ok", false}, {"error", "no reply to " + name}};
}

std::vector<nlohmann::json> HubSim::takeEvents()
{
    // Collect what is already waiting without blocking.
    nlohmann::json line;
    while (_process.canReadLine() || _process.waitForReadyRead(0)) {
        if (!readLine(line, 0)) break;
        _events.push_back(line);
    }
    std::vector<nlohmann::json> events(_events.begin(), _events.end());
    _events.clear();
    return events;
}

bool HubSim::trustCertificate(const std::string& which) const
{
    const auto wamp = _ready.find("wamp");
    if (wamp == _ready.end() || !wamp->contains(which)) return false;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!config) return false;
    QDir folder(QString::fromUtf8(config) + "/tessura/trusted-hubs");
    if (!folder.mkpath(".")) return false;
    const QString target = folder.filePath(QString::fromStdString(_address + "-" + which + ".pem"));
    QFile::remove(target);
    return QFile::copy(QString::fromStdString((*wamp)[which].get<std::string>()), target);
}

std::string HubSim::log()
{
    _stderr += _process.readAllStandardError().toStdString();
    return _stderr;
}

}  // namespace tessura::test
