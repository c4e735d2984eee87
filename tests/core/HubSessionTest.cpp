// The application against the simulated hub, over the real secure WebSocket and both
// serialisations: joining and starting, code entry, the hub's closes, heart beats, leaving, the
// status decisions and the presenter commands, with what went over the wire checked in the hub's
// record.
#include "common/Keys.h"
#include "core/Application.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/resources/Resources.h"
#include "platform/signals/TerminationSignals.h"
#include "tests/core/AppFixture.h"
#include "tests/support/HubSim.h"
#include "wamp/WampClient.h"

#include <regex>
#include <signal.h>

using namespace tessura;
using namespace tessura::test;
using nlohmann::json;

namespace {

// Whether the number stands in the text on its own, not as part of a longer run of digits (a
// session id or a port may contain the code's digits).
bool namesNumber(const std::string& text, int number)
{
    return std::regex_search(text, std::regex("(^|[^0-9])" + std::to_string(number) + "($|[^0-9])"));
}

// One hub per test on its own loopback address; the parameter is the subprotocol the hub offers.
class HubSessionTest : public AppFixture, public ::testing::WithParamInterface<std::string> {
protected:
    std::unique_ptr<HubSim> sim;
    std::string address;

    void startHub(int n, std::vector<std::string> extra = {}, bool trusted = true)
    {
        // A real secure session to a Python hub may take a while to open on a loaded machine.
        timeouts().sessionOpen = 5.0;
        address = "127.0.0." + std::to_string(n);
        std::vector<std::string> args = {"--router", "--heart-beat", "0", "--subprotocols", GetParam()};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<HubSim>(address, args);
        failureLog = [this] { return sim->logTail(); };
        ASSERT_TRUE(sim->start()) << sim->lastError();
        if (trusted) {
            ASSERT_TRUE(sim->trustCertificate("ca"));
        }
    }

    void startApp(int users = 0, bool auth = false, const std::string& version = "2.3.0.0")
    {
        addHub(address, users, auth, version);
        // The real client instead of the scripted one.
        auto real = [](const std::string& url, const std::vector<std::string>& protocols, const std::string& realm,
                       wamp::WampClientDelegate delegate) {
            return wamp::makeWampClient(url, protocols, realm, std::move(delegate));
        };
        useRealWamp = real;
        start();
    }

    json received(const std::string& procedure)
    {
        json reply = sim->command("wamp_received", {{"procedure", procedure}});
        return reply.value("messages", json::array());
    }
    json receivedTopic(const std::string& topic)
    {
        json reply = sim->command("wamp_received", {{"topic", topic}});
        return reply.value("messages", json::array());
    }
    bool waitForCall(const std::string& procedure, size_t count = 1, int ms = 8000)
    {
        return waitUntil([&] { return received(procedure).size() >= count; }, ms);
    }
    json sessions() { return sim->command("wamp_sessions").value("sessions", json::array()); }

    void joinAndWait()
    {
        app->setDiscoveredHubs(hubs);
        app->joinSessionAction({{"key", "ZVR@" + address}});
        ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 1; }, 10000)) << sim->logTail();
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Serialisations, HubSessionTest, ::testing::Values("wamp.2.msgpack", "wamp.2.json"),
                         [](const auto& info) { return info.param == "wamp.2.msgpack" ? "msgpack" : "json"; });

TEST_P(HubSessionTest, JoinWithoutCodeStartsTheSession)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 184 : 185));
    sim->command("set_admission", {{"auth", false}, {"users", 2}});
    startApp(2);
    ASSERT_NO_FATAL_FAILURE(joinAndWait());
    const json connect = received("zvrnet.message.client_connect");
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0]["argTypes"], json::array({"str", "bytes", "str"}));
    EXPECT_EQ(connect[0]["args"][0], "0000");
    EXPECT_EQ(connect[0]["args"][2], "MAC");
    EXPECT_EQ(app->roles().presenter, 2);
    EXPECT_EQ(discoveryStops.load(), 1);
    EXPECT_EQ(power.created.load(), 1);
    EXPECT_TRUE(dnd.on);
    EXPECT_EQ(sessionFlagOn.load(), 1);
    EXPECT_EQ(engine.wamp.get(), app->wampClient().get()) << "the session is lent to the engine";
    // Both topics are subscribed.
    EXPECT_TRUE(waitUntil([&] {
        json s = sessions();
        return !s.empty() && s[0]["topics"].size() >= 2;
    }));
}

