// The protocol side of a session, driven message by message without a transport: what it sends,
// how it matches answers, and how every kind of end fails what is still pending.

#include "wamp/WampMessages.h"
#include "wamp/WampSession.h"

#include <gtest/gtest.h>

using namespace tessura::wamp;
using nlohmann::json;

namespace {

// A session whose hooks write into a journal.
struct SessionRecorder {
    // The hooks capture this and write into the lists below, so a recorder has to stay where it
    // was built. The lists are constructed after session and destroyed before it, which means the
    // hooks may fire only between those two moments.
    SessionRecorder()
        : session("hubrealm", WampSession::Hooks{
                                  [this](const json& m) {
                                      // The whole message is kept in sent for checks of its parts,
                                      // while the journal gets only its numeric type code, so a
                                      // SUBSCRIBE appears as "send 32". The journal thereby shows
                                      // the order of sends relative to completions and ends.
                                      sent.push_back(m);
                                      journal.push_back("send " + m[0].dump());
                                  },
                                  [this](bool awaitGoodbye) {
                                      // The flag says whether the close should wait for the
                                      // router's GOODBYE; the journal notes only that a close was
                                      // asked for, so tests read the flag from closes.
                                      closes.push_back(awaitGoodbye);
                                      journal.push_back("close");
                                  },
                                  [this] { journal.push_back("established"); },
                                  [this](const CloseInfo& info) {
                                      ended.push_back(info);
                                      journal.push_back("ended");
                                  },
                              })
    {
    }

    // Takes the session through HELLO and WELCOME, then forgets both, so that sent[0] is the first
    // message a test causes itself. HELLO uses up no request id: the first request after this has
    // id 1. A failed ASSERT here returns only from this helper, not from the test that called it.
    void establish(std::uint64_t sessionId = 77)
    {
        session.start();
        session.receive(json::array({kWelcome, sessionId, json{{"roles", json{{"broker", json::object()}}}}}));
        ASSERT_EQ(session.state(), WampSession::State::Established);
        // Only sent and journal are emptied; closes and ended keep whatever they hold, and the
        // tests count on a normal join leaving them empty.
        sent.clear();
        journal.clear();
    }

    // A call whose completion lands in `results` and the journal.
    void call(const std::string& procedure, json args = json::array())
    {
        // Results are stored in the order of completion, not of calling: when the third call is
        // answered first, its outcome is results[0].
        session.call(procedure, args, [this](const CallResult& r) {
            results.push_back(r);
            journal.push_back(r.ok ? "result" : "failed " + r.error);
        });
    }

    // Makes a completion handler that journals its label and the outcome, such as "subscribe ok"
    // or "subscribe wamp.error.not_authorized". The label is copied into the handler because the
    // handler may run long after this function has returned.
    ResultHandler recordResult(const std::string& what)
    {
        return [this, what](bool ok, const std::string& error) { journal.push_back(what + (ok ? " ok" : " " + error)); };
    }

    // Declared first because the constructor's initialiser builds it; the hooks it receives refer
    // to the members that follow.
    WampSession session;
    std::vector<json> sent;
    std::vector<bool> closes;
    std::vector<CloseInfo> ended;
    std::vector<CallResult> results;
    std::vector<std::string> journal;
};

// GoogleTest builds a new fixture for each TEST_F, so ids, journal and state start afresh. The
// recorder is a separate base so that table-driven tests can also create one per row, without a
// fixture.
class SessionFixture : public ::testing::Test, public SessionRecorder {};

}  // namespace

