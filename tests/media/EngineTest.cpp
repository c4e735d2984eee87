// The engine's state machine with screen out, against a scripted hub session and the synthetic
// capture: requests and refusals, the hub's replies and silences, timers, watchdog, live changes.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "media/LocalAddress.h"
#include "media/StreamNames.h"
#include "platform/capture/PointerMonitor.h"
#include "platform/capture/SyntheticScreen.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/media/DelegateRecorder.h"
#include "tests/media/FakeWampClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <thread>

namespace tessura::media {
namespace {

using json = nlohmann::json;
using test::DelegateRecorder;
using test::FakeWampClient;

constexpr std::uint32_t kScreenOut = VideoSubsystemScreenOut;
constexpr const char* kGetPipeline = "zvrnet.message.stream_get_pipeline";
constexpr const char* kStreamStart = "zvrnet.message.stream_start";
constexpr const char* kStreamStop = "zvrnet.message.stream_stop";
constexpr const char* kPresenterPause = "zvrnet.message.presenter_pause";

class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = timeouts();
        timeouts().hubReply = 0.5;
        timeouts().pipelineStart = 4.0;
        timeouts().pausePicture = 0.3;
        timeouts().watchdogMs = 600;
        timeouts().pipelineStateChange = 2.0;
        setLocalAddressProvider([](const std::string&) { return std::string("127.0.0.161"); });
        engine = GathryHubController::make();
        engine->setDelegate(&delegate);
        wamp = std::make_shared<FakeWampClient>();
        wamp->respond(kGetPipeline, [this](const json&) { return FakeWampClient::text(hubText); });
        // The hub plays us a moment after it accepted the start, as a real hub does.
        wamp->respond(kStreamStart, [this](const json& args) {
            if (hubPlays) wamp->deliver("zvrnet.broadcast.pipeline_ready", args);
            return std::optional<wamp::CallResult>(FakeWampClient::ok());
        });
        engine->setWamp(wamp);
    }

    void TearDown() override
    {
        if (engine->getState(kScreenOut) != VideoSubsystemStateStopped ||
            engine->getTransitionStateForVideoSubsystem(kScreenOut) != VideoSubsystemTransitionNone) {
            engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
            test::waitUntil([this] { return engine->getState(kScreenOut) == VideoSubsystemStateStopped; }, 10000);
        }
        engine->setDelegate(nullptr);
        engine.reset();
        setLocalAddressProvider(nullptr);
        timeouts() = saved;
    }

    static json screenOutSettings(json changes = json::object())
    {
        json s = {{settings::HubIp, "127.0.0.160"},
                  {settings::SizeType, 7},
                  {settings::CodecType, 0},
                  {settings::BitrateType, "2500"},
                  {settings::Framerate, 30},
                  {settings::ScreenOutService, "SCREEN"},
                  {settings::ScreenOutShowPointer, 1},
                  {settings::ScreenOutPointerType, 0},
                  {settings::ScreenOutForceHighFramerate, 0},
                  {settings::ScreenOutScreenId, 1}};
        s.update(changes);
        return s;
    }

