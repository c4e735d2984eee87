#pragma once
// A scripted hub session for the engine's tests: calls are recorded and answered by responders
// (or never), events are delivered on the main queue like the real client does.

#include "wamp/WampClient.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessura::test {

class FakeWampClient : public wamp::WampClient {
public:
    struct Call {
        std::string procedure;
        nlohmann::json args;
    };
    // The reply to a call, or nothing to leave it unanswered.
    using Responder = std::function<std::optional<wamp::CallResult>(const nlohmann::json& args)>;

    static wamp::CallResult ok(nlohmann::json args = nlohmann::json::array());
    static wamp::CallResult error(const std::string& uri = "wamp.error.runtime_error");
    // A pipeline text as the hub sends it: UTF-8 bytes.
    static wamp::CallResult text(const std::string& text);

    // Procedures without a responder are answered with an empty result.
    void respond(const std::string& procedure, Responder responder);
    // Delivers an event to the topic's handler on the main queue.
    void deliver(const std::string& topic, nlohmann::json args);
    std::vector<Call> calls(const std::string& procedure = "") const;
    void setConnected(bool connected);

    // wamp::WampClient
    void connect() override {}
    void disconnect() override;
    bool isConnected() const override;
    std::string sessionId() const override { return "1"; }
    std::string subprotocol() const override { return "wamp.2.json"; }
    void call(const std::string& procedure, const nlohmann::json& args, wamp::CallCompletion completion) override;
    void subscribe(const std::string& topic, wamp::EventHandler handler, wamp::ResultHandler result) override;
    void unsubscribe(const std::string& topic, wamp::ResultHandler result) override;
    void publish(const std::string& topic, const nlohmann::json& args, const nlohmann::json& kwargs,
                 const nlohmann::json& options, wamp::ResultHandler result) override;

private:
    mutable std::mutex _mutex;
    bool _connected = true;
    std::map<std::string, Responder> _responders;
    std::map<std::string, wamp::EventHandler> _handlers;
    std::vector<Call> _calls;
    std::vector<wamp::CallCompletion> _unanswered;
};

}  // namespace tessura::test
