// Stream control with everything real but the screen: the application, the media engine, the
// secure hub session and the simulated hub, which decodes what we send. The screen is the
// synthetic capture, so a test can hold its frames.
#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "media/StreamNames.h"
#include "platform/capture/SyntheticScreen.h"
#include "tests/core/AppFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HubSim.h"
#include "tests/support/VideoLinkPeers.h"

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace tessura;
using namespace tessura::test;
using tessura::test::CameraHostRegistration;
using tessura::test::LinkReader;
using nlohmann::json;

namespace {

// The camera host's name is taken by the stand-in on a bus of this program's own.
[[maybe_unused]] const auto* const ownSessionBus = ::testing::AddGlobalTestEnvironment(new tessura::test::OwnSessionBus);

class StreamControlTest : public AppFixture {
protected:
    std::unique_ptr<HubSim> sim;
    std::shared_ptr<media::GathryHubController> realEngine;
    std::string address;
    // What the hub is made to do before the client joins.
    std::function<void()> beforeJoin;

    // Call as ASSERT_NO_FATAL_FAILURE(startSession...): when the hub or the session does not come
    // up, the test must end there, not go on to use an application that was never made.
    void startSession(int n, int installedPlugins = 0, const std::vector<std::string>& hubModules = {"--media"})
    {
        startSessionAt("127.0.0." + std::to_string(n), installedPlugins, hubModules);
    }

    void startSessionAt(const std::string& hubAddress, int installedPlugins, const std::vector<std::string>& hubModules)
    {
        Timeouts& t = timeouts();
        t.sessionOpen = 5.0;
        t.streamStop = 5.0;
        t.stopAllStreams = 8.0;
        t.watchdogMs = 1000;
        t.pipelineStart = 10.0;
        t.pausePicture = 0.3;
        address = hubAddress;
        std::vector<std::string> args = {"--router", "--heart-beat", "0"};
        args.insert(args.end(), hubModules.begin(), hubModules.end());
        sim = std::make_unique<HubSim>(address, args);
        failureLog = [this] { return sim->logTail(); };
        ASSERT_TRUE(sim->start()) << sim->lastError();
        ASSERT_TRUE(sim->trustCertificate("ca"));
        sim->command("set_admission", {{"auth", false}, {"users", 1}});
        sim->command("set_hub_status", {{"status", {{"maxPresenters", 2}, {"hubAudio", true}}}});
        if (beforeJoin) beforeJoin();

        addHub(address, 1);
        useRealWamp = [](const std::string& url, const std::vector<std::string>& protocols, const std::string& realm,
                         wamp::WampClientDelegate delegate) {
            return wamp::makeWampClient(url, protocols, realm, std::move(delegate));
        };
        plugins = installedPlugins;  // by default no virtual drivers, as on the test machine
        realEngine = media::GathryHubController::make();
        useEngine = realEngine.get();
        ASSERT_NO_FATAL_FAILURE(start());
        app->setDiscoveredHubs(hubs);
        app->joinSessionAction({{"key", "ZVR@" + address}});
        ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 1; }, 10000)) << sim->logTail();
    }

    void TearDown() override
    {
        AppFixture::TearDown();
        capture::synthetic::holdFrames(false);
        if (app && app->clientRole() == 1) {
            std::atomic<bool> left{false};
            app->leaveSession([&] { left = true; });
            waitUntil([&] { return left.load(); }, 15000);
        }
        // The application goes before the engine it uses.
        shutdown();
    }

    std::uint32_t screenOut() { return realEngine->getState(VideoSubsystemScreenOut); }
    std::size_t received(const std::string& procedure, const std::string& firstArgument = "")
    {
        const json record = sim->command("wamp_received", {{"procedure", procedure}});
        std::size_t n = 0;
        for (const json& m : record.value("messages", json::array()))
            n += firstArgument.empty() || (!m["args"].empty() && m["args"][0] == firstArgument);
        return n;
    }

    // What the application and the engine log, from the call on (read while it is written).
    void captureLog()
    {
        logPath = home.path() + "/stream-control.log";
        logCapture = std::make_unique<StderrCapture>(logPath);
    }
    int logged(const std::string& line) const
    {
        std::ifstream file(logPath);
        const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        int n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    std::string logText() const
    {
        std::ifstream file(logPath);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    std::string logPath;
    std::unique_ptr<StderrCapture> logCapture;
    int decodedFrames() { return sim->command("media_stats").value("frames", 0); }
    size_t screenOutTexts()
    {
        const json record = sim->command("wamp_received", {{"procedure", "zvrnet.message.stream_get_pipeline"}});
        size_t n = 0;
        for (const json& m : record.value("messages", json::array())) n += m["args"][2] == "SCREENOUT";
        return n;
    }
};

}  // namespace

