// The client against the simulated hub's router, over TLS, under both subprotocols: what goes on
// the wire, what comes back, and how every kind of end reaches the callbacks.

#include "wamp/WampClient.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>

using namespace tessura;
using namespace tessura::wamp;
using tessura::test::HubSim;
using tessura::test::TempHome;
using tessura::test::waitUntil;
using nlohmann::json;

namespace {

struct Closed {
    int code = 0;
    std::string reason;
    json details;
    std::thread::id thread;
};

// A client whose callbacks are written down (from whichever thread they come).
class RecordingClient {
public:
    RecordingClient(const std::string& address, std::vector<std::string> subprotocols = defaultSubprotocols(),
                    const std::string& realm = "ZVR")
    {
        WampClientDelegate delegate;
        delegate.sessionEstablished = [this](WampClient&) {
            establishedOnMain = dispatch::isMainThread();
            ++established;
        };
        delegate.sessionClosed = [this](WampClient&, int code, const std::string& reason, const json& details) {
            std::lock_guard lock(mutex);
            closed.push_back({code, reason, details, std::this_thread::get_id()});
            journal.push_back("closed");
        };
        client = makeWampClient(hubSessionUrl(address), subprotocols, realm, std::move(delegate));
    }

    bool connect()
    {
        client->connect();
        return waitUntil([&] { return established > 0 || closedCount() > 0; }, 10000) && established > 0;
    }

    size_t closedCount()
    {
        std::lock_guard lock(mutex);
        return closed.size();
    }

    bool waitClosed(int ms = 10000)
    {
        return waitUntil([&] { return closedCount() > 0; }, ms);
    }

    Closed lastClosed()
    {
        std::lock_guard lock(mutex);
        return closed.empty() ? Closed{} : closed.back();
    }

    void note(const std::string& line)
    {
        std::lock_guard lock(mutex);
        journal.push_back(line);
    }

    std::vector<std::string> notes()
    {
        std::lock_guard lock(mutex);
        return journal;
    }

    // Calls and waits for the completion.
    CallResult call(const std::string& procedure, const json& args = json::array())
    {
        std::optional<CallResult> result;
        client->call(procedure, args, [&](const CallResult& r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 10000)) << procedure;
        return result.value_or(CallResult{});
    }

