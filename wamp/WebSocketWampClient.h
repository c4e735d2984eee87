#pragma once
// The hub session's WAMP client over a secure WebSocket (QWebSocket on the main thread).
//
// Every operation may be called from any thread: it is handed to the main queue in order, where the
// socket and the protocol state live. A disconnect() asked for on another thread waits there for the
// main queue (timeouts().wampLeave at most) and makes the closed callback on the asking thread.
//
// Dropping the last reference ends the connection silently: no callback runs after that. Once the
// application object is gone, no event loop is left to end it, and the process's end does.

#include "wamp/HubTrust.h"
#include "wamp/WampClient.h"
#include "wamp/WampCodec.h"
#include "wamp/WampSession.h"

#include <QAbstractSocket>
#include <QList>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslError>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QWebSocket;

namespace tessura::wamp {

class WebSocketWampClient final : public WampClient {
public:
    WebSocketWampClient(std::string url, std::vector<std::string> subprotocols, std::string realm,
                        WampClientDelegate delegate);
    ~WebSocketWampClient() override;

    void connect() override;
    void disconnect() override;
    bool isConnected() const override;
    std::string sessionId() const override;
    std::string subprotocol() const override;

    void call(const std::string& procedure, const json& args, CallCompletion completion) override;
    void subscribe(const std::string& topic, EventHandler handler, ResultHandler result) override;
    void unsubscribe(const std::string& topic, ResultHandler result) override;
    void publish(const std::string& topic, const json& args, const json& kwargs, const json& options,
                 ResultHandler result) override;

private:
    struct CloseWaiter;

    // Runs the block on the main queue while the client lives.
    void onMain(std::function<void(WebSocketWampClient&)> block);

    // Main thread only from here on.
    void open();
    void leave(const std::shared_ptr<CloseWaiter>& waiter);
    void send(const json& message);
    void retireSocket(bool awaitGoodbye);
    void transportEnded(CloseInfo info);
    void sessionEstablished();
    void sessionEnded(const CloseInfo& info);

    void onSocketConnected();
    void onFrame(const QByteArray& frame);
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();
    void onSslErrors(const QList<QSslError>& errors);

    const std::string _url;
    const std::vector<std::string> _subprotocols;
    const std::string _realm;
    const WampClientDelegate _delegate;

    QWebSocket* _socket = nullptr;
    std::vector<QMetaObject::Connection> _connections;
    std::unique_ptr<WampSession> _session;
    std::optional<Serialization> _serialization;
    HubTrust _trust;
    // The handshake's errors were refused: the transport's end that follows says so.
    bool _certificateRefused = false;
    std::shared_ptr<CloseWaiter> _closeWaiter;

    // Read from any thread.
    mutable std::mutex _mutex;
    bool _connected = false;
    bool _disconnectRequested = false;
    std::string _sessionId;
    std::string _agreedSubprotocol;
};

}  // namespace tessura::wamp