TEST_P(HubSessionTest, CodeEntryRetriesAWrongCodeAndAdmitsTheRightOne)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 186 : 187));
    sim->command("set_admission", {{"auth", true}, {"room_code", 4321}, {"users", 1}});
    startApp(1, /*auth=*/true);
    ui.codesToType = {1111, 4321};
    StderrCapture log(home.path() + "/client.log");
    ASSERT_NO_FATAL_FAILURE(joinAndWait());
    EXPECT_FALSE(namesNumber(log.text(), 4321)) << "the session code never reaches the log";
    EXPECT_EQ(ui.codeAnswers, (std::vector<std::int32_t>{0, 4321}));
    EXPECT_EQ(app->code(), 4321);
    const json connect = received("zvrnet.message.client_connect");
    ASSERT_EQ(connect.size(), 2u);
    for (const json& call : connect) EXPECT_EQ(call["argTypes"], json::array({"int", "bytes", "str"}));
    EXPECT_EQ(connect[0]["args"][0], 1111);
    EXPECT_EQ(connect[1]["args"][0], 4321);
}

TEST_P(HubSessionTest, CancellingTheCodeEntryDisconnectsAndPutsEverythingBack)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 188 : 189));
    sim->command("set_admission", {{"auth", true}, {"room_code", 4321}, {"users", 1}});
    startApp(1, /*auth=*/true);
    // A wrong code opens a session; "0000" (typed as 0) cancels.
    ui.codesToType = {1111, 0};
    app->setDiscoveredHubs(hubs);
    app->joinSessionAction({{"key", "ZVR@" + address}});
    ASSERT_TRUE(waitForCall("zvrnet.message.client_disconnect")) << sim->logTail();
    ASSERT_TRUE(waitUntil([&] { return logStops >= 1 && !dnd.on; }));
    EXPECT_TRUE(waitUntil([&] { return sessions().empty(); })) << "no session is left open";
    EXPECT_EQ(app->clientRole(), 0);
}

TEST_P(HubSessionTest, StartInAnEmptyRoomAndFallBackToJoinWhenRefused)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 190 : 191));
    sim->command("set_admission", {{"auth", true}, {"users", 0}, {"next_code", 5678}});
    startApp(0);
    app->setDiscoveredHubs(hubs);
    StderrCapture log(home.path() + "/client.log");
    app->startSessionAction({{"key", "ZVR@" + address}});
    ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 1; }, 10000)) << sim->logTail();
    EXPECT_EQ(app->code(), 5678) << "the session's new code";
    const std::string logged = log.text();
    EXPECT_FALSE(namesNumber(logged, 5678)) << "the session code never reaches the log";
    EXPECT_NE(logged.find("connected: 1, code: ****"), std::string::npos) << logged;
    json connect = received("zvrnet.message.client_connect");
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0]["argTypes"], json::array({"int", "bytes", "str", "bool"}));
    EXPECT_EQ(connect[0]["args"][0], 0);
    EXPECT_EQ(connect[0]["args"][3], false);
}

TEST_P(HubSessionTest, ARefusedStartJoinsTheRunningSession)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 192 : 193));
    // The room already runs (somebody else is in it) although discovery still saw it empty.
    sim->command("set_admission", {{"auth", false}, {"users", 1}});
    startApp(0);
    app->setDiscoveredHubs(hubs);
    app->startSessionAction({{"key", "ZVR@" + address}});
    ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 1; }, 10000)) << sim->logTail();
    json connect = received("zvrnet.message.client_connect");
    ASSERT_EQ(connect.size(), 2u);
    EXPECT_EQ(connect[0]["args"].size(), 4u) << "first the start";
    EXPECT_EQ(connect[1]["args"][0], "0000") << "then the join";
}