TEST_F(StreamControlTest, PresentingSharesTheScreenWithTheRoomUntilStopped)
{
    ASSERT_NO_FATAL_FAILURE(startSession(210));
    app->presenterAction({{"action", "PRESENTATION_MENU_ACTION_PLAY_PRESENTATION"}});
    ASSERT_TRUE(waitUntil([&] { return screenOut() == VideoSubsystemStatePlaying; }, 15000)) << sim->logTail();
    EXPECT_TRUE(waitUntil([&] { return decodedFrames() >= 10; }, 10000)) << "the hub decodes what we send";
    EXPECT_EQ(app->roles().presenter, 1);
    EXPECT_TRUE(waitUntil([&] { return ui.statusItem.image == "StatusIconOrangeNine"; }));

    // Pausing shows the pause picture, then tells the hub; resuming tells it again.
    auto pauses = [&] {
        const json record = sim->command("wamp_received", {{"procedure", "zvrnet.message.presenter_pause"}});
        json args = json::array();
        for (const json& m : record.value("messages", json::array())) args.push_back(m["args"]);
        return args;
    };
    app->pauseResumePresenter();
    ASSERT_TRUE(waitUntil([&] { return screenOut() == VideoSubsystemStatePaused; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return pauses().size() == 1; }, 10000));
    app->pauseResumePresenter();
    ASSERT_TRUE(waitUntil([&] { return screenOut() == VideoSubsystemStatePlaying; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return pauses().size() == 2; }, 10000));
    EXPECT_EQ(pauses(), json::array({json::array({true}), json::array({false})}));

    std::atomic<bool> stopped{false};
    app->stopPresenter([&](bool) { stopped = true; });
    ASSERT_TRUE(waitUntil([&] { return stopped.load(); }, 10000));
    EXPECT_EQ(screenOut(), VideoSubsystemStateStopped);
    EXPECT_EQ(app->roles().presenter, 2);
    EXPECT_EQ(sim->command("wamp_received", {{"procedure", "zvrnet.message.stream_stop"}})["messages"].size(), 1u);
}

