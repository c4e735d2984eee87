#pragma once
// Hub calls of the media engine. Replies arrive on the main queue, so a caller that waits does so on
// a stream queue, never on the main thread.

#include "wamp/WampClient.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tessura::media {

struct HubReply {
    bool arrived = false;       // false: no reply within the wait
    wamp::CallResult result;    // when arrived
};

// Calls and waits at most `seconds`; a reply after that is dropped. Without a session the call
// fails at once, as the client fails calls made while it is not connected.
HubReply callHubAndWait(const wamp::WampClientPtr& wamp, const std::string& procedure, const nlohmann::json& args,
                        double seconds);

// Calls without waiting; the reply is not looked at.
void callHub(const wamp::WampClientPtr& wamp, const std::string& procedure, const nlohmann::json& args);

}  // namespace tessura::media