TEST_P(HubSessionTest, ReservedRoomCodeIsSentAsItsIntegerValue)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 194 : 195));
    sim->command("set_admission", {{"auth", true}, {"reserved_code", 1234}, {"users", 0}});
    defaults.setInteger("PREF_RESERVED_ROOM_ENABLED", 1);
    defaults.setString("PREF_RESERVED_ROOM_CODE", "00001234");
    startApp(0);
    app->setDiscoveredHubs(hubs);
    app->startSessionAction({{"key", "ZVR@" + address}});
    ASSERT_TRUE(waitForCall("zvrnet.message.client_connect")) << sim->logTail();
    EXPECT_EQ(received("zvrnet.message.client_connect")[0]["args"][0], 1234);
}

TEST_P(HubSessionTest, FullRoomAndOtherVersionsAreRefusedWithoutConnecting)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 196 : 197));
    startApp();
    struct Case {
        int users, maxUsers;
        std::string version;
        const char* notice;
    };
    for (const Case& c : std::vector<Case>{{30, 30, "2.3.0.0", "MESSAGEBOX_HUBFULL_MESSAGE"},
                                           {1, 30, "2.4.0.0", "VERSIONCOMPATIBILITY_HUBHIGHER"},
                                           {1, 30, "1.9.0.0", "VERSIONCOMPATIBILITY_APPHIGHER"}}) {
        SCOPED_TRACE(c.notice);
        ui.dialogs.clear();
        DiscoveredHubPtr hub = hubs["ZVR@" + address];
        hub->setUsers(c.users);
        hub->setMaxUsers(c.maxUsers);
        hub->setVersion(c.version);
        app->setDiscoveredHubs(hubs);
        app->joinSessionAction({{"key", "ZVR@" + address}});
        ASSERT_TRUE(waitUntil([&] { return !ui.dialogs.empty() && logStops >= 1; }));
        EXPECT_EQ(ui.dialogs[0].message, c.notice);
        EXPECT_TRUE(ui.dialogs[0].modal);
        logStops = 0;
    }
    // A compatible version within the same major and minor passes.
    hubs["ZVR@" + address]->setVersion("2.3.9.1");
    sim->command("set_admission", {{"auth", false}, {"users", 1}});
    ASSERT_NO_FATAL_FAILURE(joinAndWait());
    EXPECT_TRUE(sim->command("wamp_received", {{"name", "HELLO"}})["messages"].size() == 1)
        << "only the compatible join reached the hub";
}

// A hub whose certificate nobody vouches for (self-signed, and not in the trusted folder): each
// road ends as soon as the handshake is refused, long before the opener's wait would run out, and
// the person is told that the certificate is not trusted and where a trusted one goes. A code
// room's entry ends without calling the code wrong: no code would open the session.
TEST_P(HubSessionTest, ARefusedCertificateEndsEveryRoadAtOnceAndSaysWhereTrustedOnesGo)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 230 : 231, {"--self-signed"}, /*trusted=*/false));
    localize = [](const std::string& key) { return resources::localizedString(key); };
    startApp(1);
    // Only the refusal can end a road within the test's waits.
    timeouts().sessionOpen = 60.0;
    StderrCapture log(home.path() + "/client.log");
    const std::string key = "ZVR@" + address;
    const std::string notice =
        resources::localizedFormat("MESSAGEBOX_HUBNOTTRUSTED_MESSAGE", {home.configHome() + "/tessura/trusted-hubs/"});
    struct Road {
        const char* name;
        bool code;   // the room asks for its code
        bool start;  // a session started in an empty room rather than joined
    } roads[] = {
        {"join without a code", false, false},
        {"join with a code", true, false},
        {"start", false, true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        ui.dialogs.clear();
        ui.clearCalls();
        ui.codesToType = {4321};
        const int stops = logStops;
        hubs[key]->setAuth(road.code);
        app->setDiscoveredHubs(hubs);
        if (road.start) app->startSessionAction({{"key", key}});
        else app->joinSessionAction({{"key", key}});
        ASSERT_TRUE(waitUntil([&] { return logStops > stops && !ui.dialogs.empty(); }, 20000))
            << "the road did not end with a notice";
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].message, notice);
        EXPECT_EQ(ui.dialogs[0].caption, resources::localizedString("MESSAGEBOX_HUBNOTTRUSTED_TITLE"));
        EXPECT_EQ(ui.called("cancelCodeEntry"), road.code);
        EXPECT_TRUE(ui.codeAnswers.empty()) << "the code was answered as if the hub had checked it";
        EXPECT_EQ(app->clientRole(), 0);
        EXPECT_FALSE(dnd.on);
    }
    EXPECT_TRUE(sim->command("wamp_received", {{"name", "HELLO"}})["messages"].empty()) << "a session crossed the refusal";
    const std::string text = log.text();
    EXPECT_NE(text.find("[Application openSession] The hub's certificate was refused"), std::string::npos) << text;
    EXPECT_EQ(text.find("Session did not open in time"), std::string::npos) << text;
}

