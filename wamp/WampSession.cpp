/*
 * Runs the client's side of one WAMP session as a state machine that reaches the transport only
 * through hooks, while its owner feeds in decoded messages and news of a lost transport. The
 * states go from Idle through Joining and Established to Closed, and never back. A request is
 * filed under its id before it is sent; the answer takes it out by id and kind and runs its
 * callback. Every ending passes through finish(), which fails what still waits and then reports
 * the end. Nothing here takes a lock, so calls must not overlap across threads.
 */
#include "wamp/WampSession.h"

#include "wamp/WampMessages.h"

#include "platform/log/Log.h"

#include <utility>

namespace tessura::wamp {

namespace {

// Both bounds are inclusive. Handlers test this first in their conditions, because indexing a
// const json array past its end is undefined.
bool hasShape(const json& m, size_t least, size_t most)
{
    return m.size() >= least && m.size() <= most;
}

// The optional positional and keyword arguments that end a message, from index `at`. Some routers
// write `null` where they have no arguments to give (`[50,1,{},[...],null]`): that is read as
// none. Any other type in those places is a fault of the router.
bool readPayload(const json& m, size_t at, json& args, json& kwargs)
{
    args = json::array();
    kwargs = json::object();
    if (m.size() > at && !m[at].is_null()) {
        if (!m[at].is_array()) return false;
        args = m[at];
    }
    if (m.size() > at + 1 && !m[at + 1].is_null()) {
        if (!m[at + 1].is_object()) return false;
        kwargs = m[at + 1];
    }
    return true;
}

// A message code or request type, read wide so that a huge value cannot wrap onto a known one.
std::int64_t codeOf(const json& value)
{
    // 4294967344 is 2^32 + 48 and would become CALL if cut to 32 bits; here it gives -1, which
    // matches no code. Negative values pass through and match none either.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0xffff ? -1 : value.get<std::int64_t>();
    return value.get<std::int64_t>();
}

const char* codeName(int code)
{
    switch (code) {
    case kCall: return "CALL";
    case kSubscribe: return "SUBSCRIBE";
    case kUnsubscribe: return "UNSUBSCRIBE";
    case kPublish: return "PUBLISH";
    default: return "?";
    }
}

// Null stands for no arguments. Other types come back unchanged, so the caller's is_array() test
// still refuses them.
json argumentList(const json& args)
{
    return args.is_null() ? json::array() : args;
}

}  // namespace

WampSession::WampSession(std::string realm, Hooks hooks) : _realm(std::move(realm)), _hooks(std::move(hooks)) {}

void WampSession::start()
{
    if (_state != State::Idle) return;
    // Set before HELLO is sent, since receive() ignores whatever arrives while Idle.
    _state = State::Joining;
    // No authentication methods: the hub is authenticated by TLS, the client by nothing.
    json roles = {{"caller", json::object()}, {"subscriber", json::object()}, {"publisher", json::object()}};
    // json::array() forces a list, whereas the inner braces become an object because each entry is
    // a pair that starts with a string.
    _hooks.send(json::array({kHello, _realm, {{"roles", roles}, {"agent", "Tessura"}}}));
}

// Before WELCOME only WELCOME and ABORT are legal. A message that comes after the end is ignored,
// not answered as a violation.
void WampSession::receive(const json& m)
{
    if (_state == State::Closed || _state == State::Idle) return;
    if (!m.is_array() || m.empty() || !m[0].is_number_integer()) {
        violation("a message that is not a list beginning with a code");
        return;
    }
    const std::int64_t code = codeOf(m[0]);
    if (_state == State::Joining) {
        if (code == kWelcome) onWelcome(m);
        else if (code == kAbort) onAbort(m);
        else violation("message " + std::to_string(code) + " before WELCOME");
        return;
    }
    switch (code) {
    case kWelcome: violation("a second WELCOME"); break;
    case kAbort: onAbort(m); break;
    case kGoodbye: onGoodbye(m); break;
    case kError: onError(m); break;
    case kResult: onResult(m); break;
    case kSubscribed: onSubscribed(m); break;
    case kUnsubscribed: onUnsubscribed(m); break;
    case kPublished: onPublished(m); break;
    case kEvent: onEvent(m); break;
    default: violation("message " + std::to_string(code) + " is not one a caller, subscriber and publisher receives");
    }
}

void WampSession::onWelcome(const json& m)
{
    if (!hasShape(m, 3, 3) || !isId(m[1]) || !m[2].is_object()) {
        violation("malformed WELCOME");
        return;
    }
    // Id and state are set before the hook runs, so that it can already make calls and
    // subscriptions.
    _sessionId = m[1].get<std::uint64_t>();
    _state = State::Established;
    _hooks.established();
}

void WampSession::onAbort(const json& m)
{
    if (!hasShape(m, 3, 3) || !m[1].is_object() || !m[2].is_string()) {
        violation("malformed ABORT");
        return;
    }
    _hooks.closeTransport(false);
    finish({kCloseRouter, m[2].get<std::string>(), m[1]});
}

void WampSession::onGoodbye(const json& m)
{
    if (!hasShape(m, 3, 3) || !m[1].is_object() || !m[2].is_string()) {
        violation("malformed GOODBYE");
        return;
    }
    // The answer has to go out before the transport is closed. finish() then reports the router's
    // own reason and details, not ours.
    _hooks.send(json::array({kGoodbye, json::object(), kReasonGoodbyeAndOut}));
    _hooks.closeTransport(false);
    finish({kCloseRouter, m[2].get<std::string>(), m[1]});
}

// Finds the request that an answer belongs to and hands it over in out. Both id and kind must
// match: a SUBSCRIBED carrying the id of a pending CALL is a violation. On false the session has
// already ended, and the caller must simply return.
bool WampSession::takePending(const json& requestId, int code, const char* answer, Pending& out)
{
    if (!isId(requestId)) {
        violation(std::string("malformed ") + answer);
        return false;
    }
    auto it = _pending.find(requestId.get<std::uint64_t>());
    if (it == _pending.end() || it->second.code != code) {
        violation(std::string(answer) + " for no pending " + codeName(code));
        return false;
    }
    out = std::move(it->second);
    // Erased before the callback runs, so the callback may file new requests, and a second answer
    // to the same id counts as a violation.
    _pending.erase(it);
    return true;
}

// The fields are the code, the request type, the request id, details and the error URI, then
// optional arguments from index 5. [8,48,3,{},"some.error"] thus fails call 3 with that URI. Only
// a call receives the details and arguments; the other requests get the URI alone.
void WampSession::onError(const json& m)
{
    json args, kwargs;
    if (!hasShape(m, 5, 7) || !m[1].is_number_integer() || !m[3].is_object() || !m[4].is_string() ||
        !readPayload(m, 5, args, kwargs)) {
        violation("malformed ERROR");
        return;
    }
    const std::int64_t code = codeOf(m[1]);
    // Checked before the lookup, so the cast to int below cannot change the value.
    if (code != kCall && code != kSubscribe && code != kUnsubscribe && code != kPublish) {
        violation("ERROR for request type " + std::to_string(code));
        return;
    }
    Pending pending;
    if (!takePending(m[2], static_cast<int>(code), "ERROR", pending)) return;
    std::string error = m[4].get<std::string>();
    if (code == kCall) {
        CallResult result;
        result.ok = false;
        result.error = error;
        result.errorDetails = m[3];
        result.args = std::move(args);
        result.kwargs = std::move(kwargs);
        if (pending.call) pending.call(result);
    } else if (pending.result) {
        pending.result(false, error);
    }
}

void WampSession::onResult(const json& m)
{
    json args, kwargs;
    if (!hasShape(m, 3, 5) || !m[2].is_object() || !readPayload(m, 3, args, kwargs)) {
        violation("malformed RESULT");
        return;
    }
    Pending pending;
    if (!takePending(m[1], kCall, "RESULT", pending)) return;
    CallResult result;
    result.ok = true;
    result.args = std::move(args);
    result.kwargs = std::move(kwargs);
    if (pending.call) pending.call(result);
}

// The handler has waited in the pending request until now, because events carry the subscription
// id and not the topic, and the id is first known here.
void WampSession::onSubscribed(const json& m)
{
    if (!hasShape(m, 3, 3) || !isId(m[2])) {
        violation("malformed SUBSCRIBED");
        return;
    }
    Pending pending;
    if (!takePending(m[1], kSubscribe, "SUBSCRIBED", pending)) return;
    const auto id = m[2].get<std::uint64_t>();
    // A second subscription to a topic gets the same id from the router: its handler joins the others.
    _subscriptions[id].push_back(std::move(pending.handler));
    // Recorded before the result callback, so that the callback can already unsubscribe from the
    // topic.
    _topics[pending.topic] = id;
    if (pending.result) pending.result(true, "");
}

// Only reports the outcome: unsubscribe() removed the handlers when it was asked.
void WampSession::onUnsubscribed(const json& m)
{
    // The advanced profile adds details: tolerated.
    if (!hasShape(m, 2, 3) || (m.size() == 3 && !m[2].is_object())) {
        violation("malformed UNSUBSCRIBED");
        return;
    }
    Pending pending;
    if (!takePending(m[1], kUnsubscribe, "UNSUBSCRIBED", pending)) return;
    if (pending.result) pending.result(true, "");
}

void WampSession::onPublished(const json& m)
{
    if (!hasShape(m, 3, 3) || !isId(m[2])) {
        violation("malformed PUBLISHED");
        return;
    }
    Pending pending;
    if (!takePending(m[1], kPublish, "PUBLISHED", pending)) return;
    if (pending.result) pending.result(true, "");
}

// The fields are the code, the subscription id, the publication id and details, then optional
// arguments from index 4.
void WampSession::onEvent(const json& m)
{
    Event event;
    if (!hasShape(m, 4, 6) || !isId(m[1]) || !isId(m[2]) || !m[3].is_object() ||
        !readPayload(m, 4, event.args, event.kwargs)) {
        violation("malformed EVENT");
        return;
    }
    // An event may cross our UNSUBSCRIBE on the wire: one for no subscription is dropped.
    auto it = _subscriptions.find(m[1].get<std::uint64_t>());
    if (it == _subscriptions.end()) return;
    event.details = m[3];
    // A handler may end the session or the subscription: work on a copy.
    const std::vector<EventHandler> handlers = it->second;
    for (const auto& handler : handlers) {
        // Tested before each handler, since an earlier one may have ended the session. A handler
        // that only unsubscribes does not stop this round: the rest of the copy still gets the
        // event.
        if (_state != State::Established) break;
        if (handler) handler(event);
    }
}

// Ends the session over a fault of the router. ABORT goes out before the transport closes, and the
// same text reaches the log, the router and the closing details.
void WampSession::violation(const std::string& what)
{
    if (_state == State::Closed) return;
    tlog("[WampClient protocolViolation] %s", what.c_str());
    if (_state != State::Idle) {
        _hooks.send(json::array({kAbort, {{"message", what}}, kReasonProtocolViolation}));
    }
    _hooks.closeTransport(false);
    finish({kCloseProtocolError, kReasonProtocolViolation, {{"message", what}}});
}

// Does not wait for the router's GOODBYE: pending requests fail and the end is reported before
// this returns. GOODBYE is sent only in an established session; earlier the transport is just
// closed. False means the session had already ended and nothing was done.
bool WampSession::leave()
{
    if (_state == State::Closed) return false;
    if (_state == State::Established) {
        _hooks.send(json::array({kGoodbye, json::object(), kReasonCloseRealm}));
        _hooks.closeTransport(true);
    } else {
        _hooks.closeTransport(false);
    }
    finish({kCloseClient, kReasonCloseRealm, json::object()});
    return true;
}

void WampSession::transportLost(const CloseInfo& info)
{
    // The transport may also go down after an ending already reported; the first reason stands.
    if (_state == State::Closed) return;
    finish(info);
}

// The order matters: the state changes first, then the tables are emptied, then the waiting
// callbacks run, and the end is reported last.
void WampSession::finish(CloseInfo info)
{
    // With the state already Closed, a callback below that makes a new call gets
    // kErrorNotConnected at once instead of filing a request that nobody would answer.
    _state = State::Closed;
    // Nothing may wait for an answer that can no longer come.
    auto pending = std::move(_pending);
    // A moved-from container has no guaranteed content, so it is cleared explicitly.
    _pending.clear();
    _subscriptions.clear();
    _topics.clear();
    for (auto& [id, request] : pending) {
        if (request.code == kCall) {
            CallResult result;
            result.error = kErrorSessionClosed;
            if (request.call) request.call(result);
        } else if (request.result) {
            request.result(false, kErrorSessionClosed);
        }
    }
    if (_hooks.ended) _hooks.ended(info);
}

// Files the request under the next id. Callers send only afterwards, so an answer finds its entry
// however soon it comes.
std::uint64_t WampSession::newRequest(Pending pending)
{
    _lastRequestId = nextRequestId(_lastRequestId);
    _pending[_lastRequestId] = std::move(pending);
    return _lastRequestId;
}

void WampSession::call(const std::string& procedure, const json& args, CallCompletion completion)
{
    CallResult failure;
    if (_state != State::Established) failure.error = kErrorNotConnected;
    else if (!argumentList(args).is_array()) failure.error = kErrorInvalidArgument;
    // A refused call uses up no id, and its completion runs before call() returns.
    if (!failure.error.empty()) {
        if (completion) completion(failure);
        return;
    }
    Pending pending;
    pending.code = kCall;
    pending.call = std::move(completion);
    auto id = newRequest(std::move(pending));
    json message = json::array({kCall, id, json::object(), procedure});
    // Null and empty arguments are left out: [48,5,{},"p"], against [48,5,{},"p",[1]] when there
    // is one.
    if (!argumentList(args).empty()) message.push_back(args);
    _hooks.send(message);
}

// The handler is not active yet: it travels with the request and is registered by onSubscribed().
// If the router answers ERROR, it is dropped with the request.
void WampSession::subscribe(const std::string& topic, EventHandler handler, ResultHandler result)
{
    if (_state != State::Established) {
        if (result) result(false, kErrorNotConnected);
        return;
    }
    Pending pending;
    pending.code = kSubscribe;
    pending.result = std::move(result);
    pending.handler = std::move(handler);
    pending.topic = topic;
    auto id = newRequest(std::move(pending));
    _hooks.send(json::array({kSubscribe, id, json::object(), topic}));
}

void WampSession::unsubscribe(const std::string& topic, ResultHandler result)
{
    if (_state != State::Established) {
        if (result) result(false, kErrorNotConnected);
        return;
    }
    auto topicIt = _topics.find(topic);
    if (topicIt == _topics.end()) {
        if (result) result(false, kErrorNoSuchSubscription);
        return;
    }
    // Every handler of the topic ends now; events already on their way are dropped.
    const auto subscriptionId = topicIt->second;
    // Both tables are cleared before the request is sent, so a second unsubscribe from the topic
    // gets kErrorNoSuchSubscription even while the first awaits its answer.
    _topics.erase(topicIt);
    _subscriptions.erase(subscriptionId);
    Pending pending;
    pending.code = kUnsubscribe;
    pending.result = std::move(result);
    auto id = newRequest(std::move(pending));
    _hooks.send(json::array({kUnsubscribe, id, subscriptionId}));
}

void WampSession::publish(const std::string& topic, const json& args, const json& kwargs, const json& options,
                          ResultHandler result)
{
    if (_state != State::Established) {
        if (result) result(false, kErrorNotConnected);
        return;
    }
    // Null counts as empty for all three parameters; any other wrong type is refused before an id
    // is used.
    const json list = argumentList(args);
    const json keywords = kwargs.is_null() ? json::object() : kwargs;
    const json opts = options.is_null() ? json::object() : options;
    if (!list.is_array() || !keywords.is_object() || !opts.is_object()) {
        if (result) result(false, kErrorInvalidArgument);
        return;
    }
    // Only an acknowledged publication has an answer to wait for; the router answers nothing else.
    const auto flag = opts.find("acknowledge");
    const bool acknowledged = flag != opts.end() && flag->is_boolean() && flag->get<bool>();
    Pending pending;
    pending.code = kPublish;
    // result is moved away only when acknowledged; otherwise it stays usable for the call at the
    // end.
    pending.result = acknowledged ? std::move(result) : ResultHandler();
    std::uint64_t id;
    if (acknowledged) {
        id = newRequest(std::move(pending));
    } else {
        // An unacknowledged publication still takes an id from the shared sequence, but is not
        // filed, as its entry would never be removed by an answer.
        _lastRequestId = nextRequestId(_lastRequestId);
        id = _lastRequestId;
    }
    json message = json::array({kPublish, id, opts, topic});
    // Keyword arguments are recognised by position, so an empty list holds the place before them:
    // [16,9,{},"t",[],{"a":1}].
    if (!list.empty() || !keywords.empty()) message.push_back(list);
    if (!keywords.empty()) message.push_back(keywords);
    _hooks.send(message);
    // Success here means only that the message was handed to the send hook, not that the router
    // accepted it.
    if (!acknowledged && result) result(true, "");
}

}  // namespace tessura::wamp