    WampClientPtr client;
    std::atomic<int> established{0};
    std::atomic<bool> establishedOnMain{false};

private:
    std::mutex mutex;
    std::vector<Closed> closed;
    std::vector<std::string> journal;
};

json bytesOf(const std::string& text)
{
    return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// What the router recorded of messages it received, filtered as the command allows.
json received(HubSim& hub, json filter)
{
    auto reply = hub.command("wamp_received", std::move(filter));
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
    return reply.value("messages", json::array());
}

// The router's record once it holds `count` messages that match (what it holds when the bound
// ends). A frame the client has sent is not yet one the router has read: it travels over the
// network and through TLS while the test's commands come down a pipe, so only the record says
// that the router has it.
json awaitReceived(HubSim& hub, const json& filter, size_t count = 1)
{
    json messages = json::array();
    waitUntil([&] {
        messages = received(hub, filter);
        return messages.size() >= count;
    }, 10000);
    return messages;
}

std::string base64(const std::string& text)
{
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

// Both serialisations: the client offers both (MessagePack is agreed) or JSON alone.
struct Flavour {
    const char* name;
    std::vector<std::string> offered;
    std::string agreed;
    std::string address;  // one hub address per test and flavour, so tests run side by side
};

class AgainstHub : public ::testing::TestWithParam<int> {
protected:
    // Each test names its pair of addresses; the flavour picks one of them.
    bool startHub(const char* msgpackAddress, const char* jsonAddress, std::vector<std::string> args = {})
    {
        flavour = GetParam() == 0 ? Flavour{"msgpack", defaultSubprotocols(), "wamp.2.msgpack", msgpackAddress}
                                  : Flavour{"json", {"wamp.2.json"}, "wamp.2.json", jsonAddress};
        args.insert(args.begin(), "--router");
        hub = std::make_unique<HubSim>(flavour.address, args);
        if (!hub->start()) {
            ADD_FAILURE() << hub->lastError();
            return false;
        }
        return hub->trustCertificate("ca");
    }

    std::unique_ptr<RecordingClient> connectClient()
    {
        auto client = std::make_unique<RecordingClient>(flavour.address, flavour.offered);
        EXPECT_TRUE(client->connect()) << hub->logTail();
        EXPECT_EQ(client->client->subprotocol(), flavour.agreed);
        return client;
    }

    TempHome home;
    Flavour flavour;
    std::unique_ptr<HubSim> hub;
};

std::string flavourName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == 0 ? "MsgPack" : "Json";
}

}  // namespace

TEST_P(AgainstHub, CallsCarryTheirTypesBothWays)
{
    ASSERT_TRUE(startHub("127.0.0.140", "127.0.0.141"));
    // The largest session id a router may give.
    hub->command("wamp_welcome", {{"mode", "normal"}, {"session_id", std::uint64_t(1) << 53}});
    auto c = connectClient();
    EXPECT_TRUE(c->establishedOnMain);
    EXPECT_TRUE(c->client->isConnected());
    EXPECT_EQ(c->client->sessionId(), "9007199254740992");

    // The start form of client_connect: the code an integer, the name bytes, the flag a boolean.
    auto start = c->call("zvrnet.message.client_connect", json::array({0, bytesOf("Zoë"), "MAC", false}));
    ASSERT_TRUE(start.ok) << start.error;
    EXPECT_EQ(start.args[0]["connected"], 1);
    EXPECT_TRUE(start.args[0]["maxUsersReached"].is_boolean());
    auto calls = received(*hub, {{"procedure", "zvrnet.message.client_connect"}});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["argTypes"], json::array({"int", "bytes", "str", "bool"}));
    EXPECT_EQ(calls[0]["args"][1]["$text"], "Zoë");
    EXPECT_EQ(calls[0]["serialization"], flavour.agreed);
    EXPECT_EQ(calls[0]["options"], json::object());
    EXPECT_EQ(calls[0]["raw"].size(), 5u) << "positional arguments only, no keyword arguments";

