// Presenter commands, stream starts with their settings, recovery of failed streams and the
// camera host's notices, against a scripted hub session and engine.
#include "common/Keys.h"
#include "tests/core/AppFixture.h"

using namespace tessura;
using namespace tessura::test;
using nlohmann::json;

namespace {

struct PresenterStreamsTest : AppFixture {
    void SetUp() override
    {
        addHub("127.0.0.183", 1);
        start();
        joinWithoutCode("127.0.0.183");
    }

    // The hub publishes a status; waits until the application has taken it in.
    void publishStatus(const json& status)
    {
        wampHub.last()->event("zvrnet.broadcast.status_changed", json::array({status}));
        ASSERT_TRUE(settle());
    }

    std::string own() { return wampHub.last()->sessionId(); }
};

}  // namespace

TEST_F(PresenterStreamsTest, AcquireGrantedStartsScreenOutAndLocksWhenAsked)
{
    defaults.setInteger("PREF_AUTO_LOCK_PRESENTATION", 1);
    app->updateFromSettings();
    publishStatus({{"currentPresentationParameters", "1080p,30,4000"}, {"maxPresenters", 4}});
    wampHub.answer("zvrnet.message.presenter_acquire", {true, 1});
    app->setMeAsPresenter();
    ASSERT_TRUE(waitUntil([&] { return !engine.requestsFor(VideoSubsystemScreenOut).empty(); }));
    EXPECT_EQ(app->roles().presenter, 1);
    const auto request = engine.requestsFor(VideoSubsystemScreenOut).back();
    EXPECT_EQ(request.state, 3u);
    ASSERT_TRUE(request.settings);
    EXPECT_EQ((*request.settings)["SETTINGS_HUB_IP"], "127.0.0.183");
    EXPECT_EQ((*request.settings)["SETTINGS_SIZE_TYPE"], 1);
    EXPECT_EQ((*request.settings)["SETTINGS_FRAMERATE"], 30);
    EXPECT_EQ((*request.settings)["SETTINGS_BITRATE_TYPE"], "4000");
    EXPECT_EQ((*request.settings)["SETTINGS_SCREEN_OUT_SERVICE"], "SCREEN");
    EXPECT_EQ((*request.settings)["SETTINGS_SCREEN_OUT_FORCE_HIGH_FRAMERATE"], 0);
    EXPECT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.presenter_lock").size() == 1; }));

    // Adding while presenting sends nothing.
    app->addMyPresentation();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(wampHub.callsOf("zvrnet.message.presenter_add").empty());
}

TEST_F(PresenterStreamsTest, AddIsNeverAutoLockedAndRefusalsChangeNothing)
{
    defaults.setInteger("PREF_AUTO_LOCK_PRESENTATION", 1);
    defaults.setInteger("PREF_FORCE_SD_QUALITY", 1);
    app->updateFromSettings();
    publishStatus({{"currentPresentationParameters", "1080p,25,3000"}});

    wampHub.answer("zvrnet.message.presenter_acquire", {true, 0});
    app->setMeAsPresenter();
    ASSERT_TRUE(settle());
    EXPECT_EQ(app->roles().presenter, 2);
    EXPECT_TRUE(engine.requestsFor(VideoSubsystemScreenOut).empty());

    wampHub.answer("zvrnet.message.presenter_add", {true, true});
    app->addMyPresentation();
    ASSERT_TRUE(waitUntil([&] { return !engine.requestsFor(VideoSubsystemScreenOut).empty(); }));
    EXPECT_EQ(app->roles().presenter, 1);
    EXPECT_EQ((*engine.requestsFor(VideoSubsystemScreenOut).back().settings)["SETTINGS_SIZE_TYPE"], 2)
        << "forced SD quality";
    ASSERT_TRUE(settle());
    EXPECT_TRUE(wampHub.callsOf("zvrnet.message.presenter_lock").empty());
}