    void start(json settings = screenOutSettings())
    {
        engine->setState(VideoSubsystemStatePlaying, kScreenOut, settings);
    }
    bool seen(const DelegateRecorder::Entry& entry, int ms = 5000)
    {
        return test::waitUntil([&] { return delegate.contains(entry); }, ms);
    }
    bool startAndPlay(json settings = screenOutSettings())
    {
        start(std::move(settings));
        return seen(DelegateRecorder::changed(kScreenOut, VideoSubsystemStatePlaying), 8000);
    }
    bool stopped(int ms = 8000)
    {
        return test::waitUntil(
            [&] {
                return engine->getState(kScreenOut) == VideoSubsystemStateStopped &&
                       engine->getTransitionStateForVideoSubsystem(kScreenOut) == VideoSubsystemTransitionNone &&
                       delegate.contains(DelegateRecorder::changed(kScreenOut, VideoSubsystemStateStopped));
            },
            ms);
    }
    // A property of an element of screen out's current pipeline.
    template <typename T>
    T property(const char* element, const char* name)
    {
        ElementRef pipeline = engine->pipelineOf(kScreenOut);
        T value{};
        if (!pipeline) return value;
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline.get()), element);
        if (!e) return value;
        g_object_get(e, name, &value, nullptr);
        gst_object_unref(e);
        return value;
    }
    // Width and height of the caps the screen source announces.
    std::pair<int, int> sourceCaps()
    {
        GstCaps* caps = property<GstCaps*>("screensrc", "caps");
        std::pair<int, int> size{0, 0};
        if (!caps) return size;
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &size.first);
        gst_structure_get_int(s, "height", &size.second);
        gst_caps_unref(caps);
        return size;
    }

    test::TempHome home;
    test::ScopedEnv displays{"TESSURA_SYNTHETIC_DISPLAYS", "1:1280x720,2:1024x768+1280+0"};
    Timeouts saved;
    DelegateRecorder delegate;
    std::shared_ptr<FakeWampClient> wamp;
    std::shared_ptr<GathryHubController> engine;
    std::string hubText = "fakesink sync=false";
    bool hubPlays = true;
};

TEST_F(Engine, RequestsOutsideTheTableDoNothing)
{
    // Joining the session asked for its status (the stream key); nothing else goes to the hub.
    ASSERT_TRUE(test::drainEventLoop());
    const std::size_t joining = wamp->calls().size();
    EXPECT_EQ(wamp->calls("zvrnet.message.get_status").size(), joining);
    engine->setState(VideoSubsystemStatePlaying, 5, screenOutSettings());
    engine->setState(VideoSubsystemStateReady, kScreenOut, screenOutSettings());
    engine->setState(VideoSubsystemStatePaused, VideoSubsystemCameraOut, std::nullopt);
    engine->setState(VideoSubsystemStatePaused, VideoSubsystemVideoIn, std::nullopt);
    engine->setState(VideoSubsystemStatePaused, VideoSubsystemAudioOut, std::nullopt);
    // Requests the table has no step for are dropped where they are asked; one wrongly taken would
    // run on its stream's queue, out of sight, so a while passes in which it would report. The
    // time is the point here: dropped requests report nothing however long the wait.
    test::spin(300);
    EXPECT_TRUE(delegate.entries().empty());
    EXPECT_EQ(wamp->calls().size(), joining);
    EXPECT_EQ(engine->getState(7), 0u);
    EXPECT_EQ(engine->getTransitionStateForVideoSubsystem(7), 0u);
    // A live change before the first start request is lost.
    engine->changeSetting(settings::ScreenOutName, kScreenOut, "Ann");
    test::spin(100);  // as above
    EXPECT_TRUE(delegate.entries().empty());
}

