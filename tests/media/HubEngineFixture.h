#pragma once
// The hub session the engine's end-to-end tests stand on: the simulated hub on a loopback address
// of the test's own (so tests run side by side), a WAMP client joined as the hub's first user (so
// the hub counts its streams), and the engine on that session, reporting to a recorder.
//
// Fixtures derive from it, start the hub with the modules they need, join, and stop their own
// streams in their TearDown before handing over to this one. A step that fails is a fatal
// failure of the test; callers wrap the steps in ASSERT_NO_FATAL_FAILURE, so a hub that did not
// come up ends the test there instead of leaving it to run on without an engine.

#include "media/GathryHubController.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/media/DelegateRecorder.h"
#include "tests/support/FailureContext.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestSupport.h"
#include "wamp/WampClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessura::test {

// The usual way to write an unlimited queue, and the engine's own leaky queue of one picture, which
// a hub may copy: every stream plays them, with the engine's bound in force.
inline const char* const kUsualQueueForms[] = {
    "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0",
    "queue max-size-bytes=0 max-size-time=1 max-size-buffers=0 leaky=2",
};

class HubEngineFixture : public ::testing::Test {
protected:
    static inline const std::vector<std::string> kStatusTopic{"zvrnet.broadcast.status_changed"};
    static inline const std::vector<std::string> kStreamTopics{"zvrnet.broadcast.status_changed",
                                                               "zvrnet.broadcast.pipeline_ready"};

    // The simulated hub with `arguments`, up and its authority trusted.
    void startSimulatedHub(const std::string& address, const std::vector<std::string>& arguments,
                           int startMs = 60000)
    {
        hub = std::make_unique<HubSim>(address, arguments);
        ASSERT_TRUE(hub->start(startMs)) << hub->lastError();
        ASSERT_TRUE(hub->trustCertificate("ca"));
    }

    // Joins the started hub as "Ann" and puts the engine on the session. `beforeEngine` runs once
    // the client is admitted, before the engine joins. Returns once the engine listens to `topics`
    // (none: at once).
    void joinWithEngine(const std::string& address, const std::vector<std::string>& topics = kStreamTopics,
                        const std::function<void()>& beforeEngine = {}, int connectMs = 10000)
    {
        client = wamp::makeWampClient(wamp::hubSessionUrl(address), wamp::defaultSubprotocols(), "ZVR", {});
        client->connect();
        ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }, connectMs)) << hub->logTail();
        bool admitted = false;
        const std::string name = "Ann";
        client->call("zvrnet.message.client_connect",
                     nlohmann::json::array(
                         {0, nlohmann::json::binary(std::vector<std::uint8_t>(name.begin(), name.end())), "MAC", false}),
                     [&](const wamp::CallResult& r) { admitted = r.ok; });
        ASSERT_TRUE(waitUntil([&] { return admitted; }, connectMs));
        if (beforeEngine) beforeEngine();

        engine = media::GathryHubController::make();
        engine->setDelegate(&delegate);
        engine->setWamp(client);
        if (topics.empty()) return;
        ASSERT_TRUE(waitUntil(
            [&] {
                const nlohmann::json sessions = hub->command("wamp_sessions").value("sessions", nlohmann::json::array());
                if (sessions.empty()) return false;
                const nlohmann::json subscribed = sessions[0].value("topics", nlohmann::json::array());
                return std::all_of(topics.begin(), topics.end(), [&](const std::string& topic) {
                    return std::find(subscribed.begin(), subscribed.end(), topic) != subscribed.end();
                });
            },
            connectMs));
    }

    // Waits until what the hub has sent so far (a broadcast it owes for a change included) has been
    // handled: a call made now is answered after it on the same connection, and its answer is
    // handled after it on the main queue. A broadcast for a change goes out on the hub's next turn,
    // before it reads a call made after the change's command returned.
    bool heardTheHub(int ms = 10000)
    {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        client->call("zvrnet.message.get_status", nlohmann::json::array(),
                     [answered](const wamp::CallResult&) { *answered = true; });
        return waitUntil([&] { return answered->load(); }, ms);
    }

    // Asks the engine to play `stream` and waits until it refuses (true) or the stream reaches
    // `reached` (false, 3 for playing); nothing when neither comes within `ms`. The tests of texts
    // that may be refused or may play with the engine's effect in place start each case with it.
    std::optional<bool> refusedOrReached(std::uint32_t stream, const nlohmann::json& settings, std::uint32_t reached = 3,
                                         int ms = 15000)
    {
        engine->setState(VideoSubsystemStatePlaying, stream, settings);
        bool refused = false;
        if (!waitUntil(
                [&] {
                    refused = delegate.contains(DelegateRecorder::changed(stream, 0));
                    return refused || delegate.contains(DelegateRecorder::changed(stream, reached));
                },
                ms))
            return std::nullopt;
        return refused;
    }

    // The engine goes (the deriving fixture stopped its streams), then the session, and the time
    // limits the test changed come back.
    void TearDown() override
    {
        if (HasFailure()) {
            if (engine) printFailureContext("The streams (state/transition) when the test failed", describeStreams(*engine));
            if (hub) printFailureContext("The hub's log, last lines", hub->logTail());
        }
        if (engine) {
            engine->setDelegate(nullptr);
            engine.reset();
        }
        if (client) {
            client->disconnect();
            waitUntil([&] { return !client->isConnected(); });
            // Its close report has been made before the client goes.
            drainEventLoop();
            client.reset();
        }
        timeouts() = saved;
    }

    Timeouts saved = timeouts();
    std::unique_ptr<HubSim> hub;
    wamp::WampClientPtr client;
    DelegateRecorder delegate;
    std::shared_ptr<media::GathryHubController> engine;
};

}  // namespace tessura::test