TEST_F(StreamControlTest, AStalledSenderIsRecoveredAtMostFiveTimesThenStopped)
{
    ASSERT_NO_FATAL_FAILURE(startSession(211));
    app->presenterAction({{"action", "PRESENTATION_MENU_ACTION_PLAY_PRESENTATION"}});
    ASSERT_TRUE(waitUntil([&] { return screenOut() == VideoSubsystemStatePlaying; }, 15000)) << sim->logTail();
    ASSERT_TRUE(waitUntil([&] { return decodedFrames() >= 5; }, 10000));

    // The screen stops delivering: the watchdog reports the failure, and every restart fails in turn
    // because no frame comes to prove it plays.
    timeouts().pipelineStart = 1.0;
    capture::synthetic::holdFrames(true);
    ASSERT_TRUE(waitUntil([&] { return app->isWarningActive(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return screenOutTexts() == 6; }, 60000)) << "five restarts after the first start";
    // The sixth failure gives up: the stream stops and stays stopped, with the warning shown.
    ASSERT_TRUE(waitUntil([&] { return screenOut() == VideoSubsystemStateStopped; }, 20000));
    // Longer than a restart takes here (a second's start timer and the pause before it) passes
    // without one: the time is the point here.
    spin(3000);
    EXPECT_EQ(screenOutTexts(), 6u);
    EXPECT_EQ(screenOut(), VideoSubsystemStateStopped);
    EXPECT_TRUE(app->isWarningActive());
    EXPECT_EQ(ui.statusItem.image, "StatusIconWarning");
}

// With the drivers installed, the camera host's start notice brings the room's video to the link:
// the application takes the room-camera role, video in plays on the real engine, the link's number
// reaches the camera host, and a reader there receives the hub's picture in marked frames.
TEST_F(StreamControlTest, TheCameraHostsStartServesTheRoomVideoOnTheLinkWhenTheDriversAreInstalled)
{
    CameraHostRegistration camera;
    ASSERT_TRUE(camera.registered());
    ui.multicamView = 5;
    ui.windows.insert(UiWindow::Multicam);
    ASSERT_NO_FATAL_FAILURE(startSessionAt("127.0.15.21", PluginsInstalled, {"--video-in"}));
    sim->command("set_hub_status", {{"status", {{"multicamEnabled", true}, {"multicamStarted", true}, {"hubAudio", true}}}});
    ASSERT_TRUE(waitUntil([&] { return app->roles().multicam == 1; }, 10000)) << sim->logTail();

    ASSERT_TRUE(SystemNotifier::shared().post("zvrnet.plugin.message.start", ""));
    ASSERT_TRUE(waitUntil([&] { return app->roles().multicam == 2; }));
    ASSERT_TRUE(waitUntil([&] { return realEngine->getState(VideoSubsystemVideoIn) == VideoSubsystemStatePlaying &&
                                       !camera.standIn().written().empty(); },
                          20000))
        << sim->logTail();
    LinkReader reader;
    ASSERT_TRUE(reader.connect(camera.standIn().written().back()));
    ASSERT_TRUE(waitUntil([&] { return reader.frames() >= 5; }, 10000)) << reader.error();
    LinkReader::Frame frame = reader.last();
    EXPECT_EQ(frame.size, (videolink::FrameSize{640, 360}));
    EXPECT_EQ(frame.index, 0);
    EXPECT_EQ(reader.error(), "");
    // The top-left quadrant of the hub's picture, red.
    auto rgb = LinkReader::rgbAt(frame, 160, 90);
    EXPECT_GT(rgb[0], 150);
    EXPECT_LT(rgb[1], 90);

    // The last application lets the camera go: the role goes back and the link closes.
    ASSERT_TRUE(SystemNotifier::shared().post("zvrnet.plugin.message.stop", "zvrnet.target.client"));
    ASSERT_TRUE(waitUntil([&] { return app->roles().multicam == 1; }));
}

// A hub that tells a client its stream key pair only once admitted, and broadcasts no status: it
// answered the engine's question before the admission with "no encryption", and the pair comes
// only with the status the application fetches after the admission. Audio out, which that status
// starts, ciphers its first packet and every one after.
TEST_F(StreamControlTest, ThePairOfTheStatusAfterTheAdmissionCiphersTheStreamsItStarts)
{
    const std::string key = "0123456789abcdef";
    beforeJoin = [&] {
        sim->command("wamp_status_broadcasts", {{"enabled", false}});
        sim->command("set_hub_status", {{"status", {{"cryptoKey", key}, {"cryptoNonce", ""}}}});
        sim->command("wamp_fault", {{"procedure", "zvrnet.message.get_status"},
                                    {"result", json::array({{{"cryptoKey", ""}, {"cryptoNonce", ""}}})},
                                    {"times", 1}});
    };
    // The virtual drivers are installed: audio out has something to send.
    ASSERT_NO_FATAL_FAILURE(startSession(212, PluginsInstalled, {"--audio"}));
    ASSERT_TRUE(waitUntil([&] { return realEngine->getState(VideoSubsystemAudioOut) == VideoSubsystemStatePlaying; },
                          15000))
        << sim->logTail();
    // The virtual driver's part: sound (silence will do) for audio out to send.
    std::atomic<bool> pushing{true};
    std::thread driver([&] {
        const std::vector<std::uint8_t> silence(441 * 2 * sizeof(float), 0);
        while (pushing) {
            realEngine->pushAudioOutSamples(silence);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    json stats;
    const bool heard = waitUntil([&] {
        stats = sim->command("audio_stats");
        return stats["deciphered"].value(key, 0) >= 20 || stats["deciphered"].value("clear", 0) >= 20;
    }, 15000);
    pushing = false;
    driver.join();
    ASSERT_TRUE(heard) << stats.dump();
    EXPECT_EQ(stats["deciphered"].value("clear", 0), 0) << stats.dump();
    EXPECT_EQ(stats["deciphered"].value(key, 0), stats["packets"].get<int>()) << stats.dump();
}

// The hub publishes "pipeline_ready" late (two seconds after the start), and the user stops the
// stream before it comes: removes the camera, or stops presenting. The late ready is dropped, the
// stream stays stopped: no recovery, no second start or presenter request at the hub, no picture.
// The next start by the user then goes ahead as usual.
TEST_F(StreamControlTest, AStreamStoppedBeforeTheHubsLateReadyStaysStopped)
{
    ASSERT_NO_FATAL_FAILURE(startSessionAt("127.0.15.22", 0, {"--camera", "--media"}));
    captureLog();
    sim->command("set_pipeline", {{"ready_delay", 2.0}});
    struct Case {
        const char* name;
        std::uint32_t stream;
        const char* word;         // the hub's name of the stream
        const char* startAction;  // what the user chooses in the presenter row
        const char* stopAction;
        const char* framesCommand;
    };
    const Case cases[] = {
        {"camera removed", VideoSubsystemCameraOut, "VIDEOIN", "PRESENTATION_MENU_ACTION_ADD_REMOVE_MY_CAMERA",
         "PRESENTATION_MENU_ACTION_ADD_REMOVE_MY_CAMERA", "camera_stats"},
        {"presenting stopped", VideoSubsystemScreenOut, "SCREENIN", "PRESENTATION_MENU_ACTION_PLAY_PRESENTATION",
         "PRESENTATION_MENU_ACTION_STOP_PRESENTATION", "media_stats"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string playStep = std::string(media::kPlayPrefixes[c.stream]) + "\n";
        const std::string ignored = std::string(media::kPlayPrefixes[c.stream]) + " Nothing waits to be played";
        auto frames = [&] { return sim->command(c.framesCommand).value("frames", 0); };
        const std::size_t acquires = received("zvrnet.message.presenter_acquire");

        app->presenterAction({{"action", c.startAction}});
        ASSERT_TRUE(waitUntil([&] { return realEngine->getState(c.stream) == VideoSubsystemStateReady; }, 15000))
            << sim->log();
        ASSERT_TRUE(waitUntil([&] { return received("zvrnet.message.stream_start", c.word) == 1; })) << sim->log();
        app->presenterAction({{"action", c.stopAction}});
        ASSERT_TRUE(waitUntil([&] { return realEngine->getState(c.stream) == VideoSubsystemStateStopped &&
                                           realEngine->getTransitionStateForVideoSubsystem(c.stream) == 0; },
                              10000));
        ASSERT_TRUE(waitUntil([&] { return sim->command("pipeline_ready_pending").value("pending", -1) == 0; }, 10000));
        ASSERT_TRUE(waitUntil([&] { return logged(playStep) == 1; }, 5000)) << "the late ready reached the engine's play step\n"
                                                                            << logText();

        // What a recovery would do, it would do within a moment: none of it comes.
        EXPECT_FALSE(waitUntil(
            [&] {
                return app->isWarningActive() || received("zvrnet.message.stream_start", c.word) > 1 ||
                       received("zvrnet.message.presenter_acquire") > acquires + (c.stream == VideoSubsystemScreenOut) ||
                       frames() > 0 || realEngine->getState(c.stream) != VideoSubsystemStateStopped;
            },
            3000))
            << "warning " << app->isWarningActive() << ", starts " << received("zvrnet.message.stream_start", c.word)
            << ", frames " << frames() << "\n"
            << logText();
        EXPECT_EQ(logged("[Application recover"), 0) << logText();
        EXPECT_EQ(logged(ignored), 1) << logText();

        // The user starts it again: taken, played by the hub's ready, and the pictures arrive.
        app->presenterAction({{"action", c.startAction}});
        EXPECT_TRUE(waitUntil([&] { return realEngine->getState(c.stream) == VideoSubsystemStatePlaying; }, 15000))
            << logText();
        EXPECT_TRUE(waitUntil([&] { return frames() >= 5; }, 15000)) << sim->log();
        app->presenterAction({{"action", c.stopAction}});
        ASSERT_TRUE(waitUntil([&] { return realEngine->getState(c.stream) == VideoSubsystemStateStopped; }, 10000));
        sim->command("wamp_received", {{"clear", true}});
        sim->command(c.framesCommand, {{"clear", true}});
    }
}

// A "pipeline_ready" the client never asked for, for each of its outgoing streams, starts nothing:
// no camera, no share, no presenter request, no stream start at the hub.
TEST_F(StreamControlTest, AHubsReadyForAStreamNeverStartedStartsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startSessionAt("127.0.15.23", 0, {"--camera", "--media"}));
    captureLog();
    const std::uint32_t streams[] = {VideoSubsystemCameraOut, VideoSubsystemScreenOut, VideoSubsystemAudioOut};
    for (const char* word : {"VIDEOIN", "SCREENIN", "AUDIOIN"})
        sim->command("wamp_publish", {{"topic", "zvrnet.broadcast.pipeline_ready"}, {"args", json::array({word})}});
    ASSERT_TRUE(waitUntil(
        [&] {
            for (std::uint32_t stream : streams)
                if (logged(std::string(media::kPlayPrefixes[stream]) + "\n") != 1) return false;
            return true;
        },
        10000))
        << "each ready reached its stream's play step\n"
        << logText();
    EXPECT_FALSE(waitUntil(
        [&] {
            return app->isWarningActive() || received("zvrnet.message.stream_start") > 0 ||
                   received("zvrnet.message.stream_get_pipeline") > 0 ||
                   received("zvrnet.message.presenter_acquire") > 0 ||
                   sim->command("camera_stats").value("frames", 0) > 0 || decodedFrames() > 0;
        },
        3000))
        << logText();
    for (std::uint32_t stream : streams) {
        EXPECT_EQ(logged(std::string(media::kPlayPrefixes[stream]) + " Nothing waits to be played"), 1) << stream;
        EXPECT_EQ(realEngine->getState(stream), VideoSubsystemStateStopped) << stream;
        EXPECT_EQ(realEngine->getTransitionStateForVideoSubsystem(stream), VideoSubsystemTransitionNone) << stream;
    }
    EXPECT_EQ(logged("[Application recover"), 0) << logText();
}

// A hub that never comes up (a loaded machine once kept the real one from saying it was ready in
// time) fails each test of the suite, and only that: the program runs every test to its end and
// reports them failed, it does not die on the first. The suite runs again in a program of its own,
// with a stand-in for the hub that says why and ends before it is ready.
TEST(StreamControlWithoutAHub, EachTestFailsAloneAndTheProgramEndsNormally)
{
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const std::string hubFolder = source.path().toStdString() + "/tests/hubsim";
    std::filesystem::create_directories(hubFolder);
    std::ofstream(hubFolder + "/hubsim.py") << "import sys\nprint('stand-in hub: not coming up', file=sys.stderr)\nsys.exit(1)\n";
    ScopedEnv standIn("TESSURA_SOURCE_DIR", source.path().toStdString());

    ChildProcess suite;
    ASSERT_TRUE(suite.start(std::filesystem::read_symlink("/proc/self/exe").string(),
                            {"--gtest_filter=StreamControlTest.*", "--gtest_brief=1"}))
        << suite.error();
    ASSERT_TRUE(suite.waitForExit(120000));
    const std::string output = suite.takeOutput() + suite.errorOutput();
    EXPECT_EQ(suite.exitSignal(), std::nullopt) << output;
    EXPECT_EQ(suite.exitCode(), 1) << output;
    int tests = 0;
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i)
        if (std::string(all.GetTestSuite(i)->name()) == "StreamControlTest") tests = all.GetTestSuite(i)->total_test_count();
    ASSERT_GT(tests, 0);
    EXPECT_NE(output.find("[==========] " + std::to_string(tests) + " tests from 1 test suite ran."), std::string::npos)
        << "every test ran to its end\n"
        << output;
    EXPECT_NE(output.find("[  PASSED  ] 0 tests."), std::string::npos) << output;
    EXPECT_NE(output.find("stand-in hub: not coming up"), std::string::npos) << output;
}