TEST_P(HubSessionTest, HeartBeatsAreAnsweredAndTheirLossResetsTheClient)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 198 : 199));
    sim->command("set_admission", {{"auth", false}, {"users", 1}});
    // Long enough that beats every 100 ms keep the session while the hub shares a loaded machine.
    timeouts().heartBeat = 2.0;
    startApp(1);
    ASSERT_NO_FATAL_FAILURE(joinAndWait());
    sim->command("wamp_heart_beat", {{"interval", 0.1}, {"enabled", true}});
    ASSERT_TRUE(waitUntil([&] { return !receivedTopic("zvrnet.broadcast.heart_beat_response").empty(); })) << sim->logTail();
    const json response = receivedTopic("zvrnet.broadcast.heart_beat_response")[0];
    EXPECT_EQ(response["options"], (json{{"exclude_me", true}}));
    EXPECT_EQ(response["args"], json::array());
    // Five beats' time passes with the session kept: the time is the point here.
    spin(500);
    EXPECT_EQ(app->clientRole(), 1) << "beats keep the session";
    sim->command("wamp_heart_beat", {{"enabled", false}});
    ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 0; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return sessions().empty(); }));
}

TEST_P(HubSessionTest, MaintenanceClosesShowTheirNotices)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 200 : 201));
    sim->command("set_admission", {{"auth", false}, {"users", 1}});
    startApp(1);
    for (const json& details : {json{{"message", "changing_conf"}}, json::object()}) {
        ui.dialogs.clear();
        ASSERT_NO_FATAL_FAILURE(joinAndWait());
        sim->command("wamp_goodbye", {{"reason", "maintenance"}, {"details", details}});
        ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 0 && !ui.dialogs.empty(); }, 5000));
        EXPECT_EQ(ui.dialogs[0].message, details.empty() ? "MESSAGEBOX_SESSIONENDED_MESSAGE"
                                                         : "MESSAGEBOX_UNABLETOCONNECT_MESSAGE");
        EXPECT_EQ(ui.dialogs[0].caption, "MESSAGEBOX_HUBINMAINTENANCE_TITLE");
    }
}

TEST_P(HubSessionTest, LeavingWhenTheHubNeverAnswersTheDisconnect)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 202 : 203));
    sim->command("set_admission", {{"auth", false}, {"users", 1}});
    startApp(1);
    ASSERT_NO_FATAL_FAILURE(joinAndWait());
    sim->command("wamp_fault", {{"procedure", "zvrnet.message.client_disconnect"}, {"no_reply", true}});
    std::atomic<bool> left{false};
    app->leaveSession([&] { left = true; });
    ASSERT_TRUE(waitUntil([&] { return left.load(); }, 5000));
    EXPECT_EQ(received("zvrnet.message.client_disconnect").size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return sessions().empty(); }));
}