TEST_F(Engine, PresentPausePlayStop)
{
    hubText = "videoconvert ! x264enc bitrate=[BITRATE] tune=zerolatency speed-preset=ultrafast ! fakesink sync=false";
    start();
    ASSERT_TRUE(seen(DelegateRecorder::changed(kScreenOut, VideoSubsystemStateReady)));
    ASSERT_TRUE(seen(DelegateRecorder::changed(kScreenOut, VideoSubsystemStatePlaying), 8000));

    auto asked = wamp->calls(kGetPipeline);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].args, json::array({"127.0.0.161", "MAC", "SCREENOUT", "H264"}));
    EXPECT_EQ(wamp->calls(kStreamStart).at(0).args, json::array({"SCREENIN"}));
    EXPECT_EQ(engine->getState(kScreenOut), VideoSubsystemStatePlaying);
    // The encoder started at the text's ceiling and runs at the full rate once playing.
    EXPECT_TRUE(test::waitUntil([&] { return property<guint>("codec", "bitrate") == 2500; }));
    EXPECT_EQ(property<guint>("screen_out_watchdog", "timeout"), 600u);

    // A second start request while playing is refused by the play step.
    start();
    EXPECT_TRUE(seen(DelegateRecorder::refused(kScreenOut)));

    engine->setState(VideoSubsystemStatePaused, kScreenOut, std::nullopt);
    EXPECT_TRUE(test::waitUntil([&] { return property<gdouble>("osd_pause", "alpha") == 1.0; }));
    EXPECT_TRUE(wamp->calls(kPresenterPause).empty());  // the pause picture shows first
    ASSERT_TRUE(seen(DelegateRecorder::changed(kScreenOut, VideoSubsystemStatePaused)));
    ASSERT_EQ(wamp->calls(kPresenterPause).size(), 1u);
    EXPECT_EQ(wamp->calls(kPresenterPause)[0].args, json::array({true}));
    EXPECT_EQ(property<guint>("screen_out_watchdog", "timeout"), 0u);

    delegate.clear();
    engine->setState(VideoSubsystemStatePlaying, kScreenOut, std::nullopt);
    ASSERT_TRUE(seen(DelegateRecorder::changed(kScreenOut, VideoSubsystemStatePlaying)));
    ASSERT_EQ(wamp->calls(kPresenterPause).size(), 2u);
    EXPECT_EQ(wamp->calls(kPresenterPause)[1].args, json::array({false}));
    EXPECT_EQ(property<gdouble>("osd_pause", "alpha"), 0.0);
    EXPECT_EQ(property<guint>("screen_out_watchdog", "timeout"), 600u);

    engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
    ASSERT_TRUE(stopped());
    EXPECT_EQ(wamp->calls(kStreamStop).at(0).args, json::array({"SCREENIN"}));
    EXPECT_FALSE(engine->pipelineOf(kScreenOut));
}

struct SetupFailure {
    const char* name;
    std::function<void(FakeWampClient&)> script;
    std::string hubText;
    json settings = json::object();
};

TEST_F(Engine, AFailedSetUpIsRefusedThenStopped)
{
    const SetupFailure cases[] = {
        {"hub error", [](FakeWampClient& w) { w.respond(kGetPipeline, [](const json&) { return FakeWampClient::error(); }); }, ""},
        {"empty text", [](FakeWampClient& w) { w.respond(kGetPipeline, [](const json&) { return FakeWampClient::text(""); }); }, ""},
        {"no reply", [](FakeWampClient& w) { w.respond(kGetPipeline, [](const json&) { return std::optional<wamp::CallResult>(); }); }, ""},
        {"text that does not parse", nullptr, "nosuchelement ! fakesink"},
        // Debian has videoflip, but the client's plug-in folder does not carry it.
        {"text naming an element outside our plug-ins", nullptr, "videoflip ! fakesink sync=false"},
        {"start refused", [](FakeWampClient& w) { w.respond(kStreamStart, [](const json&) { return FakeWampClient::error(); }); }, ""},
        {"start unanswered", [](FakeWampClient& w) { w.respond(kStreamStart, [](const json&) { return std::optional<wamp::CallResult>(); }); }, ""},
        // What a hub may not do: reach the local files, or smuggle elements in with an address.
        {"text that writes a file", nullptr, "filesink location=" + home.path() + "/written"},
        {"text that reads a picture file", nullptr, "gdkpixbufoverlay location=/etc/hostname ! fakesink"},
        {"text that reads a file URI", nullptr, "fakesink uridecodebin uri=file:///etc/hostname ! fakesink"},
        {"address that is not an address", nullptr, "",
         {{settings::HubIp, "127.0.0.160 ! filesink location=" + home.path() + "/written"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.clear();
        if (c.script) c.script(*wamp);
        hubText = c.hubText.empty() ? "fakesink sync=false" : c.hubText;
        start(screenOutSettings(c.settings));
        ASSERT_TRUE(seen(DelegateRecorder::refused(kScreenOut)));
        ASSERT_TRUE(stopped());
        EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenOut, VideoSubsystemStatePlaying)));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(home.path() + "/written")));
        // Restore the hub's normal answers for the next case.
        wamp->respond(kGetPipeline, [this](const json&) { return FakeWampClient::text(hubText); });
        wamp->respond(kStreamStart, [](const json&) { return std::optional<wamp::CallResult>(FakeWampClient::ok()); });
    }
}

