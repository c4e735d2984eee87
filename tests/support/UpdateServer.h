#pragma once
// Runs tests/support/update_server.py: an update host on a loopback address with a test
// authority of its own, whose answers the test sets while it runs.

#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <string>

namespace tessura::test {

class UpdateServer {
public:
    // address: a loopback address of the test's own range.
    explicit UpdateServer(std::string address);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Starts the server and waits until it listens; false (with lastError) when it did not.
    bool start(int timeoutMs = 30000);

    // What each path answers (see update_server.py); read again at every request.
    void setRoutes(const nlohmann::json& routes);

    // https://<address>:<port><path>, and the plain-HTTP listener's http://... beside it.
    std::string url(const std::string& path) const;
    std::string httpUrl(const std::string& path) const;
    // The authority that signed the server's certificate, and one that signed nothing here.
    std::string caPath() const { return _ca; }
    std::string otherCaPath() const { return _otherCa; }

    // The requests received so far: {"scheme", "path"} each; and those answered so far (the
    // answer sent, or the client gone before it could be).
    nlohmann::json requests() const;
    nlohmann::json answered() const;
    // Lets the answers of routes with "hold": name go out.
    void release(const std::string& name);
    const std::string& lastError() const { return _error; }

    // The bytes a route with "size" (and "body_seed") sends.
    static QByteArray generatedBody(int size, int seed = 0);

private:
    nlohmann::json readLines(const QString& name) const;
    std::string _address;
    QTemporaryDir _dir;
    QProcess _process;
    int _httpsPort = 0;
    int _httpPort = 0;
    std::string _ca, _otherCa, _error;
};

}  // namespace tessura::test
