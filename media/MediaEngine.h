#pragma once
// The media engine as the application core sees it: stream requests, queries, live setting
// changes, the lent hub session and the delegate that hears back. GathryHubController is the real
// engine; tests of the core drive a scripted one.

#include "common/StreamTypes.h"
#include "wamp/WampClient.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tessura {

// Callbacks come on whatever thread made the change: a stream queue, the main queue, a GStreamer
// streaming thread or the GLib main-loop thread.
class GathryHubControllerDelegate {
public:
    virtual ~GathryHubControllerDelegate() = default;
    // A stream reached state 1, 2, 3 or 0. userData is always null.
    virtual void multicamControllerVideoSubsystem(std::uint32_t videoSubsystem, std::uint32_t stateChanged,
                                                  const void* userData) = 0;
    // A request was refused or a start failed while setting up.
    virtual void multicamControllerVideoSubsystemStateChangeFailed(std::uint32_t videoSubsystem) = 0;
    // A stream failed after set-up (start timer ran out, or its watchdog saw no data).
    virtual void multicamControllerVideoSubsystemFailed(std::uint32_t videoSubsystem) = 0;
};

class MediaEngine {
public:
    virtual ~MediaEngine() = default;

    // Lends the established hub session.
    virtual void setWamp(const wamp::WampClientPtr& wamp) = 0;
    // Once it returns, the delegate set before is called no more (a call in flight on another
    // thread has ended): the delegate may go then.
    virtual void setDelegate(GathryHubControllerDelegate* delegate) = 0;
    // state 3 start, 2 pause, 0 stop; settings replace the stored ones when given.
    virtual void setState(std::uint32_t state, std::uint32_t videoSubsystem,
                          const std::optional<nlohmann::json>& settings) = 0;
    virtual std::uint32_t getState(std::uint32_t videoSubsystem) = 0;
    virtual std::uint32_t getTransitionStateForVideoSubsystem(std::uint32_t videoSubsystem) = 0;
    // A null value removes the key.
    virtual void changeSetting(const std::string& key, std::uint32_t videoSubsystem, const nlohmann::json& value) = 0;
    // A hub status the application fetched (main queue): the engine hears the statuses the hub
    // broadcasts on its own, but not the replies to the application's calls, and the stream key
    // pair of the status after admission may be the first the hub names to this client.
    virtual void applyStreamKeys(const nlohmann::json& status) = 0;
};

}  // namespace tessura