TEST_F(PresenterStreamsTest, OnlyPresenterAcquiringAgainSendsNothing)
{
    wampHub.answer("zvrnet.message.presenter_acquire", {true, 1});
    app->setMeAsPresenter();
    ASSERT_TRUE(waitUntil([&] { return app->roles().presenter == 1; }));
    engine.setStateQuietly(VideoSubsystemScreenOut, VideoSubsystemStatePlaying);
    publishStatus({{"presenters", {{{"id", own()}, {"name", "Tester"}, {"streamAvailable", true}}}}, {"hubAudio", true}});
    app->setMeAsPresenter();
    ASSERT_TRUE(settle());
    EXPECT_EQ(wampHub.callsOf("zvrnet.message.presenter_acquire").size(), 1u);

    // A share that stopped (its recovery) asks again although the hub still lists us alone.
    engine.setStateQuietly(VideoSubsystemScreenOut, VideoSubsystemStateStopped);
    app->setMeAsPresenter();
    EXPECT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.presenter_acquire").size() == 2; }));

    // Beside another presenter, acquiring asks again.
    engine.setStateQuietly(VideoSubsystemScreenOut, VideoSubsystemStatePlaying);
    publishStatus({{"presenters", {{{"id", own()}}, {{"id", "9"}}}}, {"hubAudio", true}});
    app->setMeAsPresenter();
    EXPECT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.presenter_acquire").size() == 3; }));
}

TEST_F(PresenterStreamsTest, PauseAndResumeOnlyFromPlayingOrPaused)
{
    struct Case {
        std::uint32_t state;
        std::optional<std::uint32_t> request;
    };
    for (const Case& c : std::vector<Case>{{VideoSubsystemStatePlaying, VideoSubsystemStatePaused},
                                           {VideoSubsystemStatePaused, VideoSubsystemStatePlaying},
                                           {VideoSubsystemStateReady, std::nullopt},
                                           {VideoSubsystemStateStopped, std::nullopt}}) {
        engine.setStateQuietly(VideoSubsystemScreenOut, c.state);
        const size_t before = engine.requestsFor(VideoSubsystemScreenOut).size();
        app->pauseResumePresenter();
        const auto after = engine.requestsFor(VideoSubsystemScreenOut);
        if (c.request) {
            ASSERT_EQ(after.size(), before + 1) << c.state;
            EXPECT_EQ(after.back().state, *c.request);
            EXPECT_FALSE(after.back().settings) << "a pause or resume keeps the stored settings";
        } else {
            EXPECT_EQ(after.size(), before) << c.state;
        }
    }
}

TEST_F(PresenterStreamsTest, ActiveSpeakerOnlyInMulticam)
{
    app->makeMeActiveSpeaker();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(wampHub.callsOf("zvrnet.message.focus_request").empty());
    ui.multicamView = 5;
    ui.windows.insert(UiWindow::Multicam);
    publishStatus({{"multicamEnabled", true}, {"hubAudio", true}});
    ASSERT_EQ(app->roles().multicam, 1);
    app->makeMeActiveSpeaker();
    EXPECT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.focus_request").size() == 1; }));
}

TEST_F(PresenterStreamsTest, AFailingStreamIsRetriedFiveTimesThenStopped)
{
    // The recovery fetches the status each time: the hub keeps its audio on.
    wampHub.answer("zvrnet.message.get_status", {true, {{"hubAudio", true}}});
    publishStatus({{"hubAudio", true}});
    app->startAudioOut();
    auto* delegate = engine.delegate.load();
    ASSERT_TRUE(delegate);
    auto starts = [&] {
        int n = 0;
        for (const auto& r : engine.requestsFor(VideoSubsystemAudioOut)) n += r.state == 3;
        return n;
    };
    const int startsBefore = starts();
    for (int failure = 1; failure <= 6; ++failure) {
        SCOPED_TRACE(failure);
        const size_t statusCalls = wampHub.callsOf("zvrnet.message.get_status").size();
        dispatch::globalQueue().async([delegate] { delegate->multicamControllerVideoSubsystemFailed(VideoSubsystemAudioOut); });
        if (failure <= 5) {
            ASSERT_TRUE(waitUntil([&] { return starts() == startsBefore + failure; }, 3000));
            EXPECT_EQ(wampHub.callsOf("zvrnet.message.get_status").size(), statusCalls + 1);
        } else {
            // A recovery would start the stream after its pause.
            ASSERT_TRUE(settle(timeouts().recoveryPause));
            EXPECT_EQ(starts(), startsBefore + 5) << "the sixth failure gives up";
        }
        EXPECT_TRUE(app->isWarningActive());
    }
    // Started again (the hub's audio comes back), playing clears the warning and the count.
    app->startAudioOut();
    engine.report(VideoSubsystemAudioOut, VideoSubsystemStatePlaying);
    EXPECT_FALSE(app->isWarningActive());
    const int startsAgain = starts();
    dispatch::globalQueue().async([delegate] { delegate->multicamControllerVideoSubsystemFailed(VideoSubsystemAudioOut); });
    EXPECT_TRUE(waitUntil([&] { return starts() == startsAgain + 1; }, 3000));
}

