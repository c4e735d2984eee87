/*
 * Plays the hub's side of a WAMP session in memory, so that a test decides when each welcome,
 * reply, event or close happens. The hub's factory numbers and stores each client; a client's
 * calls are recorded by the hub and answered from its table, and nearly all outcomes travel
 * through the main queue. Both ways of ending a session meet in ended(), which lets one end
 * through, fails what is pending and then reports the close. Hub tables and client tables have
 * separate mutexes, and no callback runs with either held. Set an answer or switch before starting
 * the action that reads it.
 */
#pragma once
// A scripted hub session for tests of the application core that need exact control of timing
// (the simulated hub covers the wire). Every client made by the factory belongs to one ScriptedHub,
// which answers calls from a table, welcomes or stays silent, and can end sessions.

#include "platform/dispatch/Dispatch.h"
#include "wamp/WampClient.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessura::test {

class ScriptedHub;

// Must be owned by a shared_ptr, because the posted blocks take a strong reference through
// shared_from_this() to keep the client alive until they run. The hub is held by plain reference,
// so it has to outlive its clients and their queued blocks.
class ScriptedWampClient : public wamp::WampClient {
public:
    ScriptedWampClient(ScriptedHub& hub, std::string realm, wamp::WampClientDelegate delegate)
        : realm(std::move(realm)), _hub(hub), _delegate(std::move(delegate))
    {
    }
    void connect() override;
    void disconnect() override;
    bool isConnected() const override { return _connected; }
    // Follows the connection: the first client reports "1000" once welcomed, and an empty string
    // before that and after its session has ended.
    std::string sessionId() const override { return _connected ? std::to_string(id) : std::string(); }
    std::string subprotocol() const override { return "wamp.2.msgpack"; }
    void call(const std::string& procedure, const wamp::json& args, wamp::CallCompletion completion) override;
    void subscribe(const std::string& topic, wamp::EventHandler handler, wamp::ResultHandler result) override;
    void unsubscribe(const std::string& topic, wamp::ResultHandler result) override;
    void publish(const std::string& topic, const wamp::json& args, const wamp::json& kwargs, const wamp::json& options,
                 wamp::ResultHandler result) override;

    // Hub side
    void welcome();
    void close(const std::string& reason, const wamp::json& details = wamp::json::object());
    void event(const std::string& topic, const wamp::json& args);
    // Reports a close to the application whatever the connection's state (a repeated report).
    void reportClosed(const std::string& reason)
    {
        // Goes straight to the delegate and bypasses ended(), so the client stays connected and
        // keeps its subscriptions and pending calls. Two reports therefore reach the application
        // twice, whereas two close() calls reach it once.
        dispatch::mainQueue().async([self = std::static_pointer_cast<ScriptedWampClient>(shared_from_this()), reason] {
            if (self->_delegate.sessionClosed) self->_delegate.sessionClosed(*self, 1, reason, wamp::json::object());
        });
    }

    // Answers the calls of a procedure left pending ("noReply") with this answer.
    void completePending(const std::string& procedure, bool ok, const wamp::json& result);
    // Answers the UNSUBSCRIBEs held back (ScriptedHub::holdUnsubscribes).
    void releaseUnsubscribes();

    const std::string realm;
    // Set by the hub's factory after construction; it is also the client number stored with each
    // recorded call.
    long id = 0;

private:
    void ended(int code, const std::string& reason, const wamp::json& details);
    ScriptedHub& _hub;
    wamp::WampClientDelegate _delegate;
    // Atomic because it is read without _mutex, and because ended() uses its exchange to choose
    // the one caller that may end the session.
    std::atomic<bool> _connected{false};
    // Guards the three containers below. It is never held together with the hub's mutex, so the
    // two have no lock order to respect.
    std::mutex _mutex;
    std::map<std::string, wamp::EventHandler> _subscriptions;
    // Kept in call order as a list rather than a map, since one procedure may have several
    // unanswered calls at once.
    std::vector<std::pair<std::string, wamp::CallCompletion>> _pending;
    std::vector<wamp::ResultHandler> _heldUnsubscribes;
};

class ScriptedHub {
public:
    struct Call {
        long client;
        std::string procedure;
        wamp::json args;
    };
    // A procedure's answer; "noReply" leaves the call pending until the session ends.
    struct Answer {
        bool ok = true;
        // Used only when ok is true; a failed answer carries a fixed error name and drops this
        // value.
        wamp::json result;
        bool noReply = false;
    };