// The session is in Joining from start() until the WELCOME arrives, and the established hook runs
// inside receive(), so the journal can be checked straight after it.
TEST_F(SessionFixture, HelloAsksForNoAuthenticationAndWelcomeOpensTheSession)
{
    session.start();
    ASSERT_EQ(sent.size(), 1u);
    const json& hello = sent[0];
    EXPECT_EQ(hello[0], kHello);
    EXPECT_EQ(hello[1], "hubrealm");
    // The key must be absent altogether, not just empty: the protocol error table below counts a
    // CHALLENGE as a violation because nothing was offered here.
    EXPECT_FALSE(hello[2].contains("authmethods"));
    for (const char* role : {"caller", "subscriber", "publisher"}) EXPECT_TRUE(hello[2]["roles"].contains(role)) << role;
    EXPECT_EQ(session.state(), WampSession::State::Joining);

    // The largest id a peer may send is still an id.
    session.receive(json::array({kWelcome, kMaxId, json{{"roles", json::object()}}}));
    EXPECT_EQ(session.state(), WampSession::State::Established);
    EXPECT_EQ(session.sessionId(), kMaxId);
    EXPECT_EQ(journal.back(), "established");
}

// Three calls are left pending together and then answered in the order 3, 1, 2, which works only
// if answers are matched by request id and not by arrival.
TEST_F(SessionFixture, CallsCarryPositionalArgumentsOnlyAndMatchTheirAnswers)
{
    establish();
    call("zvrnet.message.get_status");
    // The binary value has to reach the message as binary; the comparison with sent[1] would fail
    // if it had been turned into text or a list of numbers.
    call("zvrnet.message.client_connect", json::array({12, json::binary({'A'}), "MAC"}));
    call("zvrnet.message.presenter_acquire");
    ASSERT_EQ(sent.size(), 3u);
    // Sequential request ids; empty options; the argument list only when there are arguments.
    EXPECT_EQ(sent[0], json::array({kCall, 1, json::object(), "zvrnet.message.get_status"}));
    // Arguments go in as one list in the fifth place. The call without arguments above ends after
    // the procedure name instead of carrying an empty list.
    EXPECT_EQ(sent[1], json::array({kCall, 2, json::object(), "zvrnet.message.client_connect",
                                    json::array({12, json::binary({'A'}), "MAC"})}));
    EXPECT_EQ(sent[2][1], 3);

    // Answers in any order.
    session.receive(json::array({kError, kCall, 3, json{{"x", 1}}, "zvrnet.error.busy", json::array({"why"})}));
    session.receive(json::array({kResult, 1, json::object(), json::array({json{{"hubMode", 3}}}), json{{"k", true}}}));
    session.receive(json::array({kResult, 2, json::object()}));
    ASSERT_EQ(results.size(), 3u);
    // results[0] belongs to call 3, which was answered first. Its URI, arguments and details
    // arrive in separate fields of the CallResult.
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].error, "zvrnet.error.busy");
    EXPECT_EQ(results[0].args, json::array({"why"}));
    EXPECT_EQ(results[0].errorDetails, json({{"x", 1}}));
    EXPECT_TRUE(results[1].ok);
    EXPECT_EQ(results[1].args[0]["hubMode"], 3);
    EXPECT_EQ(results[1].kwargs["k"], true);
    EXPECT_TRUE(results[2].ok);
    // empty() is true for null as well as for an empty list; NullArgumentsReadAsNone compares with
    // an actual list and so settles which one a handler gets.
    EXPECT_TRUE(results[2].args.empty());
    EXPECT_EQ(session.state(), WampSession::State::Established);
}

