// The session's life with exact timing: heart beats, closes, leaving, and the guards against
// stale clients and double resets.
#include "tests/core/AppFixture.h"

using namespace tessura;
using namespace tessura::test;
using nlohmann::json;

namespace {

struct SessionLifeTest : AppFixture {
    void SetUp() override
    {
        addHub("127.0.0.181", 1);
        start();
    }
};

}  // namespace

TEST_F(SessionLifeTest, HeartBeatsAreAnsweredAndTheirSilenceResetsTheClient)
{
    // Long enough that beats every 150 ms keep the session on a loaded machine.
    timeouts().heartBeat = 1.0;
    joinWithoutCode("127.0.0.181");
    // Kept for the whole test, because the connection state of this very client is checked after
    // the application has reset.
    auto client = wampHub.last();
    // A hub that never sends a heart beat is never timed out: longer than the timeout passes. The
    // time is the point here.
    spin(1300);
    // 1300 ms have passed against a timeout of 1.0 s, so joining alone must not start the
    // countdown; the first beat does.
    EXPECT_EQ(app->clientRole(), 1);

    client->event("zvrnet.broadcast.heart_beat", json::array());
    ASSERT_TRUE(waitUntil([&] {
        // The response is published by application code that may run on another thread, so each
        // look at the list takes the hub's lock.
        std::lock_guard lock(wampHub.mutex);
        return !wampHub.published.empty();
    }));
    {
        std::lock_guard lock(wampHub.mutex);
        EXPECT_EQ(wampHub.published[0].first, "zvrnet.broadcast.heart_beat_response");
        EXPECT_EQ(wampHub.published[0].second, (json{{"exclude_me", true}}));
    }
    // Beats keep it alive, silence ends it. The beats' spacing is the point here.
    for (int i = 0; i < 4; ++i) {
        spin(150);
        client->event("zvrnet.broadcast.heart_beat", json::array());
    }
    EXPECT_EQ(app->clientRole(), 1);
    // Waits for the role and the flag together, since one may change before the other. The flag's
    // first switch-off belongs to start-up and the second to the reset.
    ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 0 && sessionFlagOff >= 2; }, 5000));
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(dnd.on);
    EXPECT_EQ(power.released.load(), power.created.load());
    EXPECT_TRUE(waitUntil([&] { return logStops >= 1; })) << "the reset closes the session log last";
    // Settling comes before the exact count, so that a second reset still on its way would be
    // counted rather than missed.
    ASSERT_TRUE(settle());
    EXPECT_EQ(sessionFlagOff.load(), 2) << "start-up, then exactly one reset: our own close must not reset again";
}

TEST_F(SessionLifeTest, HubClosesShowTheirNoticesAndResetOnce)
{
    // One row per kind of close: what the hub sends, and the message expected in the notice.
    struct Case {
        const char* reason;
        json details;
        const char* message;
    };
    // The first two rows share a reason and differ only in details, so the choice of message has
    // to look at both. All rows run in one application, which also shows that joining works again
    // after each reset.
    for (const Case& c : std::vector<Case>{
             {"maintenance", {{"message", "changing_conf"}}, "MESSAGEBOX_UNABLETOCONNECT_MESSAGE"},
             {"maintenance", json::object(), "MESSAGEBOX_SESSIONENDED_MESSAGE"},
             {"presenterended", json::object(), "MESSAGEBOX_FORCEDDISCONNECTIONBYPRESENTER_MESSAGE"},
         }) {
        SCOPED_TRACE(std::string(c.reason) + " " + c.details.dump());
        ui.dialogs.clear();
        // The counter runs on from start-up and earlier rows, so each row measures a difference:
        // if it stood at 2 before the join, it must be 3 afterwards.
        const int resetsBefore = sessionFlagOff;
        joinWithoutCode("127.0.0.181");
        // Ends the session with code 1 through ended(), so the client is already disconnected when
        // the application hears of it.
        wampHub.last()->close(c.reason, c.details);
        ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 0 && !ui.dialogs.empty(); }, 3000));
        ASSERT_TRUE(settle());
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].message, c.message);
        EXPECT_FALSE(ui.dialogs[0].modal);
        EXPECT_EQ(sessionFlagOff - resetsBefore, 1);
        EXPECT_TRUE(ui.called("statusItemEnabled=1"));
    }
}

TEST_F(SessionLifeTest, TwoPresenterEndedClosesGiveOneNoticeAndOneReset)
{
    joinWithoutCode("127.0.0.181");
    auto client = wampHub.last();
    const int resetsBefore = sessionFlagOff;
    // reportClosed() is needed here because close() would deliver only the first of two ends. Both
    // reports reach the application, which itself has to ignore the second.
    client->reportClosed("presenterended");
    client->reportClosed("presenterended");
    ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 0; }, 3000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(sessionFlagOff - resetsBefore, 1);
}