// The application goes while the streams' queues still report to it: once setDelegate has taken
// a delegate away, no call to it is still running (one was, on the stream's queue, and the
// delegate went from under it).
TEST_F(Engine, ADelegateTakenAwayIsCalledNoMoreOnceSetDelegateReturns)
{
    struct HeldDelegate : DelegateRecorder {
        std::mutex lock;
        std::condition_variable changed;
        bool inCall = false, released = false, calledAfterTakenAway = false;
        std::atomic<bool> takenAway{false};
        void multicamControllerVideoSubsystem(std::uint32_t, std::uint32_t, const void*) override
        {
            std::unique_lock held(lock);
            if (takenAway) calledAfterTakenAway = true;
            inCall = true;
            changed.notify_all();
            changed.wait(held, [&] { return released; });
            // Still in the call: the delegate must still be there.
            if (takenAway) calledAfterTakenAway = true;
        }
    } held;
    engine->setDelegate(&held);
    start();
    {
        std::unique_lock lock(held.lock);
        ASSERT_TRUE(held.changed.wait_for(lock, std::chrono::seconds(10), [&] { return held.inCall; }));
    }
    std::thread goes([&] {
        engine->setDelegate(nullptr);
        held.takenAway = true;
    });
    // While the call is held, setDelegate does not return. That it did not is all a test can see:
    // it is given a while to.
    EXPECT_FALSE(test::waitUntil([&] { return held.takenAway.load(); }, 1000)) << "taken away during a call";
    {
        std::lock_guard lock(held.lock);
        held.released = true;
    }
    held.changed.notify_all();
    goes.join();
    EXPECT_TRUE(held.takenAway);
    std::lock_guard lock(held.lock);
    EXPECT_FALSE(held.calledAfterTakenAway);
}

TEST_F(Engine, AHubThatNeverPlaysTripsTheStartTimer)
{
    timeouts().pipelineStart = 1.0;
    hubPlays = false;
    start();
    ASSERT_TRUE(seen(DelegateRecorder::changed(kScreenOut, VideoSubsystemStateReady)));
    ASSERT_TRUE(seen(DelegateRecorder::failed(kScreenOut), 4000));
    EXPECT_TRUE(stopped());
    EXPECT_EQ(delegate.count(DelegateRecorder::failed(kScreenOut)), 1u);
}

// libav stays out of the start-up's registry; a hub text that names one of its elements still plays.
TEST_F(Engine, AHubTextNamingALibavElementPlays)
{
    hubText = "videoconvert ! avenc_mpeg4 ! fakesink sync=false";
    EXPECT_TRUE(startAndPlay());
    EXPECT_TRUE(gst_registry_find_plugin(gst_registry_get(), "libav"));
    EXPECT_FALSE(gst_registry_find_plugin(gst_registry_get(), "videofilter"));  // the system's, not ours
}

TEST_F(Engine, ALostStreamStopReplyDoesNotLeaveTheStreamStopping)
{
    ASSERT_TRUE(startAndPlay());
    wamp->respond(kStreamStop, [](const json&) { return std::optional<wamp::CallResult>(); });
    engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
    ASSERT_TRUE(stopped(4000));
    // And the stream can be started again.
    delegate.clear();
    EXPECT_TRUE(startAndPlay());
}