TEST_F(PresenterStreamsTest, RefusalOfARunningStreamIsNoFailure)
{
    app->startAudioOut();
    engine.setStateQuietly(VideoSubsystemAudioOut, VideoSubsystemStatePlaying);
    engine.delegate.load()->multicamControllerVideoSubsystemStateChangeFailed(VideoSubsystemAudioOut);
    ASSERT_TRUE(settle(timeouts().recoveryPause));
    EXPECT_FALSE(app->isWarningActive());
    engine.setStateQuietly(VideoSubsystemAudioOut, VideoSubsystemStateStopped);
    dispatch::globalQueue().async([this] {
        engine.delegate.load()->multicamControllerVideoSubsystemStateChangeFailed(VideoSubsystemAudioOut);
    });
    EXPECT_TRUE(waitUntil([&] { return app->isWarningActive(); }));
}

// Stream control recovers only a stream it wants running. A failure or a refused request of a
// stream the user stopped, or never asked for (a hub's "pipeline_ready" for it, say), starts
// nothing and shows no warning; a stream it wants is recovered as before.
TEST_F(PresenterStreamsTest, OnlyAWantedStreamIsRecovered)
{
    wampHub.answer("zvrnet.message.get_status", {true, {{"hubAudio", true}}});
    publishStatus({{"hubAudio", true}});
    auto starts = [&](std::uint32_t stream) {
        int n = 0;
        for (const auto& r : engine.requestsFor(stream)) n += r.state == VideoSubsystemStatePlaying;
        return n;
    };
    enum Wish { NeverAsked, StoppedByTheUser, Wanted };
    const std::pair<std::uint32_t, const char*> streams[] = {{VideoSubsystemCameraOut, "camera out"},
                                                             {VideoSubsystemAudioOut, "audio out"}};
    for (const auto& [stream, streamName] : streams) {
        for (Wish wish : {NeverAsked, StoppedByTheUser, Wanted}) {
            for (bool refusal : {false, true}) {
                const std::string label = std::string(streamName) + (refusal ? ", refused" : ", failed") +
                                          (wish == NeverAsked ? ", never asked for"
                                           : wish == StoppedByTheUser ? ", stopped by the user"
                                                                      : ", wanted");
                const bool camera = stream == VideoSubsystemCameraOut;
                if (wish != NeverAsked) camera ? app->startCameraOut() : app->startAudioOut();
                if (wish == StoppedByTheUser) camera ? app->stopCameraOut() : app->stopAudioOut();
                ASSERT_TRUE(waitUntil([&] { return engine.getState(stream) == VideoSubsystemStateStopped; })) << label;
                const int before = starts(stream);

                // Reported on the main thread: the warning of a recovery is set before the call returns.
                if (refusal) app->multicamControllerVideoSubsystemStateChangeFailed(stream);
                else app->multicamControllerVideoSubsystemFailed(stream);
                if (wish == Wanted) {
                    EXPECT_TRUE(app->isWarningActive()) << label;
                    EXPECT_TRUE(waitUntil([&] { return starts(stream) == before + 1; }, 3000)) << label;
                } else {
                    EXPECT_FALSE(app->isWarningActive()) << label;
                    ASSERT_TRUE(settle(timeouts().recoveryPause)) << label;
                    EXPECT_EQ(starts(stream), before) << label;
                }
                // The next case begins with the stream stopped by the user.
                camera ? app->stopCameraOut() : app->stopAudioOut();
                ASSERT_TRUE(settle()) << label;
                app->clearAllWarnings();
            }
        }
    }
}