    std::function<wamp::WampClientPtr(const std::string&, const std::vector<std::string>&, const std::string&,
                                      wamp::WampClientDelegate)>
    factory()
    {
        // The returned function captures the hub itself, so it must not be used after the hub is
        // gone. Only the realm and the delegate matter here; the other connection parameters are
        // ignored.
        return [this](const std::string&, const std::vector<std::string>&, const std::string& realm,
                      wamp::WampClientDelegate delegate) {
            auto client = std::make_shared<ScriptedWampClient>(*this, realm, std::move(delegate));
            std::lock_guard lock(mutex);
            // Read under the lock and before the push, so ids follow creation order: the first
            // client gets 1000, the second 1001.
            client->id = 1000 + static_cast<long>(clients.size());
            clients.push_back(client);
            return client;
        };
    }

    void answer(const std::string& procedure, Answer a)
    {
        std::lock_guard lock(mutex);
        answers[procedure] = std::move(a);
    }
    Answer answerFor(const std::string& procedure)
    {
        std::lock_guard lock(mutex);
        auto it = answers.find(procedure);
        // A procedure without an entry succeeds with a null result, so tests script only the
        // answers they care about. The answer is returned as a copy, which stays valid if the
        // table changes afterwards.
        return it == answers.end() ? Answer{true, wamp::json(nullptr)} : it->second;
    }
    void record(long client, const std::string& procedure, const wamp::json& args)
    {
        std::lock_guard lock(mutex);
        calls.push_back({client, procedure, args});
    }
    // Also finds unsubscriptions, which are recorded under "unsubscribe:" followed by the topic.
    std::vector<Call> callsOf(const std::string& procedure)
    {
        std::lock_guard lock(mutex);
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.procedure == procedure) out.push_back(c);
        return out;
    }
    // Gives the most recently created client, connected or not, and null when the factory has made
    // none.
    std::shared_ptr<ScriptedWampClient> last()
    {
        std::lock_guard lock(mutex);
        return clients.empty() ? nullptr : clients.back();
    }
    size_t clientCount()
    {
        std::lock_guard lock(mutex);
        return clients.size();
    }

    // Read once, inside connect(). When false, the session stays unopened until the test calls
    // welcome() on the client.
    bool autoWelcome = true;
    // UNSUBSCRIBEs stay unanswered until released or until the session ends (which fails them,
    // like every pending request of the real client).
    std::atomic<bool> holdUnsubscribes{false};
    // Guards the four containers below. It is public because tests read the published list
    // directly and must lock it themselves.
    std::mutex mutex;
    std::vector<std::shared_ptr<ScriptedWampClient>> clients;
    std::map<std::string, Answer> answers;
    std::vector<Call> calls;
    std::vector<std::pair<std::string, wamp::json>> published;  // topic, options
};

inline void ScriptedWampClient::connect()
{
    if (_hub.autoWelcome) welcome();
}

inline void ScriptedWampClient::welcome()
{
    dispatch::mainQueue().async([self = std::static_pointer_cast<ScriptedWampClient>(shared_from_this())] {
        // Set before the delegate is told, so calls made from within sessionEstablished already
        // find the client connected.
        self->_connected = true;
        if (self->_delegate.sessionEstablished) self->_delegate.sessionEstablished(*self);
    });
}

inline void ScriptedWampClient::ended(int code, const std::string& reason, const wamp::json& details)
{
    // Lets only the first end through. A client that was never welcomed stops here too:
    // disconnecting it reports no close.
    if (!_connected.exchange(false)) return;
    std::vector<std::pair<std::string, wamp::CallCompletion>> pending;
    std::vector<wamp::ResultHandler> unsubscribes;
    {
        // Everything is moved out under the lock and called after it is released. A completion may
        // call back into this client, and taking the non-recursive mutex again on the same thread
        // would deadlock.
        std::lock_guard lock(_mutex);
        pending.swap(_pending);
        unsubscribes.swap(_heldUnsubscribes);
        _subscriptions.clear();
    }
    // Pending requests fail before the close is reported, on the thread running this function. The
    // connected flag is already false, so a new call made from one of these completions gets the
    // not-connected error.
    for (auto& [procedure, completion] : pending) {
        wamp::CallResult failed;
        failed.error = wamp::kErrorSessionClosed;
        completion(failed);
    }
    for (auto& result : unsubscribes) result(false, wamp::kErrorSessionClosed);
    if (_delegate.sessionClosed) _delegate.sessionClosed(*this, code, reason, details);
}

inline void ScriptedWampClient::disconnect()
{
    // Like the real client: the close is reported on the thread that asked for it when that is
    // not the main thread.
    auto self = std::static_pointer_cast<ScriptedWampClient>(shared_from_this());
    // On the main thread isConnected() is still true when disconnect() returns; on another thread
    // the session has already ended and the callbacks have run.
    if (dispatch::isMainThread()) dispatch::mainQueue().async([self] { self->ended(2, "wamp.close.close_realm", {}); });
    else ended(2, "wamp.close.close_realm", {});
}