TEST_F(Engine, StopWithoutASessionTearsDownAtOnce)
{
    ASSERT_TRUE(startAndPlay());
    wamp->setConnected(false);
    engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
    ASSERT_TRUE(stopped(2000));
    EXPECT_TRUE(wamp->calls(kStreamStop).empty());
}

TEST_F(Engine, AStopCancelsThePendingPauseAndItNeverPausesANewerPipeline)
{
    timeouts().pausePicture = 0.8;
    ASSERT_TRUE(startAndPlay());
    engine->setState(VideoSubsystemStatePaused, kScreenOut, std::nullopt);
    engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
    ASSERT_TRUE(stopped());
    delegate.clear();
    ASSERT_TRUE(startAndPlay());
    // Past the first pause's deadline: the time is the point here, as a cancelled pause never
    // comes however long the wait.
    test::spin(1200);
    EXPECT_EQ(engine->getState(kScreenOut), VideoSubsystemStatePlaying);
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenOut, VideoSubsystemStatePaused)));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::refused(kScreenOut)));
    EXPECT_TRUE(wamp->calls(kPresenterPause).empty());
}

TEST_F(Engine, AStopThatOvertakesTheDeferredPauseStepLeavesTheStreamStopped)
{
    ASSERT_TRUE(startAndPlay());
    // The deferred pause step tells the hub of the pause from the main thread. Held there, it lets
    // a stop requested meanwhile run to its teardown (the stop's hub reply, which needs the main
    // thread, is given up after its wait) before the pause step goes on.
    wamp->respond(kPresenterPause, [this](const json& args) {
        if (args == json::array({true})) {
            engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
            for (int i = 0; i < 400 && !delegate.contains(DelegateRecorder::changed(kScreenOut, VideoSubsystemStateStopped));
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::optional<wamp::CallResult>(FakeWampClient::ok());
    });
    engine->setState(VideoSubsystemStatePaused, kScreenOut, std::nullopt);
    ASSERT_TRUE(stopped());
    // The pause step goes on behind the stop on the stream's queue, out of sight: a while passes
    // in which it would undo the stop. The time is the point here.
    test::spin(300);
    EXPECT_EQ(engine->getState(kScreenOut), VideoSubsystemStateStopped);
    EXPECT_EQ(engine->getTransitionStateForVideoSubsystem(kScreenOut), VideoSubsystemTransitionNone);
    EXPECT_EQ(delegate.entries().back(), DelegateRecorder::changed(kScreenOut, VideoSubsystemStateStopped));
    // And it starts again from the stopped state.
    delegate.clear();
    wamp->respond(kPresenterPause, [](const json&) { return std::optional<wamp::CallResult>(FakeWampClient::ok()); });
    EXPECT_TRUE(startAndPlay());
}

TEST_F(Engine, ACaptureSessionKeptFromAFailedStartIsRebuiltForAnotherDisplay)
{
    wamp->respond(kGetPipeline, [](const json&) { return FakeWampClient::error(); });
    start(screenOutSettings({{settings::ScreenOutScreenId, 1}}));
    ASSERT_TRUE(stopped());
    wamp->respond(kGetPipeline, [this](const json&) { return FakeWampClient::text(hubText); });
    delegate.clear();
    // Display 2 is 1024x768: fitted into 640x360 it is captured at 480x360 in a 480x368 picture.
    ASSERT_TRUE(startAndPlay(screenOutSettings({{settings::ScreenOutScreenId, 2}})));
    EXPECT_TRUE(test::waitUntil([&] { return sourceCaps() == std::make_pair(480, 360); }));
    EXPECT_EQ(property<gint>("videobox", "left"), 0);
    EXPECT_EQ(property<gint>("videobox", "top"), -4);
    EXPECT_EQ(property<gint>("videobox", "bottom"), -4);
}

TEST_F(Engine, AStalledSenderTripsTheWatchdogAndTheStreamKeepsItsState)
{
    ASSERT_TRUE(startAndPlay());
    capture::synthetic::holdFrames(true);
    bool failed = seen(DelegateRecorder::failed(kScreenOut), 4000);
    capture::synthetic::holdFrames(false);
    ASSERT_TRUE(failed);
    EXPECT_EQ(engine->getState(kScreenOut), VideoSubsystemStatePlaying);
    EXPECT_EQ(property<guint>("screen_out_watchdog", "timeout"), 0u);  // disarmed: reported once
    // The frames are still held: a second of them passes, in which an armed watchdog would report
    // again. The time is the point here.
    test::spin(1000);
    EXPECT_EQ(delegate.count(DelegateRecorder::failed(kScreenOut)), 1u);
}

// The hub's text has a watchdog of its own named as the stream's, which reports no data at once:
// the stream's own watchdog, not a name, decides. The stream is not failed by the hub's, and is by
// its own once the screen's pictures stop.
TEST_F(Engine, OnlyTheStreamsOwnWatchdogFailsIt)
{
    hubText = "fakesink sync=false bin.( udpsrc port=0 ! watchdog name=screen_out_watchdog timeout=100 ! "
              "fakesink async=false )";
    ASSERT_TRUE(startAndPlay());
    test::spin(1000);
    EXPECT_FALSE(delegate.contains(DelegateRecorder::failed(kScreenOut)));
    capture::synthetic::holdFrames(true);
    const bool failed = seen(DelegateRecorder::failed(kScreenOut), 4000);
    capture::synthetic::holdFrames(false);
    EXPECT_TRUE(failed);
    EXPECT_EQ(delegate.count(DelegateRecorder::failed(kScreenOut)), 1u);
}

TEST_F(Engine, StatusEventsSetTheFlagsAndPipelineReadyPlaysOnlyScreenIn)
{
    engine->setState(VideoSubsystemStateStopped, VideoSubsystemScreenIn,
                     json{{settings::ScreenInSessionId, "42"}, {settings::HubIp, "127.0.0.160"}});
    ASSERT_TRUE(seen(DelegateRecorder::changed(VideoSubsystemScreenIn, VideoSubsystemStateStopped)));

    struct Case {
        const char* name;
        json status;
        bool available, paused, audio;
    } cases[] = {
        {"the shown presenter's entry",
         {{"presenters", {{{"id", "7"}, {"streamAvailable", false}, {"paused", false}},
                          {{"id", "42"}, {"streamAvailable", true}, {"paused", true}}}},
          {"audioOn", true}},
         true, true, true},
        {"no entry of the shown presenter: the first gives availability, paused stays",
         {{"presenters", {{{"id", "7"}, {"streamAvailable", false}, {"paused", false}}}}}, false, true, false},
        {"no presenters clears both", {{"presenters", json::array()}}, false, false, false},
    };
    for (const auto& c : cases) {
        wamp->deliver("zvrnet.broadcast.status_changed", json::array({c.status}));
        // The event's handler runs on the main queue.
        ASSERT_TRUE(test::drainEventLoop());
        EXPECT_EQ(engine->presenterStreamAvailable(), c.available) << c.name;
        EXPECT_EQ(engine->presenterPaused(), c.paused) << c.name;
        EXPECT_EQ(engine->audioOn(), c.audio) << c.name;
    }
    delegate.clear();
    wamp->deliver("zvrnet.broadcast.pipeline_ready", json::array({"SCREENOUT"}));
    // "SCREENOUT" names none of the hub's receiving streams: the handler drops it on the main queue.
    ASSERT_TRUE(test::drainEventLoop());
    EXPECT_TRUE(delegate.entries().empty());
}

// The hub's "pipeline_ready" only offers a play: a stream that waits for it (ready) takes it. One
// for a stream never asked for, or one that comes after the stop, leaves the stream stopped with
// nothing reported and no transition behind, so the next start goes ahead and plays.
TEST_F(Engine, APipelineReadyPlaysOnlyAStreamThatWaitsForIt)
{
    const std::string logPath = home.path() + "/engine.log";
    test::StderrCapture capture(logPath);
    auto ignored = [&](std::uint32_t stream) {
        std::ifstream file(logPath);
        const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string line = std::string(kPlayPrefixes[stream]) + " Nothing waits to be played";
        int n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    const std::uint32_t outgoing[] = {VideoSubsystemCameraOut, kScreenOut, VideoSubsystemAudioOut};

    for (const char* word : {"VIDEOIN", "SCREENIN", "AUDIOIN"})
        wamp->deliver("zvrnet.broadcast.pipeline_ready", json::array({word}));
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(std::begin(outgoing), std::end(outgoing), [&](std::uint32_t s) { return ignored(s) == 1; });
    })) << "every offer of a stream never started is dropped";
    EXPECT_TRUE(delegate.entries().empty());
    for (std::uint32_t stream : outgoing) {
        EXPECT_EQ(engine->getState(stream), VideoSubsystemStateStopped) << stream;
        EXPECT_EQ(engine->getTransitionStateForVideoSubsystem(stream), VideoSubsystemTransitionNone) << stream;
    }

    // Stopped while the hub was about to play it.
    hubPlays = false;
    start();
    ASSERT_TRUE(seen(DelegateRecorder::changed(kScreenOut, VideoSubsystemStateReady)));
    engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
    ASSERT_TRUE(stopped());
    wamp->deliver("zvrnet.broadcast.pipeline_ready", json::array({"SCREENIN"}));
    ASSERT_TRUE(test::waitUntil([&] { return ignored(kScreenOut) == 2; })) << "the late offer is dropped";
    EXPECT_FALSE(delegate.contains(DelegateRecorder::refused(kScreenOut)));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenOut, VideoSubsystemStatePlaying)));
    EXPECT_EQ(engine->getTransitionStateForVideoSubsystem(kScreenOut), VideoSubsystemTransitionNone);
    EXPECT_FALSE(engine->pipelineOf(kScreenOut));

    hubPlays = true;
    delegate.clear();
    ASSERT_TRUE(startAndPlay());
    EXPECT_FALSE(delegate.contains(DelegateRecorder::refused(kScreenOut)));
}

