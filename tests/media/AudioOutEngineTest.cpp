// Audio out's state machine against a scripted hub session: the hub's answers and silences while
// the stream gets ready, play and stop, a stop whose reply never comes, and samples and levels
// arriving from other threads while the stream is built and torn down.

#include "common/Keys.h"
#include "media/AudioBridgeFormat.h"
#include "media/GathryHubController.h"
#include "media/LocalAddress.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/media/CaseName.h"
#include "tests/media/DelegateRecorder.h"
#include "tests/media/FakeWampClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tessura::media {
namespace {

using json = nlohmann::json;
using test::DelegateRecorder;
using test::FakeWampClient;
using Reply = std::optional<wamp::CallResult>;

constexpr std::uint32_t kAudioOut = VideoSubsystemAudioOut;
constexpr const char* kGetPipeline = "zvrnet.message.stream_get_pipeline";
constexpr const char* kStreamStart = "zvrnet.message.stream_start";
constexpr const char* kStreamStop = "zvrnet.message.stream_stop";
constexpr const char* kText = "[AUDIOSINKELEM]fakesink sync=false";

class AudioOutEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = timeouts();
        timeouts().hubReply = 0.5;
        timeouts().pipelineStart = 4.0;
        timeouts().pipelineStateChange = 2.0;
        setLocalAddressProvider([](const std::string&) { return std::string("127.0.3.171"); });
        engine = GathryHubController::make();
        engine->setDelegate(&delegate);
        wamp = std::make_shared<FakeWampClient>();
        wamp->respond(kGetPipeline, [this](const json& args) { return args.at(3) == "OPUS" ? opus : h264; });
        wamp->respond(kStreamStart, [this](const json& args) {
            if (hubPlays && start && start->ok) wamp->deliver("zvrnet.broadcast.pipeline_ready", args);
            return start;
        });
        engine->setWamp(wamp);
    }

    void TearDown() override
    {
        engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
        test::waitUntil([this] { return stoppedNow(); }, 10000);
        engine->setDelegate(nullptr);
        engine.reset();
        setLocalAddressProvider(nullptr);
        timeouts() = saved;
    }

    void ready() { engine->setState(VideoSubsystemStatePlaying, kAudioOut, json{{settings::HubIp, "127.0.3.170"}}); }
    bool seen(const DelegateRecorder::Entry& entry, int ms = 5000)
    {
        return test::waitUntil([&] { return delegate.contains(entry); }, ms);
    }
    bool stoppedNow()
    {
        return engine->getState(kAudioOut) == VideoSubsystemStateStopped &&
               engine->getTransitionStateForVideoSubsystem(kAudioOut) == VideoSubsystemTransitionNone;
    }
    double volume()
    {
        ElementRef pipeline = engine->pipelineOf(kAudioOut);
        gdouble value = -1;
        if (GstElement* e = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline.get()), "volume") : nullptr) {
            g_object_get(e, "volume", &value, nullptr);
            gst_object_unref(e);
        }
        return value;
    }

    Timeouts saved;
    DelegateRecorder delegate;
    std::shared_ptr<FakeWampClient> wamp;
    std::shared_ptr<GathryHubController> engine;
    Reply opus = FakeWampClient::text(kText);
    Reply h264 = FakeWampClient::text("");
    Reply start = FakeWampClient::ok();
    bool hubPlays = true;
};

TEST_F(AudioOutEngine, ReadyPlayStopWithLevels)
{
    ready();
    ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateReady)));
    ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStatePlaying)));
    ASSERT_EQ(wamp->calls(kGetPipeline).size(), 1u);
    EXPECT_EQ(wamp->calls(kGetPipeline)[0].args, json::array({"127.0.3.171", "MAC", "AUDIOOUT", "OPUS"}));
    EXPECT_EQ(wamp->calls(kStreamStart).at(0).args, json::array({"AUDIOIN"}));

    // Silent until the driver sends a level; a header level equal to the last one is not set again.
    EXPECT_EQ(volume(), 0.0);
    EXPECT_EQ(engine->setAudioOutHeaderLevel(0), std::nullopt);
    EXPECT_EQ(engine->setAudioOutHeaderLevel(255), 1.0);
    EXPECT_EQ(volume(), 1.0);
    EXPECT_EQ(engine->setAudioOutHeaderLevel(255), std::nullopt);
    // A control level sets the element but not the value kept for headers.
    ASSERT_TRUE(test::waitUntil([&] {
        engine->setAudioOutControlLevel(0);
        return volume() == 0.0;
    }));
    EXPECT_EQ(engine->setAudioOutHeaderLevel(255), std::nullopt);

    // A second start request while playing is refused by the play step.
    ready();
    EXPECT_TRUE(seen(DelegateRecorder::refused(kAudioOut)));

    engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
    ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateStopped)));
    EXPECT_EQ(wamp->calls(kStreamStop).at(0).args, json::array({"AUDIOIN"}));
    EXPECT_FALSE(engine->pipelineOf(kAudioOut));

    // The next ready starts silent again.
    delegate.clear();
    ready();
    ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStatePlaying)));
    EXPECT_EQ(volume(), 0.0);
    EXPECT_EQ(engine->setAudioOutHeaderLevel(255), 1.0);
}

