/*
 * Plays a WAMP session in memory: a test scripts replies and the connection state, and the code
 * under test meets them through the client interface. One mutex guards the flag, the maps, the
 * call log and the parked completions. Responders run on the caller's thread with the mutex
 * released, while completions and event handlers go through the main queue, so a test must let
 * that queue run before it checks a result.
 */
#include "tests/media/FakeWampClient.h"

#include "platform/dispatch/Dispatch.h"

namespace tessura::test {

wamp::CallResult FakeWampClient::ok(nlohmann::json args)
{
    wamp::CallResult result;
    result.ok = true;
    result.args = std::move(args);
    return result;
}

wamp::CallResult FakeWampClient::error(const std::string& uri)
{
    wamp::CallResult result;
    result.error = uri;
    return result;
}

wamp::CallResult FakeWampClient::text(const std::string& text)
{
    // The argument list holds one binary element: "ab" becomes an array of one two-byte value, not
    // a JSON string.
    return ok(nlohmann::json::array({nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()))}));
}

void FakeWampClient::respond(const std::string& procedure, Responder responder)
{
    std::lock_guard lock(_mutex);
    _responders[procedure] = std::move(responder);
}

void FakeWampClient::deliver(const std::string& topic, nlohmann::json args)
{
    wamp::EventHandler handler;
    {
        std::lock_guard lock(_mutex);
        auto it = _handlers.find(topic);
        if (it == _handlers.end()) return;
        // Copied under the lock, so an event already queued still reaches this handler after an
        // unsubscribe. The connection flag plays no part here.
        handler = it->second;
    }
    wamp::Event event;
    event.args = std::move(args);
    dispatch::mainQueue().async([handler, event] { handler(event); });
}

std::vector<FakeWampClient::Call> FakeWampClient::calls(const std::string& procedure) const
{
    std::lock_guard lock(_mutex);
    std::vector<Call> out;
    for (const auto& c : _calls)
        if (procedure.empty() || c.procedure == procedure) out.push_back(c);
    return out;
}

void FakeWampClient::setConnected(bool connected)
{
    std::lock_guard lock(_mutex);
    // Flips the flag alone: handlers and parked calls stay, unlike in disconnect().
    _connected = connected;
}

void FakeWampClient::disconnect()
{
    std::vector<wamp::CallCompletion> pending;
    {
        std::lock_guard lock(_mutex);
        _connected = false;
        // Taking the completions out under the lock means a second disconnect() cannot fail them
        // again.
        pending.swap(_unanswered);
        _handlers.clear();
    }
    // As the real client: pending calls fail when the session ends.
    for (auto& completion : pending)
        dispatch::mainQueue().async([completion] { completion(error(wamp::kErrorSessionClosed)); });
}

bool FakeWampClient::isConnected() const
{
    std::lock_guard lock(_mutex);
    return _connected;
}

void FakeWampClient::call(const std::string& procedure, const nlohmann::json& args, wamp::CallCompletion completion)
{
    Responder responder;
    {
        std::lock_guard lock(_mutex);
        // Logged before the connection check, so calls() also lists calls refused as not
        // connected.
        _calls.push_back({procedure, args});
        if (!_connected) {
            dispatch::mainQueue().async([completion] { completion(error(wamp::kErrorNotConnected)); });
            return;
        }
        auto it = _responders.find(procedure);
        // Copied so that it runs unlocked; a responder may then use respond() or calls() without
        // deadlocking on the non-recursive mutex.
        if (it != _responders.end()) responder = it->second;
    }
    std::optional<wamp::CallResult> reply = responder ? responder(args) : std::optional<wamp::CallResult>(ok());
    if (!reply) {
        std::lock_guard lock(_mutex);
        // Parked until disconnect() fails it.
        _unanswered.push_back(std::move(completion));
        return;
    }
    dispatch::mainQueue().async([completion, result = *reply] { completion(result); });
}

void FakeWampClient::subscribe(const std::string& topic, wamp::EventHandler handler, wamp::ResultHandler result)
{
    {
        std::lock_guard lock(_mutex);
        // One handler per topic: a second subscription replaces the first.
        _handlers[topic] = std::move(handler);
    }
    if (result) dispatch::mainQueue().async([result] { result(true, ""); });
}

void FakeWampClient::unsubscribe(const std::string& topic, wamp::ResultHandler result)
{
    {
        std::lock_guard lock(_mutex);
        _handlers.erase(topic);
    }
    if (result) dispatch::mainQueue().async([result] { result(true, ""); });
}

void FakeWampClient::publish(const std::string&, const nlohmann::json&, const nlohmann::json&, const nlohmann::json&,
                             wamp::ResultHandler result)
{
    // Reports success even when disconnected, and calls() shows nothing of it.
    if (result) dispatch::mainQueue().async([result] { result(true, ""); });
}

}  // namespace tessura::test