    // Results keep integers, booleans, strings and bytes apart; ids beyond 2^32 survive.
    const json mixed = json::array({std::uint64_t(1) << 53, -1, true, "1",
                                    json{{"$bytes", base64(std::string("\0\xff", 2))}},
                                    json{{"nested", json{{"list", json::array({0, false})}}}}});
    hub->command("wamp_fault", {{"procedure", "zvrnet.message.get_status"}, {"result", mixed}, {"times", 1}});
    auto result = c->call("zvrnet.message.get_status");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.args[0].get<std::uint64_t>(), std::uint64_t(1) << 53);
    EXPECT_EQ(result.args[1].get<std::int64_t>(), -1);
    EXPECT_TRUE(result.args[2].is_boolean());
    EXPECT_TRUE(result.args[3].is_string());
    ASSERT_TRUE(result.args[4].is_binary());
    EXPECT_EQ(result.args[4].get_binary(), (std::vector<std::uint8_t>{0, 0xff}));
    EXPECT_EQ(result.args[5]["nested"]["list"], json::array({0, false}));

    // The router's errors reach the completion with their URI and arguments.
    hub->command("wamp_fault", {{"procedure", "zvrnet.message.presenter_lock"}, {"error", "zvrnet.error.busy"},
                                {"error_args", json::array({"try later"})}});
    auto error = c->call("zvrnet.message.presenter_lock");
    EXPECT_FALSE(error.ok);
    EXPECT_EQ(error.error, "zvrnet.error.busy");
    EXPECT_EQ(error.args, json::array({"try later"}));
    auto unknown = c->call("zvrnet.message.no_such_thing");
    EXPECT_EQ(unknown.error, "wamp.error.no_such_procedure");
    EXPECT_TRUE(c->client->isConnected()) << "an error ends the call, not the session";

    // Calls from any thread complete on the main queue, each once.
    std::atomic<int> done{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                c->client->call("zvrnet.message.get_status", json::array(), [&](const CallResult& r) {
                    if (!r.ok || !dispatch::isMainThread() || !r.args[0].contains("presenters")) ++wrong;
                    ++done;
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(waitUntil([&] { return done == 100; }, 10000));
    // The router answers in order: once a later call has completed, a second completion of any of
    // the hundred would have come before it.
    EXPECT_TRUE(c->call("zvrnet.message.get_status").ok);
    EXPECT_EQ(done, 100);
    EXPECT_EQ(wrong, 0);
}

TEST_P(AgainstHub, EventsReachEveryHandlerUntilUnsubscribed)
{
    ASSERT_TRUE(startHub("127.0.0.142", "127.0.0.143"));
    auto c = connectClient();
    std::vector<Event> app, engine;
    int subscribed = 0;
    c->client->subscribe("zvrnet.broadcast.status_changed", [&](const Event& e) { app.push_back(e); },
                         [&](bool ok, const std::string&) { subscribed += ok; });
    c->client->subscribe("zvrnet.broadcast.status_changed", [&](const Event& e) { engine.push_back(e); },
                         [&](bool ok, const std::string&) { subscribed += ok; });
    ASSERT_TRUE(waitUntil([&] { return subscribed == 2; }));

    const json status = {{"presenters", json::array({json{{"id", "1"}, {"name", "A"}, {"streamAvailable", true}}})},
                         {"hubMode", 3},
                         {"cryptoKey", json{{"$bytes", base64("k")}}}};
    hub->command("push_status", {{"status", status}});
    ASSERT_TRUE(waitUntil([&] { return app.size() == 1 && engine.size() == 1; }));
    EXPECT_EQ(app[0].args[0]["hubMode"], 3);
    EXPECT_TRUE(app[0].args[0]["presenters"][0]["streamAvailable"].is_boolean());
    EXPECT_TRUE(app[0].args[0]["cryptoKey"].is_binary());
    EXPECT_EQ(engine[0].args, app[0].args);

    hub->command("wamp_publish", {{"topic", "zvrnet.broadcast.status_changed"}, {"args", json::array({1})},
                                  {"kwargs", json{{"k", "v"}}}});
    ASSERT_TRUE(waitUntil([&] { return app.size() == 2; }));
    EXPECT_EQ(app[1].kwargs, json({{"k", "v"}}));

    std::optional<bool> unsubscribed;
    c->client->unsubscribe("zvrnet.broadcast.status_changed", [&](bool ok, const std::string&) { unsubscribed = ok; });
    ASSERT_TRUE(waitUntil([&] { return unsubscribed.has_value(); }));
    EXPECT_TRUE(*unsubscribed);
    hub->command("push_status");

    // Heart beats come on the router's timer. They follow the status on the same connection: once
    // they are here, a status event that got past the unsubscription would be here too.
    std::atomic<int> beats{0};
    c->client->subscribe("zvrnet.broadcast.heart_beat", [&](const Event&) { ++beats; }, nullptr);
    hub->command("wamp_heart_beat", {{"interval", 0.05}});
    EXPECT_TRUE(waitUntil([&] { return beats >= 3; }, 10000));
    EXPECT_EQ(app.size(), 2u);
    EXPECT_EQ(engine.size(), 2u);

    // Events the hub sends the caller after a call: pipeline_ready after stream_start, logs_ready
    // (a URL as bytes) after collect_logs.
    std::vector<Event> ready, logs;
    c->client->subscribe("zvrnet.broadcast.pipeline_ready", [&](const Event& e) { ready.push_back(e); }, nullptr);
    c->client->subscribe("zvrnet.broadcast.logs_ready", [&](const Event& e) { logs.push_back(e); }, nullptr);
    hub->command("set_logs", {{"available", true}, {"name", "hub-logs_3.zip"}});
    EXPECT_TRUE(c->call("zvrnet.message.stream_start", json::array({"SCREENIN"})).ok);
    EXPECT_EQ(c->call("zvrnet.message.collect_logs").args, json::array({1}));
    ASSERT_TRUE(waitUntil([&] { return ready.size() == 1 && logs.size() == 1; }));
    EXPECT_EQ(ready[0].args, json::array({"SCREENIN"}));
    ASSERT_TRUE(logs[0].args[0].is_binary());
    const auto& url = logs[0].args[0].get_binary();
    EXPECT_EQ(std::string(url.begin(), url.end()), "https://[HUBIP]:8443/logs/hub-logs_3.zip");
}

// A router that writes null for the arguments it does not give: calls complete, errors arrive and
// events (heart beats among them) reach their handlers, and the session stays open.
TEST_P(AgainstHub, NullArgumentsFromTheRouterReadAsNone)
{
    ASSERT_TRUE(startHub("127.0.0.226", "127.0.0.227"));
    ASSERT_TRUE(hub->command("wamp_null_arguments", {{"enabled", true}}).value("ok", false));
    auto c = connectClient();
    std::vector<Event> status;
    std::atomic<int> beats{0};
    int subscribed = 0;
    c->client->subscribe("zvrnet.broadcast.status_changed", [&](const Event& e) { status.push_back(e); },
                         [&](bool ok, const std::string&) { subscribed += ok; });
    c->client->subscribe("zvrnet.broadcast.heart_beat", [&](const Event&) { ++beats; },
                         [&](bool ok, const std::string&) { subscribed += ok; });
    ASSERT_TRUE(waitUntil([&] { return subscribed == 2; }));

    // [50, id, {}, [{"connected": 1, ...}], null], then the status event [36, sub, pub, {}, [status], null].
    auto start = c->call("zvrnet.message.client_connect", json::array({0, bytesOf("Zoë"), "MAC", false}));
    ASSERT_TRUE(start.ok) << start.error;
    EXPECT_EQ(start.args[0]["connected"], 1);
    EXPECT_EQ(start.kwargs, json::object());
    ASSERT_TRUE(waitUntil([&] { return !status.empty(); }));
    EXPECT_TRUE(status[0].args[0].contains("presenters"));

    // [50, id, {}, null, null] for a procedure with nothing to answer.
    auto lock = c->call("zvrnet.message.presenter_lock");
    EXPECT_TRUE(lock.ok) << lock.error;
    EXPECT_EQ(lock.args, json::array());
    hub->command("wamp_fault", {{"procedure", "zvrnet.message.get_status"}, {"result", nullptr},
                                {"result_kwargs", nullptr}, {"times", 1}});
    auto bare = c->call("zvrnet.message.get_status");
    EXPECT_TRUE(bare.ok) << bare.error;
    EXPECT_EQ(bare.args, json::array());

    // [8, 48, id, {}, uri, null, null].
    auto unknown = c->call("zvrnet.message.no_such_thing");
    EXPECT_EQ(unknown.error, "wamp.error.no_such_procedure");
    EXPECT_EQ(unknown.args, json::array());

    // Heart beats without arguments: [36, sub, pub, {}, null, null].
    hub->command("wamp_heart_beat", {{"interval", 0.05}});
    EXPECT_TRUE(waitUntil([&] { return beats >= 3; }));

    // Another wrong type in those places still ends the session.
    hub->command("wamp_fault", {{"procedure", "zvrnet.message.get_status"}, {"result", nullptr},
                                {"result_kwargs", json::array()}, {"times", 1}});
    EXPECT_EQ(c->call("zvrnet.message.get_status").error, kErrorSessionClosed);
    ASSERT_TRUE(c->waitClosed());
    EXPECT_EQ(c->lastClosed().reason, kReasonProtocolViolation);
}

TEST_P(AgainstHub, PublicationsCarryTheirOptions)
{
    ASSERT_TRUE(startHub("127.0.0.144", "127.0.0.145"));
    auto c = connectClient();
    std::vector<std::string> results;
    c->client->publish("zvrnet.broadcast.heart_beat_response", json::array(), json::object(), {{"exclude_me", true}},
                       [&](bool ok, const std::string&) { results.push_back(ok ? "local" : "failed"); });
    c->client->publish("zvrnet.test.acknowledged", json::array({bytesOf("x"), 7}), {{"k", false}},
                       {{"acknowledge", true}}, [&](bool ok, const std::string&) { results.push_back(ok ? "acknowledged" : "failed"); });
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<std::string>{"local", "acknowledged"}));

    auto beats = received(*hub, {{"topic", "zvrnet.broadcast.heart_beat_response"}});
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0]["options"], json({{"exclude_me", true}}));
    EXPECT_EQ(beats[0]["wire"][2], json({{"exclude_me", "bool"}}));
    EXPECT_EQ(beats[0]["raw"].size(), 4u) << "no empty argument lists";
    auto acknowledged = received(*hub, {{"topic", "zvrnet.test.acknowledged"}});
    ASSERT_EQ(acknowledged.size(), 1u);
    EXPECT_EQ(acknowledged[0]["argTypes"], json::array({"bytes", "int"}));
    EXPECT_EQ(acknowledged[0]["kwargs"], json({{"k", false}}));
}