// Two handlers on one topic each send their own SUBSCRIBE, with ids 1 and 2, and the router
// answers both with subscription 5000. One EVENT then has to reach both, in the order they
// subscribed, and one unsubscribe by topic ends both.
TEST_F(SessionFixture, SubscriptionsShareTheRoutersIdAndEndTogether)
{
    establish();
    std::vector<std::string> events;
    session.subscribe("zvrnet.broadcast.status_changed", [&](const Event& e) { events.push_back("app " + e.args.dump()); },
                      recordResult("subscribed app"));
    session.subscribe("zvrnet.broadcast.status_changed", [&](const Event& e) { events.push_back("engine " + e.args.dump()); },
                      recordResult("subscribed engine"));
    EXPECT_EQ(sent[0], json::array({kSubscribe, 1, json::object(), "zvrnet.broadcast.status_changed"}));
    session.receive(json::array({kSubscribed, 1, 5000}));
    session.receive(json::array({kSubscribed, 2, 5000}));
    session.receive(json::array({kEvent, 5000, 1, json::object(), json::array({1})}));
    EXPECT_EQ(events, (std::vector<std::string>{"app [1]", "engine [1]"}));

    // An event for a subscription we do not hold may cross an UNSUBSCRIBE: dropped, no error.
    session.receive(json::array({kEvent, 6000, 2, json::object()}));
    EXPECT_EQ(session.state(), WampSession::State::Established);

    // A single UNSUBSCRIBE goes out for the two handlers. It takes request id 3 and names the
    // router's subscription id, not the topic.
    session.unsubscribe("zvrnet.broadcast.status_changed", recordResult("unsubscribed"));
    EXPECT_EQ(sent.back(), json::array({kUnsubscribe, 3, 5000}));
    // This event arrives while the UNSUBSCRIBE is still unanswered. The handlers are already cut
    // off by then, so events keeps its two earlier entries.
    session.receive(json::array({kEvent, 5000, 3, json::object(), json::array({2})}));
    EXPECT_EQ(events.size(), 2u) << "no event after the unsubscribe was asked for";
    session.receive(json::array({kUnsubscribed, 3}));
    // Comparing the whole journal also shows that each completion waited for its answer: both
    // sends stand before the first "ok", and "unsubscribed ok" comes after "send 34".
    EXPECT_EQ(journal, (std::vector<std::string>{"send 32", "send 32", "subscribed app ok", "subscribed engine ok",
                                                 "send 34", "unsubscribed ok"}));

    // With no handler left for the topic, the request fails inside unsubscribe() itself, without
    // an answer from the router.
    session.unsubscribe("zvrnet.broadcast.status_changed", recordResult("again"));
    EXPECT_EQ(journal.back(), std::string("again ") + kErrorNoSuchSubscription);
}

// A router answers a PUBLISH only if the acknowledge option is set. Without it the handler has to
// be completed by publish() itself, or it would stay pending until the session ends.
TEST_F(SessionFixture, PublishCompletesLocallyUnlessAcknowledged)
{
    establish();
    session.publish("zvrnet.broadcast.heart_beat_response", nullptr, nullptr, json{{"exclude_me", true}},
                    recordResult("published"));
    // Null arguments and null keywords are left out, so the message ends at the topic. The request
    // still uses up id 1, and the next one gets 2.
    EXPECT_EQ(sent[0], json::array({kPublish, 1, json{{"exclude_me", true}}, "zvrnet.broadcast.heart_beat_response"}));
    EXPECT_EQ(journal.back(), "published ok");

    session.publish("t", json::array({1}), json{{"k", "v"}}, json{{"acknowledge", true}}, recordResult("acknowledged"));
    EXPECT_EQ(sent[1], json::array({kPublish, 2, json{{"acknowledge", true}}, "t", json::array({1}), json{{"k", "v"}}}));
    // The last entry is still the send, which shows that the handler has not run; only the
    // PUBLISHED for request 2 completes it.
    EXPECT_EQ(journal.back(), "send 16");
    session.receive(json::array({kPublished, 2, 99}));
    EXPECT_EQ(journal.back(), "acknowledged ok");

    // With acknowledge set, a refusal comes back as an ERROR for request type PUBLISH and id 3,
    // and its URI is handed to the same handler.
    session.publish("t", json::array(), json::object(), json{{"acknowledge", true}}, recordResult("refused"));
    session.receive(json::array({kError, kPublish, 3, json::object(), "wamp.error.not_authorized"}));
    EXPECT_EQ(journal.back(), "refused wamp.error.not_authorized");
}

// Requests are neither queued nor sent before the WELCOME, both before start() and while joining.
// Their handlers run within the request call itself, so a caller must be ready for a completion
// before its call returns.
TEST_F(SessionFixture, RequestsBeforeTheSessionFailAtOnce)
{
    call("p");
    session.subscribe("t", nullptr, recordResult("subscribe"));
    session.publish("t", nullptr, nullptr, nullptr, recordResult("publish"));
    session.start();
    call("p");
    // "send 1" is the HELLO and the only send in the journal, so none of the four refused requests
    // produced a message.
    EXPECT_EQ(journal, (std::vector<std::string>{std::string("failed ") + kErrorNotConnected,
                                                 std::string("subscribe ") + kErrorNotConnected,
                                                 std::string("publish ") + kErrorNotConnected, "send 1",
                                                 std::string("failed ") + kErrorNotConnected}));
}