TEST_F(SessionLifeTest, LeavingCompletesWhenTheHubNeverAnswersTheDisconnect)
{
    joinWithoutCode("127.0.0.181");
    // Scripted after the join, so only the leaving meets silence. The call stays pending while the
    // session lasts, so leaving has to go on without a reply.
    wampHub.answer("zvrnet.message.client_disconnect", {true, nullptr, /*noReply=*/true});
    std::atomic<bool> left{false};
    app->leaveSession([&] { left = true; });
    // Checked without waiting: the transition must be marked before leaveSession() returns, and be
    // back at 0 once the completion has run.
    EXPECT_EQ(app->roles().transition, 1);
    ASSERT_TRUE(waitUntil([&] { return left.load(); }, 3000));
    EXPECT_EQ(app->roles().transition, 0);
    EXPECT_EQ(app->clientRole(), 0);
    EXPECT_EQ(wampHub.callsOf("zvrnet.message.client_disconnect").size(), 1u);
    EXPECT_FALSE(wampHub.last()->isConnected());
    // Discovery may restart after the completion has been called, hence a wait instead of a direct
    // check.
    EXPECT_TRUE(waitUntil([&] { return discoveryStarts >= 2; }));
    EXPECT_FALSE(app->hub());
}

TEST_F(SessionLifeTest, LeavingWithoutASessionDoesNotCallTheHub)
{
    std::atomic<bool> left{false};
    app->leaveSession([&] { left = true; });
    // The completion has to run even with nothing to leave, or a caller waiting for it would hang.
    ASSERT_TRUE(waitUntil([&] { return left.load(); }, 3000));
    // The scripted client records calls even when it is not connected, so an attempt that was
    // refused would show up here as well.
    EXPECT_TRUE(wampHub.callsOf("zvrnet.message.client_disconnect").empty());
}

TEST_F(SessionLifeTest, ALateWelcomeAfterTheOpenerGaveUpIsIgnored)
{
    // Has to be set before the join, because connect() reads it at that moment.
    wampHub.autoWelcome = false;
    app->joinSessionAction({{"key", "ZVR@127.0.0.181"}});
    ASSERT_TRUE(waitUntil([&] { return logStops == 1; }, 3000)) << "the road is abandoned";
    EXPECT_FALSE(dnd.on) << "Do-Not-Disturb is put back";
    EXPECT_EQ(app->hubKey(), "");
    auto stale = wampHub.last();
    ASSERT_TRUE(stale);
    // The welcome arrives on the client of the abandoned attempt, after the application has
    // already cleaned up.
    stale->welcome();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(engine.wamp) << "a stale session is never lent";
    EXPECT_EQ(app->clientRole(), 0);

    // A new road works normally afterwards.
    wampHub.autoWelcome = true;
    joinWithoutCode("127.0.0.181");
    // Compares the pointers themselves, so holding the stale client instead of the new one would
    // fail.
    EXPECT_EQ(engine.wamp.get(), wampHub.last().get());
}

// The statuses the application fetches give the engine their stream keys: the one after admission
// before the session's first stream starts, and the one a recovery fetches before it restarts the
// stream. The engine hears the hub's broadcasts itself, but not these replies.
TEST_F(SessionLifeTest, FetchedStatusesReachTheEngineBeforeTheStreamsTheyStart)
{
    const json admitted = {{"hubAudio", true}, {"cryptoKey", "0123456789abcdef"}, {"cryptoNonce", ""}};
    wampHub.answer("zvrnet.message.client_connect", {true, {{"connected", 1}}});
    wampHub.answer("zvrnet.message.get_status", {true, admitted});
    app->joinSessionAction({{"key", "ZVR@127.0.0.181"}});
    // The position of the n-th start of audio out among all requests, and of a status handed over.
    auto audioStart = [&](int n) -> std::optional<std::size_t> {
        std::lock_guard lock(engine.mutex);
        // The && chain counts n down only on matching requests. With an audio start at positions 0
        // and 2, n = 1 gives 0 and n = 2 gives 2.
        for (std::size_t i = 0; i < engine.requests.size(); ++i)
            if (engine.requests[i].subsystem == VideoSubsystemAudioOut && engine.requests[i].state == 3 && --n == 0)
                return i;
        return std::nullopt;
    };
    auto handedOver = [&](const json& status) -> std::optional<std::size_t> {
        std::lock_guard lock(engine.mutex);
        // Finds the first status equal to the given one, so the two statuses in this test must
        // differ to be told apart.
        for (const auto& handed : engine.statuses)
            if (handed.status == status) return handed.requestsBefore;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return audioStart(1).has_value(); })) << "the hub's audio starts audio out";
    ASSERT_TRUE(handedOver(admitted).has_value());
    // A status handed over after k requests precedes the request at index k, since indexes start
    // at 0. With a start at index 2, a count of 2 is in time and a count of 3 is too late.
    EXPECT_LE(*handedOver(admitted), *audioStart(1));

    const json rekeyed = {{"hubAudio", true}, {"cryptoKey", std::string(32, 'K')}, {"cryptoNonce", ""}};
    // The answer is replaced before the failure is reported, so the status fetched by the recovery
    // is already the new one.
    wampHub.answer("zvrnet.message.get_status", {true, rekeyed});
    auto* delegate = engine.delegate.load();
    // Reported from a background queue, so the recovery is exercised with a failure that does not
    // arrive on the main thread.
    dispatch::globalQueue().async([delegate] { delegate->multicamControllerVideoSubsystemFailed(VideoSubsystemAudioOut); });
    ASSERT_TRUE(waitUntil([&] { return audioStart(2).has_value(); }, 5000)) << "the recovery restarts audio out";
    ASSERT_TRUE(handedOver(rekeyed).has_value());
    EXPECT_LE(*handedOver(rekeyed), *audioStart(2));
}

