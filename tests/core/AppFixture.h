#pragma once
// An Application wired to fakes: a recording interface, a scripted engine and hub session, fake
// power and Do-Not-Disturb layers, and counters for discovery and the session log.

#include "core/Application.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/dnd/DoNotDisturb.h"
#include "platform/paths/Paths.h"
#include "platform/power/PowerAssertion.h"
#include "platform/systemnotifier/SystemNotifier.h"
#include "tests/core/ScriptedWamp.h"
#include "tests/core/RecordingHotKeys.h"
#include "tests/core/RecordingUi.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/core/Settle.h"
#include "tests/support/FailureContext.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace tessura::test {

struct FakePower : PowerAssertion {
    std::atomic<int> created{0}, released{0};
    std::atomic<std::uint32_t> next{41};
    bool fail = false;
    std::uint32_t create(const std::string&, int, const std::string&) override
    {
        if (fail) return 0;
        ++created;
        return ++next;
    }
    bool release(std::uint32_t) override
    {
        ++released;
        return true;
    }
};

struct FakeDoNotDisturb : DoNotDisturb {
    std::atomic<bool> on{false};
    std::atomic<int> ons{0}, offs{0};
    bool turnOn() override
    {
        ++ons;
        on = true;
        return true;
    }
    bool turnOff() override
    {
        ++offs;
        on = false;
        return true;
    }
    bool isOn() const override { return on; }
};

struct AppFixture : ::testing::Test {
    TempHome home;
    Defaults defaults{home.configHome() + "/tessura/preferences.json"};
    RecordingUi ui;
    ScriptedHub wampHub;
    ScriptedEngine engine;
    FakePower power;
    FakeDoNotDisturb dnd;
    RecordingHotKeys hotKeys;
    NotificationCenter center;
    Timeouts savedTimeouts = timeouts();
    std::atomic<int> discoveryStarts{0}, discoveryStops{0}, logStarts{0}, logStops{0};
    std::atomic<int> sessionFlagOn{0}, sessionFlagOff{0};
    std::mutex postedMutex;
    std::vector<std::string> posted;
    std::map<std::string, DiscoveredHubPtr> hubs;
    int plugins = 1;
    // Set to use real hot keys instead of the recording ones.
    HotKeys* useHotKeys = nullptr;
    // The update manifest's entry as the application fetches it (unset: no update check).
    std::function<nlohmann::json()> latestVersion;
    // Set to use a real engine instead of the scripted one.
    MediaEngine* useEngine = nullptr;
    // The texts of localisation keys (unset: a key shows as itself).
    std::function<std::string(const std::string&)> localize;
    // Set to use a real client (the simulated hub) instead of the scripted one.
    std::function<wamp::WampClientPtr(const std::string&, const std::vector<std::string>&, const std::string&,
                                      wamp::WampClientDelegate)>
        useRealWamp;
    std::unique_ptr<Application> app;
    // The system-wide observers the application holds now.
    std::set<SystemNotifier::Token> systemObservers;

    AppFixture()
    {
        Timeouts& t = timeouts();
        // The scripted hub opens at once; a slow machine or the thread checker may still take
        // longer than a fraction of a second.
        t.sessionOpen = 2.0;
        t.clientDisconnect = 0.3;
        t.heartBeat = 0.3;
        t.streamStop = 0.3;
        t.stopAllStreams = 0.5;
        t.recoveryPause = 0.01;
    }
    ~AppFixture() override { shutdown(); }

    // A failed test shows where the application stood, and the hub's last words when
    // `failureLog` gives them. Fixtures with a TearDown of their own call this one first.
    std::function<std::string()> failureLog;
    void TearDown() override
    {
        if (!HasFailure() || !app) return;
        const Application::Roles r = app->roles();
        std::string text = "roles: client " + std::to_string(r.client) + ", leaving " + std::to_string(r.transition) +
                           ", presenter " + std::to_string(r.presenter) + ", multicam " + std::to_string(r.multicam) +
                           "; warning " + (app->isWarningActive() ? "on" : "off");
        if (MediaEngine* engine = app->mediaEngine()) text += "\nstreams (state/transition): " + describeStreams(*engine);
        printFailureContext("The application when the test failed", text);
        if (failureLog) printFailureContext("The hub's log, last lines", failureLog());
    }