TEST_F(SessionFixture, EveryEndFailsPendingRequestsBeforeItIsReported)
{
    // Each row gives one way to end a session and the CloseInfo expected from it. A router's
    // GOODBYE or ABORT passes on its own reason and details, a lost transport passes on the
    // CloseInfo it was given, and leave() supplies its own reason with an empty map.
    struct Case {
        const char* name;
        std::function<void(WampSession&)> end;
        int code;
        std::string reason;
        json details;
        std::vector<std::string> tail;  // what the end sends and does, after the failures
    } cases[] = {
        {"router GOODBYE", [](WampSession& s) { s.receive(json::array({kGoodbye, json{{"message", "changing_conf"}}, "maintenance"})); },
         kCloseRouter, "maintenance", json{{"message", "changing_conf"}}, {}},
        {"router ABORT", [](WampSession& s) { s.receive(json::array({kAbort, json{{"message", "bye"}}, "presenterended"})); },
         kCloseRouter, "presenterended", json{{"message", "bye"}}, {}},
        {"our disconnect", [](WampSession& s) { EXPECT_TRUE(s.leave()); }, kCloseClient, kReasonCloseRealm, json::object(), {}},
        {"transport lost", [](WampSession& s) { s.transportLost({kCloseTransport, "gone", json{{"socketError", 1}}}); },
         kCloseTransport, "gone", json{{"socketError", 1}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A closed session stays closed, so each row needs a recorder of its own.
        SessionRecorder f;
        f.establish();
        // The call becomes request 1 and the subscription request 2. Neither is answered, so the
        // end has to fail both, in that order.
        f.call("a");
        f.session.subscribe("t", nullptr, f.recordResult("subscribe"));
        // Drops the two sends, so that the searches below see only what the end itself caused.
        f.journal.clear();
        c.end(f.session);
        // The report is there as soon as the end returns. This holds for leave() too: it does not
        // hold the report back until the router's GOODBYE.
        ASSERT_EQ(f.ended.size(), 1u);
        EXPECT_EQ(f.ended[0].code, c.code);
        EXPECT_EQ(f.ended[0].reason, c.reason);
        EXPECT_EQ(f.ended[0].details, c.details);
        // The failures come before the report, in request order.
        auto failed = std::find(f.journal.begin(), f.journal.end(), std::string("failed ") + kErrorSessionClosed);
        auto subscribeFailed = std::find(f.journal.begin(), f.journal.end(), std::string("subscribe ") + kErrorSessionClosed);
        auto report = std::find(f.journal.begin(), f.journal.end(), "ended");
        ASSERT_NE(failed, f.journal.end());
        ASSERT_NE(report, f.journal.end());
        EXPECT_LT(failed, subscribeFailed);
        // This also catches a missing subscribe failure: find() would give end(), which cannot
        // come before report, already known to be a real entry.
        EXPECT_LT(subscribeFailed, report);
        EXPECT_EQ(f.session.state(), WampSession::State::Closed);
        // Nothing more happens after the end.
        f.journal.clear();
        // A late answer to request 1 has to be ignored rather than treated as a protocol error,
        // which would send an ABORT. leave() returns false because there is nothing left to end.
        f.session.receive(json::array({kResult, 1, json::object()}));
        EXPECT_FALSE(f.session.leave());
        EXPECT_TRUE(f.journal.empty());
    }
}

// The flag given to the close hook depends on who spoke first. After the router's GOODBYE our
// reply finishes the exchange, so the close need not wait (false); after our own GOODBYE the
// router's reply is still to come (true).
TEST_F(SessionFixture, GoodbyesAreAnsweredAndOurOwnAwaitsTheRouters)
{
    establish();
    session.receive(json::array({kGoodbye, json::object(), "presenterended"}));
    EXPECT_EQ(sent[0], json::array({kGoodbye, json::object(), kReasonGoodbyeAndOut}));
    EXPECT_EQ(closes, std::vector<bool>{false});

    SessionRecorder ours;
    ours.establish();
    ours.session.leave();
    EXPECT_EQ(ours.sent[0], json::array({kGoodbye, json::object(), kReasonCloseRealm}));
    EXPECT_EQ(ours.closes, std::vector<bool>{true});

    // Before the WELCOME there is no session to say goodbye to.
    SessionRecorder joining;
    joining.session.start();
    // Removes the HELLO, so that an empty sent means leave() itself sent nothing.
    joining.sent.clear();
    joining.session.leave();
    EXPECT_TRUE(joining.sent.empty());
    EXPECT_EQ(joining.closes, std::vector<bool>{false});
    // Leaving while joining is still reported as an end by the client, although no GOODBYE was
    // exchanged.
    EXPECT_EQ(joining.ended[0].code, kCloseClient);
}

// Routers may write `null` where a message has no Arguments or ArgumentsKw to give: each such
// place reads as "none", in every message that carries arguments, and the session goes on.
TEST(SessionPayload, NullArgumentsReadAsNone)
{
    // Handlers must get an empty list and an empty map, never null, so they can index or iterate
    // without a check. Comparing with these values tells the difference, since a JSON null equals
    // neither.
    const json none = json::array();
    const json noKw = json::object();
    struct Case {
        const char* name;
        json message;  // an answer to the pending call (its request id is put in) or an EVENT of subscription 5000
        bool ok;       // the call's outcome (RESULT) or not (ERROR); unused for an EVENT
        json args;
        json kwargs;
    } cases[] = {
        {"RESULT, both null", json::array({kResult, 1, json::object(), nullptr, nullptr}), true, none, noKw},
        {"RESULT, arguments null", json::array({kResult, 1, json::object(), nullptr}), true, none, noKw},
        {"RESULT, keywords null", json::array({kResult, 1, json::object(), json::array({json{{"connected", 1}}}), nullptr}),
         true, json::array({json{{"connected", 1}}}), noKw},
        {"RESULT, arguments null, keywords given", json::array({kResult, 1, json::object(), nullptr, json{{"k", 2}}}), true,
         none, json{{"k", 2}}},
        {"ERROR, both null", json::array({kError, kCall, 1, json::object(), "zvrnet.error.busy", nullptr, nullptr}), false,
         none, noKw},
        {"ERROR, keywords null", json::array({kError, kCall, 1, json::object(), "zvrnet.error.busy", json::array({"why"}), nullptr}),
         false, json::array({"why"}), noKw},
        {"EVENT, both null", json::array({kEvent, 5000, 9, json::object(), nullptr, nullptr}), true, none, noKw},
        {"EVENT, arguments null", json::array({kEvent, 5000, 9, json::object(), nullptr}), true, none, noKw},
        {"EVENT, keywords null", json::array({kEvent, 5000, 9, json::object(), json::array({1}), nullptr}), true,
         json::array({1}), noKw},
        {"EVENT, arguments null, keywords given", json::array({kEvent, 5000, 9, json::object(), nullptr, json{{"k", 2}}}),
         true, none, json{{"k", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRecorder f;
        f.establish();
        std::vector<Event> events;
        // The subscription goes first and takes id 1, which leaves id 2 for the call. Its
        // completion handler is null, which the session has to accept when the SUBSCRIBED arrives.
        f.session.subscribe("t", [&](const Event& e) { events.push_back(e); }, nullptr);  // request 1
        f.session.receive(json::array({kSubscribed, 1, 5000}));
        f.call("p");  // request 2
        json message = c.message;
        const bool isEvent = message[0] == kEvent;
        // Puts the pending call's id in the right place: index 2 in an ERROR, after the request
        // type, and index 1 in a RESULT. So [kResult, 1, {}, null] becomes [kResult, 2, {}, null];
        // left at 1 it would name the SUBSCRIBE, which is already answered.
        if (!isEvent) message[message[0] == kError ? 2 : 1] = 2;
        f.session.receive(message);
        // Checked before the payload, because a null treated as a malformed part would have
        // aborted the session instead of completing the call.
        EXPECT_EQ(f.session.state(), WampSession::State::Established);
        EXPECT_TRUE(f.ended.empty());
        if (isEvent) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].args, c.args);
            EXPECT_EQ(events[0].kwargs, c.kwargs);
        } else {
            ASSERT_EQ(f.results.size(), 1u);
            EXPECT_EQ(f.results[0].ok, c.ok);
            EXPECT_EQ(f.results[0].args, c.args);
            EXPECT_EQ(f.results[0].kwargs, c.kwargs);
        }
    }

    // An ERROR answering a SUBSCRIBE may carry nulls too.
    SessionRecorder f;
    f.establish();
    f.session.subscribe("t", nullptr, f.recordResult("subscribe"));
    // Request 1 is the SUBSCRIBE here. The refusal fails only that request, and the session
    // remains established.
    f.session.receive(json::array({kError, kSubscribe, 1, json::object(), "wamp.error.not_authorized", nullptr, nullptr}));
    EXPECT_EQ(f.journal.back(), "subscribe wamp.error.not_authorized");
    EXPECT_EQ(f.session.state(), WampSession::State::Established);
}

TEST_F(SessionFixture, ProtocolErrorsAbortTheSession)
{
    // Opens the session for the joined rows and also serves as a bad message itself: a second
    // WELCOME is a violation.
    const json welcome = json::array({kWelcome, 1, json::object()});
    // In joined rows the call is request 1 and the subscription request 2, so most RESULT and
    // ERROR rows name a request that is really pending and only the stated defect can cause the
    // abort. The wrapping rows guard against narrowing: 2^32 + kResult cut to 32 bits is kResult,
    // and the message would then pass as the answer to call 1.
    struct Case {
        const char* name;
        bool joined;  // sent after WELCOME (with one call and one subscription pending), else while joining
        json message;
    } cases[] = {
        {"not a list", true, json{{"a", 1}}},
        {"empty list", true, json::array()},
        {"code as text", true, json::array({"50", 1, json::object()})},
        {"code as boolean", true, json::array({true, 1, json::object()})},
        {"unknown code", true, json::array({99, 1})},
        {"a code that wraps onto RESULT", true, json::array({(std::uint64_t(1) << 32) + kResult, 1, json::object()})},
        {"a callee's INVOCATION", true, json::array({68, 1, 2, json::object()})},
        {"second WELCOME", true, welcome},
        {"RESULT for an unknown request", true, json::array({kResult, 777, json::object()})},
        {"ERROR for an unknown request", true, json::array({kError, kCall, 777, json::object(), "e"})},
        {"ERROR of another request type", true, json::array({kError, kSubscribe, 1, json::object(), "e"})},
        {"ERROR for request type 99", true, json::array({kError, 99, 1, json::object(), "e"})},
        {"ERROR for a request type that wraps onto CALL", true,
         json::array({kError, (std::uint64_t(1) << 32) + kCall, 1, json::object(), "e"})},
        {"ERROR for a negative request type that wraps onto CALL", true,
         json::array({kError, -(std::int64_t(1) << 32) + kCall, 1, json::object(), "e"})},
        {"RESULT answering a SUBSCRIBE", true, json::array({kResult, 2, json::object()})},
        {"SUBSCRIBED answering a CALL", true, json::array({kSubscribed, 1, 5})},
        {"RESULT with an id above 2^53", true, json::array({kResult, kMaxId + 1, json::object()})},
        {"RESULT with a negative id", true, json::array({kResult, -1, json::object()})},
        {"RESULT with arguments that are not a list", true, json::array({kResult, 1, json::object(), "x"})},
        {"RESULT with too many parts", true, json::array({kResult, 1, json::object(), json::array(), json::object(), 1})},
        {"EVENT with details that are not a map", true, json::array({kEvent, 1, 1, "d"})},
        {"RESULT with details null", true, json::array({kResult, 1, nullptr})},
        {"RESULT with arguments that are a map", true, json::array({kResult, 1, json::object(), json::object()})},
        {"RESULT with keywords that are a list", true, json::array({kResult, 1, json::object(), nullptr, json::array()})},
        {"RESULT with keywords as text", true, json::array({kResult, 1, json::object(), json::array(), "k"})},
        {"ERROR with arguments as text", true, json::array({kError, kCall, 1, json::object(), "e", "why"})},
        {"ERROR with keywords as a number", true, json::array({kError, kCall, 1, json::object(), "e", nullptr, 0})},
        {"ERROR with a null error URI", true, json::array({kError, kCall, 1, json::object(), nullptr})},
        {"EVENT with arguments as a number", true, json::array({kEvent, 1, 1, json::object(), 3})},
        {"EVENT with keywords as false", true, json::array({kEvent, 1, 1, json::object(), nullptr, false})},
        {"GOODBYE without a reason", true, json::array({kGoodbye, json::object()})},
        {"RESULT before WELCOME", false, json::array({kResult, 1, json::object()})},
        {"CHALLENGE though we offered no authentication", false, json::array({4, "ticket", json::object()})},
        {"WELCOME with an id as text", false, json::array({kWelcome, "1", json::object()})},
        {"WELCOME with an id above 2^53", false, json::array({kWelcome, kMaxId + 1, json::object()})},
        {"WELCOME with a float id", false, json::array({kWelcome, 1.5, json::object()})},
        {"WELCOME without details", false, json::array({kWelcome, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRecorder f;
        f.session.start();
        if (c.joined) {
            f.session.receive(welcome);
            // This order fixes the ids used in the table; swapping the two requests would change
            // what the rows on mismatched answers test.
            f.call("pending");
            f.session.subscribe("t", nullptr, nullptr);
        }
        // Drops the HELLO and any requests, so that the ABORT has to be the one message left.
        f.sent.clear();
        // The malformed EVENT rows name a subscription that is not held. A well-formed event of
        // that kind is dropped quietly, so the shape of a message has to be checked before its
        // subscription is looked up.
        f.session.receive(c.message);
        ASSERT_EQ(f.sent.size(), 1u);
        // An ABORT carries its details before its reason, which puts the reason at index 2. Even a
        // malformed GOODBYE is answered this way and not with a GOODBYE.
        EXPECT_EQ(f.sent[0][0], kAbort);
        EXPECT_EQ(f.sent[0][2], kReasonProtocolViolation);
        // No reply follows an ABORT, so the close is asked for without waiting.
        EXPECT_EQ(f.closes, std::vector<bool>{false});
        ASSERT_EQ(f.ended.size(), 1u);
        EXPECT_EQ(f.ended[0].code, kCloseProtocolError);
        EXPECT_EQ(f.ended[0].reason, kReasonProtocolViolation);
        if (c.joined) {
            // The pending call fails with the same error as at any other end. The subscription was
            // given no completion handler, so failing it must cope with a null one.
            ASSERT_EQ(f.results.size(), 1u);
            EXPECT_EQ(f.results[0].error, kErrorSessionClosed);
        }
    }
}

// The argument is the last id used. 0 therefore yields the first id, 1, and kMaxId wraps round to
// 1, so 0 is not handed out.
TEST(RequestIds, StaySequentialAndBelowTwoToThe53)
{
    EXPECT_EQ(nextRequestId(0), 1u);
    EXPECT_EQ(nextRequestId(41), 42u);
    EXPECT_EQ(nextRequestId(kMaxId - 1), kMaxId);
    EXPECT_EQ(nextRequestId(kMaxId), 1u);
    EXPECT_TRUE(isId(json(kMaxId)));
    // 0 counts as an id when it is read from a message, although nextRequestId does not produce
    // it.
    EXPECT_TRUE(isId(json(0)));
    EXPECT_FALSE(isId(json(kMaxId + 1)));
    EXPECT_FALSE(isId(json(-1)));
    EXPECT_FALSE(isId(json(true)));
    // The JSON type decides, not the value: 1.0 equals 1 as a number and is still refused, as are
    // true and "1".
    EXPECT_FALSE(isId(json(1.0)));
    EXPECT_FALSE(isId(json("1")));
}