// A second start of a stream whose first start is still on its way is refused by the engine (the
// stream is stopped, in transition to ready): the stream is not failing, and no recovery restarts
// it under the first start. On a busy machine two status decisions may both start video in before
// the first start has reported anything.
TEST_F(PresenterStreamsTest, ARefusedSecondStartOfAStreamOnItsWayIsNoFailure)
{
    publishStatus({{"hubAudio", true}});
    app->startAudioOut();
    ASSERT_TRUE(waitUntil([&] { return !engine.requestsFor(VideoSubsystemAudioOut).empty(); }));
    const std::size_t requests = engine.requestsFor(VideoSubsystemAudioOut).size();
    engine.setStateQuietly(VideoSubsystemAudioOut, VideoSubsystemStateStopped, VideoSubsystemTransitionToReady);

    app->multicamControllerVideoSubsystemStateChangeFailed(VideoSubsystemAudioOut);
    EXPECT_FALSE(app->isWarningActive()) << "a start under way is no failure";
    // A recovery would stop and start the stream after its pause.
    ASSERT_TRUE(settle(timeouts().recoveryPause));
    EXPECT_EQ(engine.requestsFor(VideoSubsystemAudioOut).size(), requests);
}

// A stop that comes while a recovery runs wins: the recovery does not start the stream again,
// whether the stop came in its pause or while its own stop was under way, and its warning goes.
TEST_F(PresenterStreamsTest, AStopDuringARecoveryKeepsTheStreamStopped)
{
    timeouts().streamStop = 5.0;
    // Long enough for the stop that comes in the pause.
    timeouts().recoveryPause = 2.0;
    auto starts = [&] {
        int n = 0;
        for (const auto& r : engine.requestsFor(VideoSubsystemCameraOut)) n += r.state == VideoSubsystemStatePlaying;
        return n;
    };
    auto stops = [&] {
        int n = 0;
        for (const auto& r : engine.requestsFor(VideoSubsystemCameraOut)) n += r.state == VideoSubsystemStateStopped;
        return n;
    };
    auto* delegate = engine.delegate.load();
    ASSERT_TRUE(delegate);
    for (bool inItsOwnStop : {false, true}) {
        const char* label = inItsOwnStop ? "stopped while the recovery's stop runs" : "stopped in the recovery's pause";
        engine.autoStop = !inItsOwnStop;
        app->startCameraOut();
        // It plays until its watchdog reports it.
        engine.setStateQuietly(VideoSubsystemCameraOut, VideoSubsystemStatePlaying);
        const int startsBefore = starts();
        const int stopsBefore = stops();
        const std::size_t statusCalls = wampHub.callsOf("zvrnet.message.get_status").size();
        dispatch::globalQueue().async([delegate] { delegate->multicamControllerVideoSubsystemFailed(VideoSubsystemCameraOut); });
        ASSERT_TRUE(waitUntil([&] { return app->isWarningActive(); })) << label;
        if (inItsOwnStop) {
            // The recovery asked for its stop; the engine has not reported it yet.
            ASSERT_TRUE(waitUntil([&] { return stops() == stopsBefore + 1; }, 3000)) << label;
            app->stopCameraOut();
            engine.report(VideoSubsystemCameraOut, VideoSubsystemStateStopped);
        } else {
            app->stopCameraOut();
        }
        // The recovery's pause (2 s) ends without a start.
        ASSERT_TRUE(settle(timeouts().recoveryPause)) << label;
        EXPECT_EQ(starts(), startsBefore) << label;
        // Nothing is under recovery: the warning went with the stop.
        EXPECT_FALSE(app->isWarningActive()) << label;
        if (!inItsOwnStop) {
            EXPECT_EQ(wampHub.callsOf("zvrnet.message.get_status").size(), statusCalls) << label;
        }
        engine.autoStop = true;
        app->clearAllWarnings();
    }
}

TEST_F(PresenterStreamsTest, CameraHostNoticesMoveTheMulticamRole)
{
    ui.multicamView = 5;
    ui.windows.insert(UiWindow::Multicam);
    publishStatus({{"multicamEnabled", true}, {"multicamStarted", true}, {"webcamRes", "540p"}, {"hubAudio", true}});
    ASSERT_EQ(app->roles().multicam, 1);
    ASSERT_TRUE(waitUntil([&] { return !engine.requestsFor(VideoSubsystemVideoIn).empty(); }));
    EXPECT_EQ((*engine.requestsFor(VideoSubsystemVideoIn).back().settings)["SETTINGS_SIZE_TYPE"], 4);

    // The camera host's start notice arrives over the session bus.
    ASSERT_TRUE(SystemNotifier::shared().post("zvrnet.plugin.message.start", ""));
    ASSERT_TRUE(waitUntil([&] { return app->roles().multicam == 2; }));
    // Video in plays: the plug-in hears that the room video is ready at its size.
    engine.report(VideoSubsystemVideoIn, VideoSubsystemStatePlaying);
    const auto names = postedNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "zvrnet.plugin.message.clientReady@540p");
    EXPECT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.multicam_in_use").size() == 1; }));
    EXPECT_EQ(wampHub.callsOf("zvrnet.message.multicam_in_use")[0].args, json::array({true}));

    ASSERT_TRUE(SystemNotifier::shared().post("zvrnet.plugin.message.stop", "zvrnet.target.client"));
    ASSERT_TRUE(waitUntil([&] { return app->roles().multicam == 1; }));
    app->stopMessageNotification();
    EXPECT_EQ(app->roles().multicam, 1) << "a second stop changes nothing";

    // Multicam disabled on the hub: a start notice is ignored.
    publishStatus({{"multicamEnabled", false}, {"hubAudio", true}});
    app->startMessageNotification();
    EXPECT_EQ(app->roles().multicam, 0);
}

