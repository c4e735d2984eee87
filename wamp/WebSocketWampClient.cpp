/*
 * Carries a WAMP session over a QWebSocket and lets callers on other threads drive it. Public
 * operations are posted as blocks to the main queue, where the socket, the serialization and the
 * WampSession are used without a lock; the few values readable from elsewhere sit behind _mutex.
 * An open connects the socket, checks the certificate and the agreed subprotocol, and only then
 * starts the session, whose hooks send frames, retire the socket and report to the delegate.
 * Whichever way a connection ends, the socket is detached from the client first and finishes
 * closing by itself, so the client can open a new one meanwhile.
 */
#include "wamp/WebSocketWampClient.h"

#include "wamp/HubTrust.h"
#include "wamp/WampMessages.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <algorithm>

namespace tessura::wamp {

namespace {

// No hub message comes near this; a bound keeps a broken peer from filling memory.
constexpr qint64 kMaxIncomingMessage = 16 * 1024 * 1024;

// Seconds to whole milliseconds, cut toward zero: 0.25 gives 250, but 0.0004 gives 0, which
// closeSocket takes as no goodbye wait at all.
int toMs(double seconds)
{
    return static_cast<int>(seconds * 1000.0);
}

// Ends a connection the session is done with. After our own GOODBYE the router's answer is awaited
// (a short while) before the WebSocket close; a close handshake that does not finish is cut.
void closeSocket(QWebSocket* socket, std::optional<Serialization> serialization, bool awaitGoodbye)
{
    // From here the socket owns its own end: the lambdas below capture no client, so it closes
    // properly even if the client is destroyed meanwhile.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // A socket that is still connecting, or already down, may never emit disconnected, so it is
    // scheduled for deletion here instead of waiting for that signal.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const int goodbyeMs = awaitGoodbye ? toMs(timeouts().wampGoodbye) : 0;
    if (goodbyeMs > 0 && serialization) {
        // The client's own frame handlers are already cut by retireSocket, so the GOODBYE is
        // watched for here. Other messages and frames that do not decode are ignored, and the wait
        // goes on.
        auto onFrame = [socket, serialization](const QByteArray& frame) {
            auto message = decode(*serialization, std::string_view(frame.constData(), static_cast<size_t>(frame.size())));
            if (message && message->is_array() && !message->empty() && (*message)[0] == kGoodbye) socket->close();
        };
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, onFrame);
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [onFrame](const QString& text) { onFrame(text.toUtf8()); });
        // Covers a router that never answers. With the socket as context object, the timer dies
        // with it and cannot touch a deleted socket.
        QTimer::singleShot(goodbyeMs, socket, [socket] { socket->close(); });
    } else {
        socket->close();
    }
    // Counted from now, so it has to include the goodbye wait: with 2 s for the goodbye and 3 s
    // for the close handshake, the cut comes after 5000 ms.
    QTimer::singleShot(goodbyeMs + toMs(timeouts().wampCloseHandshake), socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

}  // namespace

// A disconnect() off the main thread waits for the main queue's part and takes the closed report
// from it, to make the callback on its own thread. When it stops waiting, a report that comes later
// is made on the main queue instead.
struct WebSocketWampClient::CloseWaiter {
    // Signalled by leave() once the session has been told to end, whether or not a report was
    // stored.
    dispatch::Semaphore done;
    std::mutex mutex;
    std::optional<CloseInfo> info;
    bool abandoned = false;

    // Main thread side. True means the waiting thread will make the callback; false means it has
    // given up and the caller must report itself.
    bool claim(const CloseInfo& report)
    {
        std::lock_guard lock(mutex);
        if (abandoned) return false;
        info = report;
        return true;
    }