// The bridge's audio-out and control listeners serve from audio out's ready to its stop, and only
// while the virtual drivers are installed; the driver's header level reaches the volume element.
TEST_F(AudioOutEngine, TheBridgeServesWhileAudioOutRunsWithTheDriversInstalled)
{
    test::TempHome home;
    auto fileExists = [](const char* name) {
        struct stat st {};
        return ::lstat(localsocket::path(name).c_str(), &st) == 0;
    };
    for (int installed : {0, 1}) {
        SCOPED_TRACE(installed);
        auto asked = std::make_shared<std::atomic<int>>(0);
        GathryHubController::setPluginsAreInstalled([installed, asked] {
            ++*asked;
            return installed;
        });
        delegate.clear();
        ready();
        ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStatePlaying)));
        if (!installed) {
            // The starts of both listeners ask first, and end there.
            ASSERT_TRUE(test::waitUntil([&] { return *asked >= 2; }, 10000));
            EXPECT_FALSE(engine->isListening(AudioBridge::AudioOut));
            EXPECT_FALSE(fileExists(audiobridge::kAudioOutSocket));
        } else {
            ASSERT_TRUE(test::waitUntil([&] {
                return engine->isListening(AudioBridge::AudioOut) && engine->isListening(AudioBridge::AudioControl);
            }));
            const int driver = localsocket::connect(audiobridge::kAudioOutSocket);
            ASSERT_GE(driver, 0);
            const std::vector<std::uint8_t> packet = audiobridge::composeAudioPacket(std::vector<std::uint8_t>(64), 255);
            ASSERT_EQ(::send(driver, packet.data(), packet.size(), MSG_NOSIGNAL), ssize_t(packet.size()));
            EXPECT_TRUE(test::waitUntil([&] { return volume() == 1.0; }));
            ::close(driver);
        }
        engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
        ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateStopped)));
        // Video in does not run either: both sockets go.
        EXPECT_FALSE(fileExists(audiobridge::kAudioOutSocket));
        EXPECT_FALSE(fileExists(audiobridge::kAudioControlSocket));
        EXPECT_TRUE(test::waitUntil([&] {
            return !engine->isListening(AudioBridge::AudioOut) && !engine->isListening(AudioBridge::AudioControl);
        }));
    }
    GathryHubController::setPluginsAreInstalled(nullptr);
}

struct ReadyCase {
    const char* name;
    Reply opus;
    Reply h264;
    Reply start;
    bool getsReady;
    bool refused;
    std::vector<std::string> codecsAsked;
};

const ReadyCase kReadyCases[] = {
    {"a text for OPUS is taken", FakeWampClient::text(kText), FakeWampClient::text(""), FakeWampClient::ok(), true,
     false, {"OPUS"}},
    {"an empty OPUS text asks again for H264", FakeWampClient::text(""), FakeWampClient::text(kText),
     FakeWampClient::ok(), true, false, {"OPUS", "H264"}},
    {"empty both times", FakeWampClient::text(""), FakeWampClient::text(""), FakeWampClient::ok(), false, true,
     {"OPUS", "H264"}},
    {"an error for OPUS", FakeWampClient::error(), FakeWampClient::text(kText), FakeWampClient::ok(), false, true,
     {"OPUS"}},
    {"an error for H264", FakeWampClient::text(""), FakeWampClient::error(), FakeWampClient::ok(), false, true,
     {"OPUS", "H264"}},
    {"no pipeline reply", std::nullopt, FakeWampClient::text(kText), FakeWampClient::ok(), false, true, {"OPUS"}},
    {"a text that does not parse", FakeWampClient::text("[AUDIOSINKELEM]nosuchelement"), FakeWampClient::text(""),
     FakeWampClient::ok(), false, true, {"OPUS"}},
    {"a text that reaches local files", FakeWampClient::text("[AUDIOSINKELEM]filesink location=/tmp/x"),
     FakeWampClient::text(""), FakeWampClient::ok(), false, true, {"OPUS"}},
    {"the hub refuses the start", FakeWampClient::text(kText), FakeWampClient::text(""), FakeWampClient::error(), true,
     true, {"OPUS"}},
};

