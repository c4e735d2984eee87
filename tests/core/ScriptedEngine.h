#pragma once
// A media engine whose streams move only when the test says so (or at once, when asked to), and
// which records every request.

#include "media/MediaEngine.h"
#include "platform/dispatch/Dispatch.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tessura::test {

class ScriptedEngine : public MediaEngine {
public:
    struct Request {
        std::uint32_t state, subsystem;
        std::optional<nlohmann::json> settings;
    };

    // Stop requests report "stopped" right away (from a stream thread, as the engine does).
    std::atomic<bool> autoStop{true};

    void setWamp(const wamp::WampClientPtr& w) override
    {
        std::lock_guard lock(mutex);
        wamp = w;
    }
    void setDelegate(GathryHubControllerDelegate* d) override { delegate = d; }
    void setState(std::uint32_t state, std::uint32_t subsystem, const std::optional<nlohmann::json>& settings) override
    {
        {
            std::lock_guard lock(mutex);
            requests.push_back({state, subsystem, settings});
        }
        if (state == 0 && autoStop && subsystem < 5) dispatch::globalQueue().async([this, subsystem] { report(subsystem, 0); });
    }
    std::uint32_t getState(std::uint32_t subsystem) override
    {
        std::lock_guard lock(mutex);
        return subsystem < 5 ? states[subsystem] : 0;
    }
    std::uint32_t getTransitionStateForVideoSubsystem(std::uint32_t subsystem) override
    {
        std::lock_guard lock(mutex);
        return subsystem < 5 ? transitions[subsystem] : 0;
    }
    void changeSetting(const std::string& key, std::uint32_t subsystem, const nlohmann::json& value) override
    {
        std::lock_guard lock(mutex);
        changes.push_back({key, subsystem, value});
    }
    void applyStreamKeys(const nlohmann::json& status) override
    {
        std::lock_guard lock(mutex);
        statuses.push_back({status, requests.size()});
    }

    // Moves a stream and tells the delegate, as a stream queue would.
    void report(std::uint32_t subsystem, std::uint32_t state)
    {
        {
            std::lock_guard lock(mutex);
            states[subsystem] = state;
            transitions[subsystem] = 0;
        }
        if (auto* d = delegate.load()) d->multicamControllerVideoSubsystem(subsystem, state, nullptr);
    }
    void setStateQuietly(std::uint32_t subsystem, std::uint32_t state, std::uint32_t transition = 0)
    {
        std::lock_guard lock(mutex);
        states[subsystem] = state;
        transitions[subsystem] = transition;
    }

    std::vector<Request> requestsFor(std::uint32_t subsystem)
    {
        std::lock_guard lock(mutex);
        std::vector<Request> out;
        for (const auto& r : requests)
            if (r.subsystem == subsystem) out.push_back(r);
        return out;
    }

    struct Change {
        std::string key;
        std::uint32_t subsystem;
        nlohmann::json value;
    };

    std::mutex mutex;
    std::array<std::uint32_t, 5> states{};
    std::array<std::uint32_t, 5> transitions{};
    std::vector<Request> requests;
    std::vector<Change> changes;
    // The statuses handed over for their stream keys, each with the number of requests before it.
    struct HandedStatus {
        nlohmann::json status;
        std::size_t requestsBefore;
    };
    std::vector<HandedStatus> statuses;
    wamp::WampClientPtr wamp;
    std::atomic<GathryHubControllerDelegate*> delegate{nullptr};
};

}  // namespace tessura::test