inline void ScriptedWampClient::close(const std::string& reason, const wamp::json& details)
{
    dispatch::mainQueue().async([self = std::static_pointer_cast<ScriptedWampClient>(shared_from_this()), reason, details] {
        self->ended(1, reason, details);
    });
}

inline void ScriptedWampClient::call(const std::string& procedure, const wamp::json& args, wamp::CallCompletion completion)
{
    // Recorded before the connection check, so tests also see attempts that are refused.
    _hub.record(id, procedure, args);
    ScriptedHub::Answer a = _hub.answerFor(procedure);
    // Comes before the noReply test, so a call on an unconnected client fails instead of being
    // parked. The completion is still posted, never run inside call().
    if (!_connected) {
        wamp::CallResult r;
        r.error = wamp::kErrorNotConnected;
        dispatch::mainQueue().async([completion, r] { completion(r); });
        return;
    }
    if (a.noReply) {
        std::lock_guard lock(_mutex);
        _pending.emplace_back(procedure, std::move(completion));
        return;
    }
    wamp::CallResult r;
    r.ok = a.ok;
    // The result becomes the single positional argument: {"connected": 1} arrives as
    // [{"connected": 1}].
    if (a.ok) r.args = wamp::json::array({a.result});
    else r.error = "zvrnet.error";
    dispatch::mainQueue().async([completion, r] { completion(r); });
}

inline void ScriptedWampClient::subscribe(const std::string& topic, wamp::EventHandler handler, wamp::ResultHandler result)
{
    {
        std::lock_guard lock(_mutex);
        // One handler per topic: a second subscription replaces the first.
        _subscriptions[topic] = std::move(handler);
    }
    dispatch::mainQueue().async([result] { result(true, ""); });
}

inline void ScriptedWampClient::unsubscribe(const std::string& topic, wamp::ResultHandler result)
{
    {
        std::lock_guard lock(_mutex);
        // The handler goes at once, even if the reply is held back, so an event already queued for
        // this topic is dropped.
        _subscriptions.erase(topic);
    }
    _hub.record(id, "unsubscribe:" + topic, nullptr);
    if (_hub.holdUnsubscribes) {
        std::lock_guard lock(_mutex);
        _heldUnsubscribes.push_back(std::move(result));
        return;
    }
    dispatch::mainQueue().async([result] { result(true, ""); });
}

inline void ScriptedWampClient::releaseUnsubscribes()
{
    std::vector<wamp::ResultHandler> held;
    {
        std::lock_guard lock(_mutex);
        held.swap(_heldUnsubscribes);
    }
    for (auto& result : held) dispatch::mainQueue().async([result] { result(true, ""); });
}

inline void ScriptedWampClient::completePending(const std::string& procedure, bool ok, const wamp::json& result)
{
    std::vector<wamp::CallCompletion> answered;
    {
        std::lock_guard lock(_mutex);
        // Takes every match and leaves the rest in order: with calls a, b, a pending, completing a
        // answers two and keeps b. erase() returns the next position, so the iterator advances
        // only in the other branch.
        for (auto it = _pending.begin(); it != _pending.end();) {
            if (it->first == procedure) {
                answered.push_back(std::move(it->second));
                it = _pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    wamp::CallResult r;
    r.ok = ok;
    if (ok) r.args = wamp::json::array({result});
    else r.error = "zvrnet.error";
    for (auto& completion : answered) dispatch::mainQueue().async([completion, r] { completion(r); });
}

inline void ScriptedWampClient::publish(const std::string& topic, const wamp::json&, const wamp::json&,
                                    const wamp::json& options, wamp::ResultHandler result)
{
    {
        std::lock_guard lock(_hub.mutex);
        _hub.published.emplace_back(topic, options);
    }
    dispatch::mainQueue().async([result] { result(true, ""); });
}

inline void ScriptedWampClient::event(const std::string& topic, const wamp::json& args)
{
    dispatch::mainQueue().async([self = std::static_pointer_cast<ScriptedWampClient>(shared_from_this()), topic, args] {
        wamp::EventHandler handler;
        {
            std::lock_guard lock(self->_mutex);
            // The lookup happens when the block runs, not when the event was sent, so an
            // unsubscribe or a session end in between discards it.
            auto it = self->_subscriptions.find(topic);
            if (it == self->_subscriptions.end()) return;
            // Copied so that the lock can be released before the call; the handler may then
            // unsubscribe its own topic without destroying itself or deadlocking.
            handler = it->second;
        }
        wamp::Event e;
        e.args = args;
        handler(e);
    });
}

}  // namespace tessura::test