TEST_P(AgainstHub, TheRoutersGoodbyeOrAbortReachesTheClosedCallback)
{
    ASSERT_TRUE(startHub("127.0.0.146", "127.0.0.147"));
    struct Case {
        const char* command;
        const char* reason;
        json details;
    } cases[] = {
        {"wamp_goodbye", "maintenance", {{"message", "changing_conf"}}},
        {"wamp_goodbye", "presenterended", json::object()},
        {"wamp_abort", "maintenance", {{"message", "changing_conf"}, {"extra", 1}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.command) + " " + k.reason);
        auto c = connectClient();
        received(*hub, {{"clear", true}});
        // A call in flight fails before the close is reported.
        hub->command("wamp_fault", {{"procedure", "zvrnet.message.get_status"}, {"no_reply", true}, {"times", 1}});
        c->client->call("zvrnet.message.get_status", json::array(),
                        [&](const CallResult& r) { c->note("call " + r.error); });
        ASSERT_EQ(awaitReceived(*hub, {{"procedure", "zvrnet.message.get_status"}}).size(), 1u) << "the call is in flight";
        hub->command(k.command, {{"reason", k.reason}, {"details", k.details}});
        ASSERT_TRUE(c->waitClosed());
        auto closed = c->lastClosed();
        EXPECT_EQ(closed.code, kCloseRouter);
        EXPECT_EQ(closed.reason, k.reason);
        EXPECT_EQ(closed.details, k.details);
        EXPECT_EQ(closed.thread, std::this_thread::get_id()) << "on the main queue";
        EXPECT_EQ(c->notes(), (std::vector<std::string>{std::string("call ") + kErrorSessionClosed, "closed"}));
        EXPECT_FALSE(c->client->isConnected());
        if (std::string(k.command) == "wamp_goodbye") {
            auto answers = awaitReceived(*hub, {{"name", "GOODBYE"}});
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0]["reason"], kReasonGoodbyeAndOut);
        }
    }
}