    // Waiting side. Marking the waiter abandoned and taking the report under one lock means a
    // report is either returned here or refused by claim(), so it is neither lost nor made twice.
    std::optional<CloseInfo> take()
    {
        std::lock_guard lock(mutex);
        abandoned = true;
        return std::move(info);
    }
};

WebSocketWampClient::WebSocketWampClient(std::string url, std::vector<std::string> subprotocols, std::string realm,
                                         WampClientDelegate delegate)
    : _url(std::move(url)), _subprotocols(std::move(subprotocols)), _realm(std::move(realm)), _delegate(std::move(delegate))
{
}

WebSocketWampClient::~WebSocketWampClient()
{
    // Cut first, so that nothing the socket emits before its queued abort is routed to this
    // object.
    for (const auto& connection : _connections) QObject::disconnect(connection);
    QWebSocket* socket = _socket;
    if (!socket) return;
    // The application object is going away, and with it the main queue's pending blocks, one of
    // which may hold our last reference: its teardown destroys them while it holds the lock that
    // posting needs, so a post from here would wait forever. No event loop runs again anyway, and
    // the connection ends with the process.
    if (!QCoreApplication::instance()) return;
    // The socket belongs to the main thread; this may be another one, or one of the socket's own
    // signals may still be on the stack.
    QMetaObject::invokeMethod(socket, [socket] {
        // Runs from the main thread's event loop, after any signal of this socket has returned.
        // The lambda holds only the socket, since the client is gone by then.
        socket->abort();
        socket->deleteLater();
    }, Qt::QueuedConnection);
}

void WebSocketWampClient::onMain(std::function<void(WebSocketWampClient&)> block)
{
    // The block holds a strong reference, so the client outlives every operation already posted.
    // This needs the client to be owned by a shared_ptr, as makeWampClient ensures.
    dispatch::mainQueue().async([self = std::static_pointer_cast<WebSocketWampClient>(shared_from_this()),
                                 block = std::move(block)] { block(*self); });
}

// ---------------------------------------------------------------------------------------------
// Operations (any thread)

void WebSocketWampClient::connect()
{
    // Returns before anything is opened; success or failure arrives later through the delegate.
    onMain([](WebSocketWampClient& self) { self.open(); });
}

void WebSocketWampClient::disconnect()
{
    // The closed callback may drop the caller's last reference to us.
    auto self = shared_from_this();
    {
        // Set on the calling thread, ahead of the queue: isConnected() turns false at once, and a
        // session that gets established before leave() runs is not announced.
        std::lock_guard lock(_mutex);
        _connected = false;
        _disconnectRequested = true;
    }
    if (dispatch::isMainThread()) {
        // The main thread must not wait for its own queue, which would deadlock. Posting rather
        // than calling leave() directly keeps it behind operations asked for earlier.
        onMain([](WebSocketWampClient& self) { self.leave(nullptr); });
        return;
    }
    auto waiter = std::make_shared<CloseWaiter>();
    onMain([waiter](WebSocketWampClient& self) { self.leave(waiter); });
    if (!waiter->done.wait(timeouts().wampLeave)) tlog("[WampClient disconnect] the main queue did not answer in time");
    // Needed after a timeout too: a report stored just before this is still delivered here, and a
    // later one goes out on the main queue. When no session ended during leave(), there is no
    // report and no callback.
    auto info = waiter->take();
    if (info && _delegate.sessionClosed) _delegate.sessionClosed(*this, info->code, info->reason, info->details);
}

bool WebSocketWampClient::isConnected() const
{
    std::lock_guard lock(_mutex);
    return _connected;
}

std::string WebSocketWampClient::sessionId() const
{
    std::lock_guard lock(_mutex);
    return _sessionId;
}

// Unlike the session id, this survives the end of the session and is cleared only by the next
// open().
std::string WebSocketWampClient::subprotocol() const
{
    std::lock_guard lock(_mutex);
    return _agreedSubprotocol;
}

void WebSocketWampClient::call(const std::string& procedure, const json& args, CallCompletion completion)
{
    // The lambda is mutable so that the completion can be moved on. _session is null only until
    // the first open(); after that even an ended session stays in place and receives the request.
    onMain([procedure, args, completion = std::move(completion)](WebSocketWampClient& self) mutable {
        if (self._session) self._session->call(procedure, args, std::move(completion));
        else if (completion) completion(CallResult{false, json::array(), json::object(), kErrorNotConnected, json::object()});
    });
}

void WebSocketWampClient::subscribe(const std::string& topic, EventHandler handler, ResultHandler result)
{
    onMain([topic, handler = std::move(handler), result = std::move(result)](WebSocketWampClient& self) mutable {
        if (self._session) self._session->subscribe(topic, std::move(handler), std::move(result));
        else if (result) result(false, kErrorNotConnected);
    });
}

void WebSocketWampClient::unsubscribe(const std::string& topic, ResultHandler result)
{
    onMain([topic, result = std::move(result)](WebSocketWampClient& self) mutable {
        if (self._session) self._session->unsubscribe(topic, std::move(result));
        else if (result) result(false, kErrorNotConnected);
    });
}

void WebSocketWampClient::publish(const std::string& topic, const json& args, const json& kwargs, const json& options,
                                  ResultHandler result)
{
    onMain([topic, args, kwargs, options, result = std::move(result)](WebSocketWampClient& self) mutable {
        if (self._session) self._session->publish(topic, args, kwargs, options, std::move(result));
        else if (result) result(false, kErrorNotConnected);
    });
}

// ---------------------------------------------------------------------------------------------
// Main thread

void WebSocketWampClient::open()
{
    // Makes a repeated connect() harmless while a session is joining or established. Only a Closed
    // session is replaced.
    if (_session && _session->state() != WampSession::State::Closed) return;  // already under way
    {
        // Clears what an earlier connection left behind; a stale _disconnectRequested would keep
        // the new session from being announced.
        std::lock_guard lock(_mutex);
        _disconnectRequested = false;
        _sessionId.clear();
        _agreedSubprotocol.clear();
    }
    // Stays empty until the hub agrees to a subprotocol, and until then send() and onFrame() drop
    // everything.
    _serialization.reset();
    // The hooks may capture a bare this because the client owns the session and they are called
    // synchronously on the main thread.
    _session = std::make_unique<WampSession>(_realm, WampSession::Hooks{
        [this](const json& message) { send(message); },
        [this](bool awaitGoodbye) { retireSocket(awaitGoodbye); },
        [this] { sessionEstablished(); },
        [this](const CloseInfo& info) { sessionEnded(info); },
    });

    _trust = loadHubTrust();
    _certificateRefused = false;
    // Has no parent: the client must hand it to closeSocket, or to the destructor's queued block,
    // to have it deleted.
    _socket = new QWebSocket();
    _socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessage);
    _socket->setSslConfiguration(hubSslConfiguration(_trust));

