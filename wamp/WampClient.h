#pragma once
// The WAMP v2 client of a hub session (basic profile; roles caller, subscriber, publisher), as
// the rest of the client sees it. The WebSocket implementation lives behind makeWampClient().
//
// Threads: every operation may be called from any thread. Callbacks and event handlers run on the
// main queue, except the closed callback that follows a disconnect() asked for on another thread,
// which runs on that thread before disconnect() returns.
//
// Ending: when the session ends (GOODBYE, ABORT, transport failure, protocol error, disconnect)
// every pending call completes with an error and every subscription ends, before the closed
// callback runs. Dropping the last reference to a client ends its connection silently: nothing is
// called back after that.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessura::wamp {

using json = nlohmann::json;

struct CallResult {
    bool ok = false;
    json args = json::array();     // positional results
    json kwargs = json::object();  // keyword results
    std::string error;             // error URI from the router, or a local one (see below)
    json errorDetails = json::object();
};

// Local error URIs
inline constexpr const char* kErrorSessionClosed = "wamp.error.session_closed";  // the session ended first
inline constexpr const char* kErrorNotConnected = "wamp.error.not_connected";    // no session when asked
inline constexpr const char* kErrorNoSuchSubscription = "wamp.error.no_such_subscription";  // unsubscribe of a topic not subscribed
inline constexpr const char* kErrorInvalidArgument = "wamp.error.invalid_argument";  // arguments that are not a list

// Why a session ended: the code of the closed callback.
enum CloseCode : int {
    kCloseRouter = 1,         // the router sent GOODBYE or ABORT: its reason URI and details
    kCloseClient = 2,         // disconnect() was called: reason kReasonCloseRealm, no details
    kCloseTransport = 3,      // the connection failed or closed: its description; details "socketError"
                              // (QAbstractSocket::SocketError) or "closeCode" (the WebSocket close code),
                              // and kDetailCertificateRefused when the hub's certificate was not trusted
    kCloseProtocolError = 4,  // the router broke the protocol: kReasonProtocolViolation, details "message"
};

// A transport close's detail: true when the TLS trust rule refused the hub's certificate (no
// authority vouches for it, or it does not name the hub's address), which no waiting mends.
inline constexpr const char* kDetailCertificateRefused = "certificateRefused";

inline bool certificateRefused(int code, const json& details)
{
    if (code != kCloseTransport || !details.is_object()) return false;
    const auto refused = details.find(kDetailCertificateRefused);
    return refused != details.end() && refused->is_boolean() && refused->get<bool>();
}

inline constexpr const char* kReasonCloseRealm = "wamp.close.close_realm";         // our GOODBYE
inline constexpr const char* kReasonGoodbyeAndOut = "wamp.close.goodbye_and_out";  // our answer to the router's
inline constexpr const char* kReasonProtocolViolation = "wamp.error.protocol_violation";

struct Event {
    json args = json::array();
    json kwargs = json::object();
    json details = json::object();
};

using CallCompletion = std::function<void(const CallResult&)>;
using EventHandler = std::function<void(const Event&)>;
// ok, and the error URI when not ok
using ResultHandler = std::function<void(bool ok, const std::string& error)>;

class WampClient;

struct WampClientDelegate {
    // The router welcomed us.
    std::function<void(WampClient& client)> sessionEstablished;
    // The session ended: router GOODBYE/ABORT (reason URI and details), transport failure or close
    // (code, description), or our own disconnect (the client's own reason, no details).
    std::function<void(WampClient& client, int code, const std::string& reason, const json& details)> sessionClosed;
};

class WampClient : public std::enable_shared_from_this<WampClient> {
public:
    virtual ~WampClient() = default;

    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    // The router's session id as decimal text; "" while no session.
    virtual std::string sessionId() const = 0;
    // "wamp.2.msgpack" or "wamp.2.json" once agreed.
    virtual std::string subprotocol() const = 0;

    virtual void call(const std::string& procedure, const json& args, CallCompletion completion) = 0;
    virtual void subscribe(const std::string& topic, EventHandler handler, ResultHandler result) = 0;
    virtual void unsubscribe(const std::string& topic, ResultHandler result) = 0;
    virtual void publish(const std::string& topic, const json& args, const json& kwargs, const json& options,
                         ResultHandler result) = 0;
};

using WampClientPtr = std::shared_ptr<WampClient>;

// The hub session URL for an address.
inline std::string hubSessionUrl(const std::string& address)
{
    return "wss://" + address + ":8443/ws";
}

inline const std::vector<std::string>& defaultSubprotocols()
{
    static const std::vector<std::string> protocols = {"wamp.2.msgpack", "wamp.2.json"};
    return protocols;
}

// A client over a secure WebSocket (the TLS trust rule of the hub session applies).
WampClientPtr makeWampClient(const std::string& url, const std::vector<std::string>& subprotocols,
                             const std::string& realm, WampClientDelegate delegate);

}  // namespace tessura::wamp