TEST_P(AgainstHub, OurDisconnectSaysGoodbyeAndFailsWhatIsPending)
{
    ASSERT_TRUE(startHub("127.0.0.148", "127.0.0.149"));
    // From the main thread: the close is reported on the main queue, after disconnect() returned.
    {
        auto c = connectClient();
        hub->command("wamp_fault", {{"procedure", "zvrnet.message.get_status"}, {"no_reply", true}, {"times", 1}});
        c->client->call("zvrnet.message.get_status", json::array(), [&](const CallResult& r) { c->note("call " + r.error); });
        ASSERT_EQ(awaitReceived(*hub, {{"procedure", "zvrnet.message.get_status"}}).size(), 1u) << "the call is in flight";
        c->client->disconnect();
        EXPECT_FALSE(c->client->isConnected());
        EXPECT_EQ(c->closedCount(), 0u);
        ASSERT_TRUE(c->waitClosed());
        EXPECT_EQ(c->lastClosed().code, kCloseClient);
        EXPECT_EQ(c->lastClosed().reason, kReasonCloseRealm);
        EXPECT_EQ(c->lastClosed().thread, std::this_thread::get_id());
        EXPECT_EQ(c->notes(), (std::vector<std::string>{std::string("call ") + kErrorSessionClosed, "closed"}));
        auto goodbyes = awaitReceived(*hub, {{"name", "GOODBYE"}});
        ASSERT_EQ(goodbyes.size(), 1u);
        EXPECT_EQ(goodbyes[0]["reason"], kReasonCloseRealm);
        received(*hub, {{"clear", true}});
    }
    // From another thread: the close is reported on that thread before disconnect() returns.
    {
        auto c = connectClient();
        hub->command("wamp_fault", {{"procedure", "zvrnet.message.get_status"}, {"no_reply", true}, {"times", 1}});
        c->client->call("zvrnet.message.get_status", json::array(), [&](const CallResult& r) { c->note("call " + r.error); });
        ASSERT_EQ(awaitReceived(*hub, {{"procedure", "zvrnet.message.get_status"}}).size(), 1u) << "the call is in flight";
        std::atomic<bool> returned{false};
        std::thread::id asker;
        size_t closedWhenReturned = 0;
        std::thread t([&] {
            asker = std::this_thread::get_id();
            c->client->disconnect();
            closedWhenReturned = c->closedCount();
            returned = true;
        });
        ASSERT_TRUE(waitUntil([&] { return returned.load(); }));
        t.join();
        EXPECT_EQ(closedWhenReturned, 1u);
        EXPECT_EQ(c->lastClosed().thread, asker);
        EXPECT_EQ(c->lastClosed().code, kCloseClient);
        EXPECT_EQ(c->notes(), (std::vector<std::string>{std::string("call ") + kErrorSessionClosed, "closed"}));
        // A second disconnect has no session to end and reports nothing: its part on the main queue
        // has run, and no report came of it.
        c->client->disconnect();
        ASSERT_TRUE(tessura::test::drainEventLoop());
        EXPECT_EQ(c->closedCount(), 1u);
    }
}