// What the program does on SIGTERM or SIGINT in a session (the real program cannot be brought into
// one without its menus): the signal is served on the main thread, the session is left with
// client_disconnect to the hub, and only then does the program end. A second signal meanwhile
// starts no second leave.
TEST_P(HubSessionTest, ATerminationSignalInASessionLeavesItFirst)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 228 : 229));
    sim->command("set_admission", {{"auth", false}, {"users", 1}});
    startApp(1);
    ASSERT_NO_FATAL_FAILURE(joinAndWait());
    std::atomic<bool> ended{false};
    {
        TerminationSignals termination;
        ASSERT_TRUE(termination.isInstalled());
        int requests = 0;
        termination.watch([&] {
            ++requests;
            app->leaveSession([&] { ended = true; });
        });
        ::raise(SIGTERM);
        ::raise(SIGINT);
        ASSERT_TRUE(waitUntil([&] { return ended.load(); }, 8000));
        EXPECT_EQ(requests, 1);
        EXPECT_TRUE(termination.requested());
        // The first signal, and who sent it: this very process.
        EXPECT_TRUE(termination.request().starts_with("SIGTERM from process " + std::to_string(::getpid()) + " ("))
            << termination.request();
    }
    EXPECT_EQ(received("zvrnet.message.client_disconnect").size(), 1u);
    EXPECT_EQ(app->clientRole(), 0);
    EXPECT_TRUE(waitUntil([&] { return sessions().empty(); }));
}

TEST_P(HubSessionTest, StatusMakesAPresenterWhoLostThePresentationAViewer)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 204 : 205));
    sim->command("set_admission", {{"auth", false}, {"users", 1}});
    defaults.setInteger("PREF_AUTO_LOCK_PRESENTATION", 1);
    startApp(1);
    ASSERT_NO_FATAL_FAILURE(joinAndWait());
    app->updateFromSettings();
    app->setMeAsPresenter();
    ASSERT_TRUE(waitUntil([&] { return app->roles().presenter == 1; }, 5000));
    EXPECT_TRUE(waitForCall("zvrnet.message.presenter_lock")) << "auto-lock after acquire";
    engine.setStateQuietly(VideoSubsystemScreenOut, VideoSubsystemStatePlaying);
    // The hub lists another presenter only.
    sim->command("set_presenters", {{"presenters", {{{"id", "999"}, {"name", "Other"}, {"streamAvailable", false}}}},
                                    {"broadcast", true}});
    ASSERT_TRUE(waitUntil([&] { return app->roles().presenter == 2; }, 5000));
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& r : engine.requestsFor(VideoSubsystemScreenOut))
            if (r.state == 0) return true;
        return false;
    }));
}

TEST_P(HubSessionTest, SwitchingHubsUnsubscribesBeforeLeavingTheOldSession)
{
    ASSERT_NO_FATAL_FAILURE(startHub(GetParam() == "wamp.2.msgpack" ? 206 : 207));
    sim->command("set_admission", {{"auth", false}, {"users", 1}});
    startApp(1);
    ASSERT_NO_FATAL_FAILURE(joinAndWait());
    std::atomic<bool> opened{false};
    // A second opening to the same hub makes a new client; the old one says goodbye.
    dispatch::globalQueue().async([&] { opened = app->openSessionAndWait("ZVR@" + address) == Application::SessionOpening::Opened; });
    ASSERT_TRUE(waitUntil([&] { return opened.load(); }, 8000));
    json record = sim->command("wamp_received", json::object())["messages"];
    std::vector<std::string> order;
    for (const json& m : record) {
        const std::string name = m.value("name", "");
        if (name == "UNSUBSCRIBE" || name == "GOODBYE") order.push_back(name);
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "UNSUBSCRIBE");
    EXPECT_EQ(order[1], "UNSUBSCRIBE");
    EXPECT_EQ(order[2], "GOODBYE");
}