    // The socket's signals reach the client only while it lives; it may be dropped at any time.
    std::weak_ptr<WampClient> weak = weak_from_this();
    // The lock holds a strong reference for the whole handler call, so a delegate callback that
    // drops the caller's last reference cannot destroy the client while its handler is still
    // running.
    auto route = [weak](auto method) {
        return [weak, method](auto&&... args) {
            if (auto strong = weak.lock()) (static_cast<WebSocketWampClient&>(*strong).*method)(args...);
        };
    };
    // Kept so that retireSocket can cut exactly these while the socket lives on to close. The
    // connections closeSocket makes are not in this list.
    _connections = {
        QObject::connect(_socket, &QWebSocket::connected, _socket, route(&WebSocketWampClient::onSocketConnected)),
        QObject::connect(_socket, &QWebSocket::disconnected, _socket, route(&WebSocketWampClient::onSocketDisconnected)),
        QObject::connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), _socket, route(&WebSocketWampClient::onSocketError)),
        QObject::connect(_socket, &QWebSocket::sslErrors, _socket, route(&WebSocketWampClient::onSslErrors)),
        QObject::connect(_socket, &QWebSocket::binaryMessageReceived, _socket, route(&WebSocketWampClient::onFrame)),
        QObject::connect(_socket, &QWebSocket::textMessageReceived, _socket,
                         [weak](const QString& text) {
                             // Text frames become UTF-8 bytes and take the same path as binary
                             // ones.
                             if (auto strong = weak.lock()) static_cast<WebSocketWampClient&>(*strong).onFrame(text.toUtf8());
                         }),
    };

    QStringList protocols;
    for (const auto& p : _subprotocols) protocols << QString::fromStdString(p);
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(protocols);
    tlog("[WampClient connect] %s", _url.c_str());
    // Comes last: the TLS configuration, size limit and signal connections all have to be in place
    // before the socket starts.
    _socket->open(QNetworkRequest(QUrl(QString::fromStdString(_url))), options);
}