TEST_F(SessionLifeTest, TwoQuickClicksOpenOneSession)
{
    wampHub.answer("zvrnet.message.client_connect", {true, {{"connected", 1}}});
    wampHub.answer("zvrnet.message.get_status", {true, json::object()});
    app->joinSessionAction({{"key", "ZVR@127.0.0.181"}});
    // Follows the first click with no wait between them, so it arrives while the first join is
    // still under way.
    app->joinSessionAction({{"key", "ZVR@127.0.0.181"}});
    ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 1; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(wampHub.clientCount(), 1u);
    EXPECT_EQ(wampHub.callsOf("zvrnet.message.client_connect").size(), 1u);
    EXPECT_EQ(logStarts.load(), 1);
}

TEST_F(SessionLifeTest, SwitchingHubsUnsubscribesBothTopicsBeforeTheOldSessionCloses)
{
    addHub("127.0.0.182", 1);
    // The application is already running with its earlier list, so the added hub has to be handed
    // over explicitly.
    app->setDiscoveredHubs(hubs);
    joinWithoutCode("127.0.0.181");
    auto first = wampHub.last();
    // Outside the roads, the opener switches straight away.
    std::atomic<bool> opened{false};
    // The opener blocks until it has a result, while the scripted welcome and replies arrive on
    // the main queue. Running it in the background leaves the main thread free to deliver them.
    dispatch::globalQueue().async([&] { opened = app->openSessionAndWait("ZVR@127.0.0.182") == Application::SessionOpening::Opened; });
    ASSERT_TRUE(waitUntil([&] { return opened.load(); }));
    EXPECT_FALSE(first->isConnected());
    // ended() clears subscriptions without recording anything, so these counts can only come from
    // explicit unsubscribe calls.
    EXPECT_EQ(wampHub.callsOf("unsubscribe:zvrnet.broadcast.heart_beat").size(), 1u);
    EXPECT_EQ(wampHub.callsOf("unsubscribe:zvrnet.broadcast.status_changed").size(), 1u);
    EXPECT_EQ(wampHub.last()->realm, "ZVR");
    EXPECT_EQ(app->hubKey(), "ZVR@127.0.0.182");
}

TEST_F(SessionLifeTest, DoNotDisturbIsPutBackEvenWhenThePreferenceChangedDuringTheSession)
{
    joinWithoutCode("127.0.0.181");
    ASSERT_TRUE(dnd.on);
    // Both preferences change while the session still holds what they had switched on, and they
    // take effect through updateFromSettings().
    defaults.setInteger("DISABLE_NOTIFICATIONS_KEY", 0);
    defaults.setInteger("DISABLE_POWER_SAVING_KEY", 0);
    app->updateFromSettings();
    EXPECT_EQ(power.released.load(), 1) << "turning the preference off releases the display-sleep assertion";
    std::atomic<bool> left{false};
    app->leaveSession([&] { left = true; });
    ASSERT_TRUE(waitUntil([&] { return left.load(); }, 3000));
    EXPECT_FALSE(dnd.on) << "what the session switched on is switched off";
    // Exactly one switch-off: neither the preference change nor the leaving may add another.
    EXPECT_EQ(dnd.offs.load(), 1);
}