TEST_P(AgainstHub, ATransportDroppedMidCallFailsTheCall)
{
    ASSERT_TRUE(startHub("127.0.0.150", "127.0.0.151"));
    auto c = connectClient();
    hub->command("wamp_fault", {{"procedure", "zvrnet.message.client_disconnect"}, {"drop", true}});
    auto result = c->call("zvrnet.message.client_disconnect");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, kErrorSessionClosed);
    ASSERT_TRUE(c->waitClosed());
    EXPECT_EQ(c->lastClosed().code, kCloseTransport);
    EXPECT_FALSE(c->client->isConnected());
    EXPECT_EQ(c->client->sessionId(), "");
    // Calls after the end fail at once instead of waiting.
    EXPECT_EQ(c->call("zvrnet.message.get_status").error, kErrorNotConnected);
}

TEST_P(AgainstHub, ProtocolErrorsCloseTheSession)
{
    ASSERT_TRUE(startHub("127.0.0.152", "127.0.0.153"));
    struct Case {
        const char* name;
        json command;
    } cases[] = {
        {"unknown message code", {{"message", json::array({99, 1, json::object()})}}},
        {"second WELCOME", {{"message", json::array({2, 5, json{{"roles", json{{"broker", json::object()}}}}})}}},
        {"RESULT for an unknown request", {{"message", json::array({50, 4242, json::object()})}}},
        {"undecodable frame", {{"hex", "c1c1"}, {"binary", true}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = connectClient();
        received(*hub, {{"clear", true}});
        hub->command("wamp_fault", {{"procedure", "zvrnet.message.get_status"}, {"no_reply", true}, {"times", 1}});
        c->client->call("zvrnet.message.get_status", json::array(), [&](const CallResult& r) { c->note("call " + r.error); });
        ASSERT_EQ(awaitReceived(*hub, {{"procedure", "zvrnet.message.get_status"}}).size(), 1u) << "the call is in flight";
        hub->command("wamp_send_raw", k.command);
        ASSERT_TRUE(c->waitClosed());
        EXPECT_EQ(c->lastClosed().code, kCloseProtocolError);
        EXPECT_EQ(c->lastClosed().reason, kReasonProtocolViolation);
        EXPECT_EQ(c->notes(), (std::vector<std::string>{std::string("call ") + kErrorSessionClosed, "closed"}));
        // The router hears why.
        auto aborts = awaitReceived(*hub, {{"name", "ABORT"}});
        ASSERT_EQ(aborts.size(), 1u);
        EXPECT_EQ(aborts[0]["reason"], kReasonProtocolViolation);
    }
}

INSTANTIATE_TEST_SUITE_P(BothSubprotocols, AgainstHub, ::testing::Values(0, 1), flavourName);

TEST(WampClientHandshake, AHubAgreeingToNoSubprotocolIsLeft)
{
    TempHome home;
    HubSim hub("127.0.0.154", {"--router", "--subprotocols", "wamp.2.cbor"});
    ASSERT_TRUE(hub.start()) << hub.lastError();
    ASSERT_TRUE(hub.trustCertificate("ca"));
    RecordingClient c("127.0.0.154");
    EXPECT_FALSE(c.connect());
    ASSERT_TRUE(c.waitClosed());
    EXPECT_EQ(c.lastClosed().code, kCloseTransport);
    EXPECT_FALSE(c.client->isConnected());
    EXPECT_TRUE(received(hub, json::object()).empty()) << "not even a HELLO";
}

TEST(WampClientHandshake, AJsonOnlyHubIsSpokenToInJson)
{
    TempHome home;
    HubSim hub("127.0.0.155", {"--router", "--json-only"});
    ASSERT_TRUE(hub.start()) << hub.lastError();
    ASSERT_TRUE(hub.trustCertificate("ca"));
    RecordingClient c("127.0.0.155");
    ASSERT_TRUE(c.connect());
    EXPECT_EQ(c.client->subprotocol(), "wamp.2.json");
    hub.command("set_admission", {{"users", 1}, {"auth", true}, {"room_code", 1234}});
    auto joined = c.call("zvrnet.message.client_connect", json::array({1234, bytesOf("Ann"), "MAC"}));
    ASSERT_TRUE(joined.ok);
    EXPECT_EQ(joined.args[0]["connected"], 1);
    auto calls = received(hub, {{"procedure", "zvrnet.message.client_connect"}});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["frame"], "text");
    EXPECT_EQ(calls[0]["argTypes"], json::array({"int", "bytes", "str"}));
}

TEST(WampClientHandshake, TheWelcomeMayComeLateOrNotAtAll)
{
    TempHome home;
    HubSim hub("127.0.0.156", {"--router"});
    ASSERT_TRUE(hub.start()) << hub.lastError();
    ASSERT_TRUE(hub.trustCertificate("ca"));

    // The router holds its WELCOME until told: the client waits for it however long that takes.
    hub.command("wamp_welcome", {{"mode", "hold"}});
    RecordingClient late("127.0.0.156");
    late.client->connect();
    ASSERT_EQ(awaitReceived(hub, {{"name", "HELLO"}}).size(), 1u);
    EXPECT_FALSE(late.client->isConnected());
    EXPECT_EQ(late.call("zvrnet.message.get_status").error, kErrorNotConnected);
    EXPECT_EQ(hub.command("wamp_welcome_release").value("released", 0), 1);
    ASSERT_TRUE(waitUntil([&] { return late.established > 0; }, 10000));
    EXPECT_TRUE(late.call("zvrnet.message.get_status").ok);

    hub.command("wamp_welcome", {{"mode", "missing"}});
    received(hub, {{"clear", true}});
    RecordingClient never("127.0.0.156");
    never.client->connect();
    ASSERT_EQ(awaitReceived(hub, {{"name", "HELLO"}}).size(), 1u);
    EXPECT_EQ(never.established, 0);
    never.client->disconnect();
    ASSERT_TRUE(never.waitClosed());
    EXPECT_EQ(never.lastClosed().code, kCloseClient);

    hub.command("wamp_welcome", {{"mode", "abort"}, {"reason", "maintenance"}, {"details", {{"message", "changing_conf"}}}});
    RecordingClient refused("127.0.0.156");
    EXPECT_FALSE(refused.connect());
    EXPECT_EQ(refused.lastClosed().code, kCloseRouter);
    EXPECT_EQ(refused.lastClosed().reason, "maintenance");
    EXPECT_EQ(refused.lastClosed().details, json({{"message", "changing_conf"}}));
}

TEST(WampClientHandshake, AClientWithoutCallbacksMayBeLeftFromAnyThread)
{
    TempHome home;
    HubSim hub("127.0.0.190", {"--router"});
    ASSERT_TRUE(hub.start()) << hub.lastError();
    ASSERT_TRUE(hub.trustCertificate("ca"));
    auto client = makeWampClient(hubSessionUrl("127.0.0.190"), defaultSubprotocols(), "ZVR", {});
    client->connect();
    ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }, 10000));
    std::atomic<bool> returned{false};
    std::thread asker([&] {
        client->disconnect();
        returned = true;
    });
    // The main queue keeps turning: the disconnect waits for it.
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }, 10000));
    asker.join();
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(awaitReceived(hub, {{"name", "GOODBYE"}}).size(), 1u);
}

