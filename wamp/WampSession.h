#pragma once
// The protocol side of one WAMP session, without a transport: it turns our requests into messages,
// matches the router's messages to the requests, delivers events, and decides when the session
// ends. The transport (WebSocketWampClient) hands it decoded messages and carries what it sends.
//
// Single-threaded: the owner calls it on one thread (the main thread) and it calls the completions,
// handlers and hooks there, synchronously.

#include "wamp/WampClient.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessura::wamp {

struct CloseInfo {
    int code = 0;
    std::string reason;
    json details = json::object();
};

class WampSession {
public:
    struct Hooks {
        std::function<void(const json& message)> send;
        // The session is over on the wire: close the transport. awaitGoodbye is true after our own
        // GOODBYE, whose answer the router may still send.
        std::function<void(bool awaitGoodbye)> closeTransport;
        std::function<void()> established;
        // Runs once, after every pending request has failed and every subscription has ended.
        std::function<void(const CloseInfo& info)> ended;
    };

    enum class State { Idle, Joining, Established, Closed };

    WampSession(std::string realm, Hooks hooks);
    WampSession(const WampSession&) = delete;
    WampSession& operator=(const WampSession&) = delete;

    // The transport is open: say HELLO.
    void start();
    // One message from the router, already decoded.
    void receive(const json& message);
    // The router sent something that cannot be read (or agreed to nothing we speak).
    void violation(const std::string& what);
    // Our own end of the session (GOODBYE when established). False when it had already ended.
    bool leave();
    // The transport failed or closed under us.
    void transportLost(const CloseInfo& info);

    void call(const std::string& procedure, const json& args, CallCompletion completion);
    void subscribe(const std::string& topic, EventHandler handler, ResultHandler result);
    void unsubscribe(const std::string& topic, ResultHandler result);
    void publish(const std::string& topic, const json& args, const json& kwargs, const json& options,
                 ResultHandler result);

    State state() const { return _state; }
    std::uint64_t sessionId() const { return _sessionId; }

private:
    struct Pending {
        int code = 0;  // kCall, kSubscribe, kUnsubscribe or kPublish
        CallCompletion call;
        ResultHandler result;
        EventHandler handler;  // kSubscribe
        std::string topic;     // kSubscribe
    };

    void onWelcome(const json& m);
    void onGoodbye(const json& m);
    void onAbort(const json& m);
    void onError(const json& m);
    void onResult(const json& m);
    void onSubscribed(const json& m);
    void onUnsubscribed(const json& m);
    void onPublished(const json& m);
    void onEvent(const json& m);

    std::uint64_t newRequest(Pending pending);
    // The pending request of an answer, taken out of the table; false (and the session ended)
    // when the answer matches no request of that kind.
    bool takePending(const json& requestId, int code, const char* answer, Pending& out);
    void finish(CloseInfo info);

    std::string _realm;
    Hooks _hooks;
    State _state = State::Idle;
    std::uint64_t _sessionId = 0;
    std::uint64_t _lastRequestId = 0;
    std::map<std::uint64_t, Pending> _pending;
    std::map<std::uint64_t, std::vector<EventHandler>> _subscriptions;  // handlers by subscription id
    std::map<std::string, std::uint64_t> _topics;                       // topic -> subscription id
};

}  // namespace tessura::wamp
