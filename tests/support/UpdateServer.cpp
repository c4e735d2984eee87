#include "tests/support/UpdateServer.h"

#include "tests/support/HelperLifetime.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

namespace tessura::test {

using nlohmann::json;

UpdateServer::UpdateServer(std::string address) : _address(std::move(address)) {}

UpdateServer::~UpdateServer()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(3000);
        }
    }
}

bool UpdateServer::start(int timeoutMs)
{
    setRoutes(json::object());
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    followTestProgram(_process);
    _process.start(QStringLiteral("/usr/bin/python3"),
                   {QString::fromStdString(sourceDir() + "/tests/support/update_server.py"), QStringLiteral("--address"),
                    QString::fromStdString(_address), QStringLiteral("--dir"), _dir.path()});
    if (!_process.waitForStarted(5000)) {
        _error = "update_server.py did not start";
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (!_process.canReadLine()) {
        if (_process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs) {
            _error = "update_server.py never said it listens";
            return false;
        }
        _process.waitForReadyRead(100);
    }
    const json ready = json::parse(_process.readLine().toStdString(), nullptr, false);
    if (!ready.is_object()) {
        _error = "update_server.py said something else";
        return false;
    }
    _httpsPort = ready.value("https_port", 0);
    _httpPort = ready.value("http_port", 0);
    _ca = ready.value("ca", "");
    _otherCa = ready.value("other_ca", "");
    return _httpsPort != 0;
}

void UpdateServer::setRoutes(const json& routes)
{
    QSaveFile file(_dir.filePath(QStringLiteral("routes.json")));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QByteArray::fromStdString(routes.dump()));
    file.commit();
}

std::string UpdateServer::url(const std::string& path) const
{
    return "https://" + _address + ":" + std::to_string(_httpsPort) + path;
}

std::string UpdateServer::httpUrl(const std::string& path) const
{
    return "http://" + _address + ":" + std::to_string(_httpPort) + path;
}

json UpdateServer::requests() const { return readLines(QStringLiteral("requests.jsonl")); }

json UpdateServer::answered() const { return readLines(QStringLiteral("answered.jsonl")); }

void UpdateServer::release(const std::string& name)
{
    QFile file(_dir.filePath(QString::fromStdString("release-" + name)));
    file.open(QIODevice::WriteOnly);
}

json UpdateServer::readLines(const QString& name) const
{
    json all = json::array();
    QFile log(_dir.filePath(name));
    if (!log.open(QIODevice::ReadOnly)) return all;
    while (!log.atEnd()) {
        const json line = json::parse(log.readLine().toStdString(), nullptr, false);
        if (line.is_object()) all.push_back(line);
    }
    return all;
}

QByteArray UpdateServer::generatedBody(int size, int seed)
{
    QByteArray pattern;
    for (int i = 0; i < 251; ++i) pattern.append(char((i * 7 + seed) & 0xFF));
    QByteArray body;
    while (body.size() < size) body.append(pattern);
    body.truncate(size);
    return body;
}

}  // namespace tessura::test