TEST_F(Engine, PresenterFlagRefreshWaitsOnAQueueAndAnEmptyStatusClearsTheFlags)
{
    wamp->deliver("zvrnet.broadcast.status_changed",
               json::array({{{"presenters", {{{"id", "7"}, {"streamAvailable", true}, {"paused", true}}}},
                             {"audioOn", true}}}));
    ASSERT_TRUE(test::drainEventLoop());
    ASSERT_TRUE(engine->audioOn());
    wamp->respond("zvrnet.message.get_status", [](const json&) { return FakeWampClient::ok(json::array({json::object()})); });
    std::atomic<bool> done{false};
    dispatch::globalQueue().async([&] {
        engine->updatePresenterFlags();
        done = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return done.load(); }));
    EXPECT_FALSE(engine->presenterStreamAvailable());
    EXPECT_FALSE(engine->presenterPaused());
    EXPECT_FALSE(engine->audioOn());
}

// A tag that names no pad of its element leaves its payload nowhere to be ciphered: under a key the
// start fails before the hub is asked to receive anything. While the hub names no key the same text
// plays.
TEST_F(Engine, ATagThatNamesNoPadFailsTheStartUnderAKey)
{
    hubText = "identity name=pay_ENCRYPTION ! fakesink sync=false";
    // The status comes before the pipeline reply on the main queue, so the build sees its pair.
    wamp->deliver("zvrnet.broadcast.status_changed",
                  json::array({{{"cryptoKey", "0123456789abcdef"}, {"cryptoNonce", "fedcba9876543210"}}}));
    start();
    ASSERT_TRUE(seen(DelegateRecorder::refused(kScreenOut)));
    ASSERT_TRUE(stopped());
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenOut, VideoSubsystemStateReady)));
    EXPECT_TRUE(wamp->calls(kStreamStart).empty());

    wamp->deliver("zvrnet.broadcast.status_changed", json::array({{{"cryptoKey", ""}, {"cryptoNonce", ""}}}));
    delegate.clear();
    ASSERT_TRUE(startAndPlay());
}