void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

class AudioOutReady : public AudioOutEngine, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(AudioOutReady, EndsReadyOrRefusedAndStopped)
{
    const ReadyCase& c = GetParam();
    opus = c.opus;
    h264 = c.h264;
    start = c.start;
    hubPlays = false;
    ready();
    if (c.refused) {
        ASSERT_TRUE(seen(DelegateRecorder::refused(kAudioOut)));
        ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateStopped)));
        EXPECT_TRUE(test::waitUntil([&] { return stoppedNow(); }));
    } else {
        ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateReady)));
        // Ready is where a stream waits for the hub to play it (it never does here): nothing moves
        // it meanwhile but the start timer, seconds away. A while passes in which a wrong refusal
        // or stop would show; the time is the point here.
        test::spin(200);
        EXPECT_EQ(engine->getState(kAudioOut), VideoSubsystemStateReady);
    }
    EXPECT_EQ(delegate.contains(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateReady)), c.getsReady);
    std::vector<std::string> asked;
    for (const auto& call : wamp->calls(kGetPipeline)) asked.push_back(call.args.at(3));
    EXPECT_EQ(asked, c.codecsAsked);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioOutReady, ::testing::ValuesIn(kReadyCases),
                         [](const auto& info) { return test::caseName(info.param.name); });

TEST_F(AudioOutEngine, AStartWithoutReplyStaysReadyUntilTheStartTimerEndsIt)
{
    // The start timer runs well past the wait for the start's reply (half a second).
    timeouts().pipelineStart = 3.0;
    start = std::nullopt;
    test::TempHome home;
    test::StderrCapture log(home.path() + "/engine.log");
    ready();
    ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateReady)));
    ASSERT_TRUE(test::waitUntil([&] { return log.sofar().find("[GathryHubController readyAudioOut] SEMAPHORE WAIT TIMEOUT") != std::string::npos; }, 10000))
        << "the wait for the start's reply never ended";
    EXPECT_EQ(engine->getState(kAudioOut), VideoSubsystemStateReady);
    EXPECT_FALSE(delegate.contains(DelegateRecorder::refused(kAudioOut)));
    ASSERT_TRUE(seen(DelegateRecorder::failed(kAudioOut), 10000));
    EXPECT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateStopped)));
}

TEST_F(AudioOutEngine, AStopWhoseReplyNeverComesStillEndsTheStream)
{
    wamp->respond(kStreamStop, [](const json&) { return Reply(); });
    ready();
    ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStatePlaying)));
    engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
    ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateStopped)));
    EXPECT_TRUE(stoppedNow());
    // And the stream starts again: nothing is left in its stopping transition.
    delegate.clear();
    ready();
    EXPECT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStatePlaying)));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::refused(kAudioOut)));
}

TEST_F(AudioOutEngine, StopWithoutSessionTearsDownAtOnce)
{
    ready();
    ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStatePlaying)));
    wamp->setConnected(false);
    engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
    ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateStopped)));
    EXPECT_TRUE(wamp->calls(kStreamStop).empty());
}

TEST_F(AudioOutEngine, SamplesAndLevelsFromOtherThreadsSurviveRebuildsAndTeardowns)
{
    // The bridge's threads push and set levels all the time; the stream is built, played, stopped
    // and built again meanwhile. Each push must hold the source it pushes into.
    timeouts().hubReply = 0.2;
    std::atomic<bool> running{true};
    std::vector<std::thread> bridge;
    const std::vector<std::uint8_t> samples(4 * 2 * 441, 0);
    for (int i = 0; i < 3; ++i) {
        bridge.emplace_back([&, i] {
            std::uint8_t level = 0;
            while (running) {
                engine->pushAudioOutSamples(samples);
                if (i == 0) engine->setAudioOutHeaderLevel(level++);
                if (i == 1) engine->setAudioOutControlLevel(level++);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    for (int round = 0; round < 8; ++round) {
        delegate.clear();
        ready();
        ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStatePlaying))) << round;
        // The bridge's threads push into the playing stream a while: the time is the point.
        test::spin(30);
        engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
        ASSERT_TRUE(seen(DelegateRecorder::changed(kAudioOut, VideoSubsystemStateStopped))) << round;
    }
    running = false;
    for (auto& t : bridge) t.join();
}

}  // namespace
}  // namespace tessura::media