// Video in starts on the docked panel's preview, which always exists. Once it is ready, an undocked
// preview open beside it gets the room video; without one the docked preview keeps it.
TEST_F(PresenterStreamsTest, VideoInReadyHandsAnOpenUndockedPreviewOver)
{
    ui.multicamView = 5;
    ui.previewViews[UiWindow::UndockedMulticam] = 6;
    ui.windows.insert(UiWindow::Multicam);
    publishStatus({{"multicamEnabled", true}, {"multicamStarted", true}, {"hubAudio", true}});
    ASSERT_TRUE(waitUntil([&] { return !engine.requestsFor(VideoSubsystemVideoIn).empty(); }));
    EXPECT_EQ((*engine.requestsFor(VideoSubsystemVideoIn).back().settings)["SETTINGS_VIDEO_IN_VIEW"], 5);

    for (bool undocked : {false, true}) {
        SCOPED_TRACE(undocked ? "docked and undocked previews" : "docked preview only");
        if (undocked) ui.windows.insert(UiWindow::UndockedMulticam);
        {
            std::lock_guard lock(engine.mutex);
            engine.changes.clear();
        }
        const std::size_t requests = engine.requestsFor(VideoSubsystemVideoIn).size();
        engine.report(VideoSubsystemVideoIn, VideoSubsystemStateReady);
        // The hub's multicam runs: the ready stream is played, with the settings it has.
        ASSERT_TRUE(waitUntil([&] { return engine.requestsFor(VideoSubsystemVideoIn).size() == requests + 1; }));
        EXPECT_EQ(engine.requestsFor(VideoSubsystemVideoIn).back().state, VideoSubsystemStatePlaying);
        EXPECT_FALSE(engine.requestsFor(VideoSubsystemVideoIn).back().settings);
        ASSERT_TRUE(settle());
        std::lock_guard lock(engine.mutex);
        if (undocked) {
            ASSERT_EQ(engine.changes.size(), 1u);
            EXPECT_EQ(engine.changes[0].key, "SETTINGS_VIDEO_IN_VIEW");
            EXPECT_EQ(engine.changes[0].subsystem, VideoSubsystemVideoIn);
            EXPECT_EQ(engine.changes[0].value, 6);
        } else {
            EXPECT_TRUE(engine.changes.empty());
        }
    }
}

TEST_F(PresenterStreamsTest, SettingsHandOverCarriesTheSessionToTheSettingsWindow)
{
    publishStatus({{"connectedUsers", 3}, {"maxMulticamStreams", 4}, {"hubAudio", true}});
    app->writeSettingsHandOver();
    Defaults reader(defaults.path());
    auto archived = reader.dataForKey("TMP_HUB");
    ASSERT_TRUE(archived);
    auto hub = DiscoveredHub::unarchive(*archived);
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->ip(), "127.0.0.183");
    EXPECT_EQ(reader.integerForKey("TMP_HUB_USERS"), 3);
    EXPECT_FALSE(reader.hasKey("TMP_HUB_CODE")) << "the session code is handed over in memory";
    EXPECT_EQ(reader.integerForKey("TMP_MULTICAM_ENABLED"), 1);

    // Without a session: the archive of nothing, and no multicam tab.
    std::atomic<bool> left{false};
    app->leaveSession([&] { left = true; });
    ASSERT_TRUE(waitUntil([&] { return left.load(); }, 3000));
    app->writeSettingsHandOver();
    Defaults after(defaults.path());
    EXPECT_FALSE(DiscoveredHub::unarchive(*after.dataForKey("TMP_HUB")));
    EXPECT_EQ(after.integerForKey("TMP_MULTICAM_ENABLED"), 0);
}