TEST_F(Engine, LiveChangesOfNamePointerAndSize)
{
    ASSERT_TRUE(startAndPlay());
    // Name on: label text, bar and logo; name off: all hidden.
    engine->changeSetting(settings::ScreenOutName, kScreenOut, "Ann");
    gchar* text = property<gchar*>("osd_name", "text");
    EXPECT_STREQ(text, "Ann");
    g_free(text);
    EXPECT_EQ(property<gdouble>("osd_logo", "alpha"), 1.0);
    EXPECT_EQ(property<gdouble>("osd_name_background", "alpha"), 1.0);
    engine->changeSetting(settings::ScreenOutName, kScreenOut, nullptr);
    text = property<gchar*>("osd_name", "text");
    EXPECT_STREQ(text, "");
    g_free(text);
    EXPECT_EQ(property<gdouble>("osd_logo", "alpha"), 0.0);

    // The arrow follows the pointer on the shared display (1280x720 points in a 640x368 picture,
    // 4-pixel border at the top) and hides off it.
    capture::synthetic::movePointer(100, 200);
    EXPECT_TRUE(test::waitUntil([&] { return property<gint>("osd_arrow", "offset-x") == 50; }));
    EXPECT_EQ(property<gint>("osd_arrow", "offset-y"), 104);
    EXPECT_EQ(property<gdouble>("osd_arrow", "alpha"), 1.0);
    capture::synthetic::movePointer(1400, 200);  // on display 2
    EXPECT_TRUE(test::waitUntil([&] { return property<gdouble>("osd_arrow", "alpha") == 0.0; }));
    engine->changeSetting(settings::ScreenOutShowPointer, kScreenOut, 0);
    capture::synthetic::movePointer(100, 200);
    // A pointer monitor still running would report the move through the main queue.
    ASSERT_TRUE(test::drainEventLoop());
    EXPECT_EQ(property<gdouble>("osd_arrow", "alpha"), 0.0);

    // Size code 10 (320x180): the capture follows with the new scale.
    engine->changeSetting(settings::SizeType, kScreenOut, 10);
    EXPECT_TRUE(test::waitUntil([&] { return sourceCaps() == std::make_pair(320, 180); }));
    EXPECT_EQ(engine->getState(kScreenOut), VideoSubsystemStatePlaying);
}

TEST_F(Engine, ASilentAudioBranchFeedsTheHubsAudioSink)
{
    hubText = "fakesink sync=false audioconvert name=AUDIOSINKELEM ! appsink name=audio sync=false";
    ASSERT_TRUE(startAndPlay());
    ElementRef pipeline = engine->pipelineOf(kScreenOut);
    GstElement* audio = gst_bin_get_by_name(GST_BIN(pipeline.get()), "audio");
    ASSERT_TRUE(audio);
    GstSample* sample = nullptr;
    g_signal_emit_by_name(audio, "try-pull-sample", 2 * GST_SECOND, &sample);
    ASSERT_TRUE(sample);
    const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    EXPECT_STREQ(gst_structure_get_string(caps, "format"), "F32LE");
    int rate = 0, channels = 0;
    gst_structure_get_int(caps, "rate", &rate);
    gst_structure_get_int(caps, "channels", &channels);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    EXPECT_GT(map.size, 0u);
    EXPECT_EQ(std::count(map.data, map.data + map.size, 0), static_cast<long>(map.size));  // silence
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    gst_object_unref(audio);
}

}  // namespace
}  // namespace tessura::media