    // Ends the application once its background work (blocking stops, recoveries) has run.
    void shutdown()
    {
        if (!app) {
            timeouts() = savedTimeouts;
            return;
        }
        engine.delegate = nullptr;
        if (useEngine) useEngine->setDelegate(nullptr);
        settle();
        app.reset();
        settle();
        timeouts() = savedTimeouts;
    }

    DiscoveredHubPtr addHub(const std::string& address, int users = 0, bool auth = false, const std::string& version = "2.3.0.0")
    {
        auto hub = std::make_shared<DiscoveredHub>();
        hub->setRoom("Room " + address);
        hub->setRealm("ZVR");
        hub->setIp(address);
        hub->setUsers(users);
        hub->setAuth(auth);
        hub->setVersion(version);
        hub->setRoomCode(0);
        hub->setHdmi(false);
        hub->setAlwaysPasscode(false);
        hub->setWifi(false);
        hub->setIcon(0);
        hub->setName("");
        hub->setMaxUsers(30);
        hubs["ZVR@" + address] = hub;
        return hub;
    }

    void start()
    {
        ApplicationDependencies d;
        d.defaults = &defaults;
        d.ui = &ui;
        d.power = &power;
        d.doNotDisturb = &dnd;
        d.notificationCenter = &center;
        d.hotKeys = useHotKeys ? useHotKeys : &hotKeys;
        d.instanceName = "com.example.app-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        d.bundleVersion = "2.3.0.0";
        d.localizedString = localize;
        d.settingsEnvironment.localizedHostName = [] { return std::string("Tester"); };
        d.makeWampClient = useRealWamp ? useRealWamp : wampHub.factory();
        d.mediaEngine = [this]() -> MediaEngine* { return useEngine ? useEngine : &engine; };
        d.discoveredHubs = [this] { return hubs; };
        d.startDiscovery = [this] { ++discoveryStarts; };
        d.stopDiscovery = [this] { ++discoveryStops; };
        d.startFileLogging = [this] { ++logStarts; };
        d.stopFileLogging = [this] { ++logStops; };
        d.setSessionInProgress = [this](bool on) { ++(on ? sessionFlagOn : sessionFlagOff); };
        d.pluginsAreInstalled = [this] { return plugins; };
        d.retrieveLatestVersion = latestVersion;
        d.screens = [] { return std::vector<ApplicationDependencies::Screen>{{1, true}, {2, false}}; };
        d.mainScreenVisibleFrame = [] { return std::array<double, 4>{0, 0, 1920, 1050}; };
        d.observeSystemNotification = [this](const std::string& name, std::function<void()> handler) {
            const auto token = SystemNotifier::shared().addObserver(
                name, "", [handler](const std::string&, const std::string&) { handler(); });
            systemObservers.insert(token);
            return std::function<void()>([this, token] {
                SystemNotifier::shared().removeObserver(token);
                systemObservers.erase(token);
            });
        };
        d.postSystemNotification = [this](const std::string& name, const std::string&) {
            std::lock_guard lock(postedMutex);
            posted.push_back(name);
        };
        {
            // A licence already accepted: no prompt.
            std::string marker = home.stateHome() + "/tessura/license_accepted";
            d.licenseAcceptedMarker = marker;
            paths::makeDirs(home.stateHome() + "/tessura");
            paths::writeFileAtomically(marker, "accepted\n");
        }
        app = std::make_unique<Application>(std::move(d));
        ASSERT_TRUE(app->awakeFromNib());
        ASSERT_TRUE(waitUntil([&] { return app->mediaEngine() != nullptr; }));
        app->setDiscoveredHubs(hubs);
    }

    // Joins a hub without a code and waits for the session to start.
    void joinWithoutCode(const std::string& address)
    {
        wampHub.answer("zvrnet.message.client_connect", {true, {{"connected", 1}, {"maxUsersReached", false}}});
        wampHub.answer("zvrnet.message.get_status", {true, nlohmann::json::object()});
        app->setDiscoveredHubs(hubs);  // a reset empties the list
        app->joinSessionAction({{"key", "ZVR@" + address}});
        ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 1; })) << "the session did not start";
    }

    std::vector<std::string> postedNames()
    {
        std::lock_guard lock(postedMutex);
        return posted;
    }
};

}  // namespace tessura::test