TEST_F(PresenterStreamsTest, ReadyNoticeNamesTheRoomVideoSize)
{
    struct Case {
        const char* webcamRes;
        const char* notice;
    };
    // "2160p" is no webcam size: the notice keeps the size before it.
    for (const Case& c : std::vector<Case>{{"1080p", "zvrnet.plugin.message.clientReady@1080p"},
                                           {"720p", "zvrnet.plugin.message.clientReady@720p"},
                                           {"540p", "zvrnet.plugin.message.clientReady@540p"},
                                           {"2160p", "zvrnet.plugin.message.clientReady@540p"},
                                           {"360p", "zvrnet.plugin.message.clientReady@360p"}}) {
        publishStatus({{"webcamRes", c.webcamRes}, {"hubAudio", true}});
        app->updateWebcamParameters();
        app->sendClientReadyToPlugin();
        EXPECT_EQ(postedNames().back(), c.notice) << c.webcamRes;
    }
}

TEST_F(PresenterStreamsTest, PresenterShortcutsShareTheMainOrTheOtherScreen)
{
    wampHub.answer("zvrnet.message.presenter_acquire", {true, 1});
    auto acquires = [&] { return wampHub.callsOf("zvrnet.message.presenter_acquire").size(); };
    auto sharedScreen = [&]() -> json {
        auto requests = engine.requestsFor(VideoSubsystemScreenOut);
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->settings) return (*it->settings)["SETTINGS_SCREEN_OUT_SCREEN_ID"];
        return nullptr;
    };

    // The main screen is shared on the presenter shortcut.
    center.post("SHORTCUT_SET_ME_AS_PRESENTER");
    ASSERT_TRUE(waitUntil([&] { return acquires() == 1 && sharedScreen() == 1; }));
    // While it plays the shortcut asks nothing more.
    engine.setStateQuietly(VideoSubsystemScreenOut, VideoSubsystemStatePlaying);
    center.post("SHORTCUT_SET_ME_AS_PRESENTER");
    ASSERT_TRUE(settle());
    EXPECT_EQ(acquires(), 1u);

    // The extended-screen shortcut replaces the share with the other screen; pressed again it
    // changes nothing.
    center.post("SHORTCUT_SET_ME_AS_PRESENTER_ON_EXTENDED");
    ASSERT_TRUE(waitUntil([&] { return acquires() == 2 && sharedScreen() == 2; }));
    engine.setStateQuietly(VideoSubsystemScreenOut, VideoSubsystemStatePlaying);
    center.post("SHORTCUT_SET_ME_AS_PRESENTER_ON_EXTENDED");
    ASSERT_TRUE(settle());
    EXPECT_EQ(acquires(), 2u);

    // Back to the main screen: the other screen's share stops first.
    center.post("SHORTCUT_SET_ME_AS_PRESENTER");
    ASSERT_TRUE(waitUntil([&] { return acquires() == 3 && sharedScreen() == 1; }));
}

TEST_F(PresenterStreamsTest, PresenterShortcutsOutsideASessionDoNothing)
{
    std::atomic<bool> left{false};
    app->leaveSession([&] { left = true; });
    ASSERT_TRUE(waitUntil([&] { return left.load(); }, 3000));
    center.post("SHORTCUT_SET_ME_AS_PRESENTER");
    center.post("SHORTCUT_SET_ME_AS_PRESENTER_ON_EXTENDED");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(wampHub.callsOf("zvrnet.message.presenter_acquire").empty());
}