// The waiter is set only while the session is leaving, because the ended hook runs synchronously
// inside that call and sessionEnded() looks for it there. An end from any other cause finds no
// waiter and is reported on the main thread.
void WebSocketWampClient::leave(const std::shared_ptr<CloseWaiter>& waiter)
{
    _closeWaiter = waiter;
    if (_session) _session->leave();
    _closeWaiter.reset();
    // Signalled even when there was nothing to leave, or the asking thread would sit out its full
    // timeout. It comes after leave(), so any report is already stored.
    if (waiter) waiter->done.signal();
}

void WebSocketWampClient::send(const json& message)
{
    // Once the socket is retired, messages are dropped silently, so a GOODBYE has to be sent
    // before the closeTransport hook is called.
    if (!_socket || !_serialization) return;
    const std::string frame = encode(*_serialization, message);
    if (usesBinaryFrames(*_serialization)) {
        _socket->sendBinaryMessage(QByteArray(frame.data(), static_cast<qsizetype>(frame.size())));
    } else {
        _socket->sendTextMessage(QString::fromUtf8(frame.data(), static_cast<qsizetype>(frame.size())));
    }
}

void WebSocketWampClient::retireSocket(bool awaitGoodbye)
{
    QWebSocket* socket = _socket;
    if (!socket) return;
    // Nulling the pointer first makes a second call do nothing, for instance when the session asks
    // to close a transport that transportEnded() has already retired.
    _socket = nullptr;
    // Has to precede closeSocket, whose abort() can emit disconnected at once and would otherwise
    // come back as a lost transport.
    for (const auto& connection : _connections) QObject::disconnect(connection);
    _connections.clear();
    closeSocket(socket, _serialization, awaitGoodbye);
}

// The common path for failures below the session. The socket goes first, so whatever the session
// does while ending finds no transport to send on or close.
void WebSocketWampClient::transportEnded(CloseInfo info)
{
    retireSocket(false);
    if (_session) _session->transportLost(info);
}

void WebSocketWampClient::sessionEstablished()
{
    bool dropped;
    {
        // Reading the request and setting _connected under one lock keeps a concurrent
        // disconnect() from being overwritten with true.
        std::lock_guard lock(_mutex);
        dropped = _disconnectRequested;
        _connected = !dropped;
        _sessionId = std::to_string(_session->sessionId());
    }
    // Must stay outside the locked block: both getters take _mutex, which is not recursive. The
    // same holds for the delegate, which may call isConnected().
    tlog("[WampClient sessionEstablished] session %s over %s", sessionId().c_str(), subprotocol().c_str());
    // A disconnect is already on its way: the session will only be closed.
    if (!dropped && _delegate.sessionEstablished) _delegate.sessionEstablished(*this);
}

void WebSocketWampClient::sessionEnded(const CloseInfo& info)
{
    {
        // Updated before the callback, so a delegate that asks sees no connection and an empty
        // session id.
        std::lock_guard lock(_mutex);
        _connected = false;
        _sessionId.clear();
    }
    tlog("[WampClient sessionClosed] code %d, reason %s", info.code, info.reason.c_str());
    // With a waiting disconnect() the report goes to that thread. If it has stopped waiting,
    // claim() returns false and the callback is made here.
    if (_closeWaiter && _closeWaiter->claim(info)) return;
    if (_delegate.sessionClosed) _delegate.sessionClosed(*this, info.code, info.reason, info.details);
}