TEST(WampClientTrust, OnlyAVerifiedOrPinnedHubIsSpokenTo)
{
    // One hub at a time on this address, each with certificates of its own run.
    const std::string address = "127.0.0.157";
    struct Case {
        const char* name;
        std::vector<std::string> hubArgs;
        const char* trust;  // which of the hub's certificates goes into the trusted folder ("" none)
        bool accepted;
    } cases[] = {
        {"trusted authority, certificate naming the address", {}, "ca", true},
        {"trusted authority, certificate naming another address", {"--cert-address", "127.0.0.99"}, "ca", false},
        {"trusted authority, certificate naming the address in its common name only", {"--cert-common-name-only"}, "ca", false},
        {"untrusted authority", {}, "", false},
        {"untrusted self-signed certificate", {"--self-signed"}, "", false},
        {"pinned certificate naming another address", {"--cert-address", "127.0.0.99"}, "cert", true},
        {"pinned self-signed certificate naming another address", {"--self-signed", "--cert-address", "127.0.0.99"}, "cert", true},
        {"pinned certificate without a subjectAltName", {"--cert-common-name-only"}, "cert", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempHome home;
        std::vector<std::string> args = {"--router"};
        args.insert(args.end(), k.hubArgs.begin(), k.hubArgs.end());
        HubSim hub(address, args);
        ASSERT_TRUE(hub.start()) << hub.lastError();
        if (*k.trust) {
            ASSERT_TRUE(hub.trustCertificate(k.trust));
        }
        RecordingClient c(address);
        EXPECT_EQ(c.connect(), k.accepted) << hub.log();
        if (!k.accepted) {
            ASSERT_TRUE(c.waitClosed());
            EXPECT_EQ(c.lastClosed().code, kCloseTransport);
            EXPECT_TRUE(certificateRefused(c.lastClosed().code, c.lastClosed().details))
                << "the close does not say the certificate was refused: " << c.lastClosed().details.dump();
            EXPECT_TRUE(received(hub, json::object()).empty()) << "nothing crossed an untrusted connection";
        }
        c.client->disconnect();
        c.waitClosed();
        hub.stop();
    }
    // Nobody listens any more: the connection fails, which is no refusal of a certificate.
    RecordingClient nobody(address);
    EXPECT_FALSE(nobody.connect());
    ASSERT_TRUE(nobody.waitClosed());
    EXPECT_EQ(nobody.lastClosed().code, kCloseTransport);
    EXPECT_FALSE(certificateRefused(nobody.lastClosed().code, nobody.lastClosed().details)) << nobody.lastClosed().details.dump();
}

// Two hubs, each issued by an authority of its own, the two authorities called alike (every run
// of the simulated hub names its authority the same): both authorities trusted, both hubs are
// spoken to, whichever authority OpenSSL looks at first.
TEST(WampClientTrust, HubsWhoseAuthoritiesShareANameAreBothSpokenTo)
{
    TempHome home;
    std::vector<std::unique_ptr<HubSim>> hubs;
    for (const char* address : {"127.0.24.1", "127.0.24.2"}) {
        hubs.push_back(std::make_unique<HubSim>(address, std::vector<std::string>{"--router"}));
        ASSERT_TRUE(hubs.back()->start()) << hubs.back()->lastError();
        ASSERT_TRUE(hubs.back()->trustCertificate("ca"));
    }
    for (const auto& hub : hubs) {
        SCOPED_TRACE(hub->address());
        RecordingClient c(hub->address());
        EXPECT_TRUE(c.connect()) << "closed: " << c.lastClosed().reason;
        c.client->disconnect();
        c.waitClosed();
    }
}

TEST(WampClientLifetime, TheLastReferenceMayGoWithTheApplicationObject)
{
    // The probe needs an application object of its own, so it runs as a process of its own.
    TempHome home;
    tessura::test::ChildProcess probe;
    ASSERT_TRUE(probe.start(tessura::test::binaryDir() + "/tests/wamp/wamp_teardown_probe", {"127.0.0.159"}))
        << probe.error();
    const bool finished = probe.waitForExit(20000);
    if (!finished) probe.kill();
    EXPECT_TRUE(finished) << "the application object's teardown hung";
    EXPECT_EQ(probe.exitCode(), 0) << probe.errorOutput();
}