// A share that stopped under a presenter (a display change that left the main screen as it was,
// or the recovery of a failed screen out) comes back in every room it can: alone or with nobody
// listed it asks again, among other presenters it simply shares again, and with its place gone it
// asks for another while the room has one.
TEST_F(PresenterStreamsTest, AStoppedShareComesBackInEveryRoom)
{
    enum Expect { Acquire, Add, ShareAgain, Nothing };
    struct Case {
        const char* name;
        bool listed;
        int others;
        int maxPresenters;
        Expect expect;
    };
    const Case cases[] = {
        {"alone", true, 0, 4, Acquire},
        {"beside another", true, 1, 4, ShareAgain},
        {"beside another in a full room", true, 1, 2, ShareAgain},
        {"place gone, room left", false, 1, 4, Add},
        {"place gone, room full", false, 1, 1, Nothing},
        {"nobody listed", false, 0, 4, Acquire},
    };
    wampHub.answer("zvrnet.message.presenter_acquire", {true, 1});
    wampHub.answer("zvrnet.message.presenter_add", {true, true});
    for (bool recovery : {false, true}) {
        for (const Case& c : cases) {
            const std::string label = std::string(c.name) + (recovery ? " (recovery)" : " (display change)");
            app->setMeAsPresenter();
            ASSERT_TRUE(waitUntil([&] { return app->roles().presenter == 1; })) << label;
            ASSERT_TRUE(settle()) << label;
            json presenters = json::array();
            if (c.listed) presenters.push_back({{"id", own()}, {"name", "Tester"}, {"streamAvailable", true}});
            for (int i = 0; i < c.others; ++i) presenters.push_back({{"id", std::to_string(900 + i)}, {"name", "Other"}});
            const json status = {{"presenters", presenters}, {"maxPresenters", c.maxPresenters}, {"hubAudio", true}};
            publishStatus(status);
            wampHub.answer("zvrnet.message.get_status", {true, status});
            // The share runs, as the engine reports it (which also ends any earlier recovery).
            engine.report(VideoSubsystemScreenOut, VideoSubsystemStatePlaying);
            const std::size_t acquires = wampHub.callsOf("zvrnet.message.presenter_acquire").size();
            const std::size_t adds = wampHub.callsOf("zvrnet.message.presenter_add").size();
            auto starts = [&] {
                std::size_t n = 0;
                for (const auto& r : engine.requestsFor(VideoSubsystemScreenOut)) n += r.state == VideoSubsystemStatePlaying;
                return n;
            };
            const std::size_t startsBefore = starts();

            if (recovery) {
                app->multicamControllerVideoSubsystemFailed(VideoSubsystemScreenOut);
            } else {
                app->setSelectedScreen(1, 0, 0, 1920, 1050);
                app->handleScreenChanges();
            }
            switch (c.expect) {
            case Acquire:
                EXPECT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.presenter_acquire").size() > acquires; }, 5000)) << label;
                break;
            case Add:
                EXPECT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.presenter_add").size() > adds; }, 5000)) << label;
                break;
            case ShareAgain:
                EXPECT_TRUE(waitUntil([&] { return starts() > startsBefore; }, 5000)) << label;
                EXPECT_EQ(wampHub.callsOf("zvrnet.message.presenter_acquire").size(), acquires) << label;
                EXPECT_EQ(wampHub.callsOf("zvrnet.message.presenter_add").size(), adds) << label;
                break;
            case Nothing:
                ASSERT_TRUE(settle(timeouts().recoveryPause)) << label;
                EXPECT_EQ(starts(), startsBefore) << label;
                EXPECT_EQ(wampHub.callsOf("zvrnet.message.presenter_add").size(), adds) << label;
                break;
            }
            // The next case starts from a share that runs.
            waitUntil([&] { return app->roles().presenter == 1; }, 2000);
            app->clearAllWarnings();
        }
    }
}

// The log tells what the hub asked for, whatever the preferences made of it, and the stream
// state line stands as others read it, its details on a line of their own.
TEST_F(PresenterStreamsTest, LogLinesCarryTheHubsParametersAndTheBareStateLine)
{
    defaults.setInteger("PREF_FORCE_SD_QUALITY", 1);
    app->updateFromSettings();
    publishStatus({{"currentPresentationParameters", "1080p,25,3000"}});
    wampHub.answer("zvrnet.message.presenter_acquire", {true, 1});
    StderrCapture log(home.path() + "/lines.log");
    app->setMeAsPresenter();
    ASSERT_TRUE(waitUntil([&] { return !engine.requestsFor(VideoSubsystemScreenOut).empty(); }));
    engine.report(VideoSubsystemScreenOut, VideoSubsystemStatePlaying);
    ASSERT_TRUE(settle());
    const std::string text = log.text();
    EXPECT_NE(text.find("[Application updatePresentationParameters] parsed parameters 0:1080p 1:25 2:3000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Application multicamControllerVideoSubsystem:stateChanged:]\n"), std::string::npos) << text;
    EXPECT_EQ(app->settings()->SETTING_screenTxSize, SizeType720p) << "the preference still forces SD";
}