void WebSocketWampClient::onSocketConnected()
{
    // Runs after every completed handshake, even one that raised no TLS errors, and before HELLO
    // or any other WAMP message is sent.
    if (!hubCertificateAccepted(_socket->sslConfiguration().peerCertificate(), _socket->requestUrl().host(), _trust.pinned)) {
        transportEnded({kCloseTransport, "the hub's certificate does not name its address",
                        {{"socketError", static_cast<int>(QAbstractSocket::SslHandshakeFailedError)},
                         {kDetailCertificateRefused, true}}});
        return;
    }
    const std::string agreed = _socket->subprotocol().toStdString();
    _serialization = serializationFor(agreed);
    // Knowing the serialization is not enough: if we offered only wamp.2.json and the hub answers
    // wamp.2.msgpack, the connection ends. So does an answer naming no subprotocol, unless an
    // empty name was offered.
    bool offered = std::find(_subprotocols.begin(), _subprotocols.end(), agreed) != _subprotocols.end();
    if (!_serialization || !offered) {
        _serialization.reset();
        transportEnded({kCloseTransport, "the hub agreed to no WAMP subprotocol we offered", {{"subprotocol", agreed}}});
        return;
    }
    {
        std::lock_guard lock(_mutex);
        _agreedSubprotocol = agreed;
    }
    // Last, because HELLO goes out through send(), which needs _serialization to be set.
    _session->start();
}

void WebSocketWampClient::onFrame(const QByteArray& frame)
{
    if (!_session || !_serialization) return;
    auto message = decode(*_serialization, std::string_view(frame.constData(), static_cast<size_t>(frame.size())));
    if (!message) {
        // Only the frame's size goes into the text, not its content.
        _session->violation("a frame that does not decode (" + std::to_string(frame.size()) + " bytes)");
        return;
    }
    _session->receive(*message);
}

void WebSocketWampClient::onSocketError(QAbstractSocket::SocketError error)
{
    if (!_socket) return;
    json details = {{"socketError", static_cast<int>(error)}};
    // Both conditions matter: a different error, such as a refused connection, is not blamed on
    // the certificate.
    if (_certificateRefused && error == QAbstractSocket::SslHandshakeFailedError) details[kDetailCertificateRefused] = true;
    // The error text is read while building the argument, because transportEnded() clears _socket.
    // A disconnected signal that follows the error no longer reaches the client, so the end is
    // reported once.
    transportEnded({kCloseTransport, _socket->errorString().toStdString(), std::move(details)});
}

void WebSocketWampClient::onSocketDisconnected()
{
    if (!_socket) return;
    std::string reason = _socket->closeReason().toStdString();
    // A peer may close without giving a reason; the delegate still gets a readable one, and the
    // close code in the details.
    if (reason.empty()) reason = "the connection closed";
    transportEnded({kCloseTransport, reason, {{"closeCode", static_cast<int>(_socket->closeCode())}}});
}

void WebSocketWampClient::onSslErrors(const QList<QSslError>& errors)
{
    if (!_socket) return;
    const QList<QSslError> pardoned = pardonableErrors(errors, _socket->sslConfiguration().peerCertificateChain(), _trust);
    for (const auto& error : errors) {
        tlog("[WampClient sslErrors] %s: %s", pardoned.isEmpty() ? "refused" : "passed over",
             error.errorString().toUtf8().constData());
    }
    // With nothing pardoned the handshake is left to fail, and the flag lets onSocketError name
    // the cause. ignoreSslErrors has to be called during this signal to take effect, and passes
    // over only the errors listed.
    if (pardoned.isEmpty()) _certificateRefused = true;
    else _socket->ignoreSslErrors(pardoned);
}

// ---------------------------------------------------------------------------------------------

WampClientPtr makeWampClient(const std::string& url, const std::vector<std::string>& subprotocols,
                             const std::string& realm, WampClientDelegate delegate)
{
    // Shared ownership is required, since posting and signal routing rely on shared_from_this()
    // and weak_from_this(). Nothing is opened until connect().
    return std::make_shared<WebSocketWampClient>(url, subprotocols, realm, std::move(delegate));
}

}  // namespace tessura::wamp
