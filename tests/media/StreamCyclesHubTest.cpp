// Four streams started and stopped side by side, over and over, against one simulated hub: camera
// out on a synthetic camera, screen in, video in and audio out with samples pushed from a thread of
// the driver's. Every pair must end stopped with its pipeline released and no failure reported. The
// streams meet each other in the engine's shared parts: the first build that needs a plug-in loaded
// on demand, the GStreamer thread, the hub session.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/surface/VideoSurface.h"
#include "tests/media/HubEngineFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessura::media {
namespace {

using json = nlohmann::json;
using test::DelegateRecorder;

constexpr std::uint32_t kCameraOut = VideoSubsystemCameraOut;
constexpr std::uint32_t kScreenIn = VideoSubsystemScreenIn;
constexpr std::uint32_t kVideoIn = VideoSubsystemVideoIn;
constexpr std::uint32_t kAudioOut = VideoSubsystemAudioOut;
constexpr std::uint32_t kStreams[] = {kCameraOut, kScreenIn, kVideoIn, kAudioOut};
constexpr const char* kAddress = "127.0.20.10";
constexpr const char* kPresenter = "901";

// Silence in the driver's format (F32LE stereo, 10 ms a push) for as long as it lives.
class SamplePusher {
public:
    explicit SamplePusher(GathryHubController& engine)
        : _thread([this, &engine] {
              std::vector<std::uint8_t> chunk(441 * 2 * sizeof(float), 0);
              while (_running) {
                  engine.pushAudioOutSamples(chunk);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~SamplePusher()
    {
        _running = false;
        _thread.join();
    }

private:
    std::atomic<bool> _running{true};
    std::thread _thread;
};

class StreamCycles : public test::HubEngineFixture {
protected:
    void SetUp() override
    {
        timeouts().pipelineStart = 15.0;
        timeouts().watchdogMs = 3000;
        // Under the thread checker on a busy machine the hub's answers can take longer than 5 s.
        timeouts().hubReply = 15.0;
        // Four media modules take a while to load on a busy machine.
        ASSERT_NO_FATAL_FAILURE(startSimulatedHub(
            kAddress, {"--router", "--camera", "--screen-in", "--video-in", "--audio", "--heart-beat", "0"}, 90000));
        hub->command("set_presenters", {{"presenters", json::array({{{"id", kPresenter},
                                                                      {"name", "Bob"},
                                                                      {"paused", false},
                                                                      {"streamAvailable", true}}})}});
        ASSERT_NO_FATAL_FAILURE(joinWithEngine(kAddress, kStreamTopics, {}, 15000));
        pusher = std::make_unique<SamplePusher>(*engine);
    }

    void TearDown() override
    {
        pusher.reset();
        if (engine) {
            for (std::uint32_t stream : kStreams) engine->setState(VideoSubsystemStateStopped, stream, std::nullopt);
            test::waitUntil([&] { return allReleased(); }, 20000);
        }
        HubEngineFixture::TearDown();
    }

    json settingsOf(std::uint32_t stream) const
    {
        switch (stream) {
        case kCameraOut:
            return {{settings::HubIp, kAddress},      {settings::SizeType, 7},   {settings::CodecType, 0},
                    {settings::BitrateType, "1000"},  {settings::Framerate, 30}, {settings::CameraOutUuid, "desk"}};
        case kScreenIn:
            return {{settings::HubIp, kAddress},
                    {settings::ScreenInService, "SCREENIN"},
                    {settings::ScreenInView, screenInView},
                    {settings::ScreenInSessionId, kPresenter}};
        case kVideoIn:
            return {{settings::HubIp, kAddress},     {settings::SizeType, 2},   {settings::CodecType, 0},
                    {settings::BitrateType, 2500},   {settings::Framerate, 30}, {settings::VideoInView, videoInView}};
        default:
            return {{settings::HubIp, kAddress}};
        }
    }

    // Stops every stream, each with one request, and waits until all are stopped and released,
    // and until the hub has published every "pipeline_ready" it owes: one that comes after its
    // stream's stop must leave it so. Nothing is asked twice: a stop is never refused, and a start
    // that met a transition left behind would be refused in the next round.
    bool settle()
    {
        for (std::uint32_t stream : kStreams) engine->setState(VideoSubsystemStateStopped, stream, std::nullopt);
        if (!test::waitUntil([&] { return allReleased(); }, 30000)) return false;
        if (!test::waitUntil([&] { return hub->command("pipeline_ready_pending").value("pending", -1) == 0; }, 10000))
            return false;
        return allReleased();
    }

    bool allReleased()
    {
        for (std::uint32_t stream : kStreams)
            if (engine->getState(stream) != VideoSubsystemStateStopped ||
                engine->getTransitionStateForVideoSubsystem(stream) != 0 || engine->pipelineOf(stream).get() != nullptr)
                return false;
        return true;
    }

    test::TempHome home;
    // Also set here, for runs of the program outside the suite's environment.
    test::ScopedEnv capture{"TESSURA_CAPTURE", "synthetic"};
    test::ScopedEnv cameras{"TESSURA_SYNTHETIC_CAMERAS",
                            "desk|Desk Camera|2vuy:1280x720@15-30,2vuy:640x480@15-30,2vuy:640x360@15-30"};
    std::unique_ptr<SamplePusher> pusher;
    std::shared_ptr<surface::VideoSurface> screenInSurface = std::make_shared<surface::VideoSurface>();
    std::shared_ptr<surface::VideoSurface> videoInSurface = std::make_shared<surface::VideoSurface>();
    surface::SurfaceHandle screenInView = surface::registerSurface(screenInSurface);
    surface::SurfaceHandle videoInView = surface::registerSurface(videoInSurface);
};

// Five rounds of all four streams: twenty start/stop pairs. Odd rounds stop each stream once it
// plays; even rounds once each is ready, while the rest of the start is still under way (the hub's
// "pipeline_ready", the play and the first buffers then meet the teardown).
TEST_F(StreamCycles, TwentyStartStopPairsAcrossTheFourStreams)
{
    engine->setAudioOutHeaderLevel(255);
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const bool toPlaying = round % 2 == 1;
        delegate.clear();
        for (std::uint32_t stream : kStreams) engine->setState(VideoSubsystemStatePlaying, stream, settingsOf(stream));
        // Video in is played by a second request once it is ready.
        ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kVideoIn, 1)); }, 20000))
            << hub->logTail();
        engine->setState(VideoSubsystemStatePlaying, kVideoIn, std::nullopt);
        if (toPlaying) {
            for (std::uint32_t stream : kStreams) {
                EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(stream, 3)); },
                                            30000))
                    << "stream " << stream;
            }
            // Frames and sound flow for a while through every stream at once.
            const std::uint64_t screenFrames = screenInSurface->frameCount();
            const std::uint64_t videoFrames = videoInSurface->frameCount();
            EXPECT_TRUE(test::waitUntil([&] { return screenInSurface->frameCount() > screenFrames + 5 &&
                                                     videoInSurface->frameCount() > videoFrames + 5; },
                                        20000));
        } else {
            for (std::uint32_t stream : kStreams) {
                EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(stream, 1)); },
                                            30000))
                    << "stream " << stream;
            }
        }
        ASSERT_TRUE(settle()) << hub->logTail();
        for (std::uint32_t stream : kStreams) {
            EXPECT_FALSE(delegate.contains(DelegateRecorder::failed(stream))) << "stream " << stream;
            // No request met a state it did not fit, nor did the hub's late "pipeline_ready".
            EXPECT_FALSE(delegate.contains(DelegateRecorder::refused(stream))) << "stream " << stream;
            if (toPlaying) {
                EXPECT_TRUE(delegate.contains(DelegateRecorder::changed(stream, 0))) << "stream " << stream;
            }
        }
    }
    // Every start reached the hub.
    json received = hub->command("wamp_received", {{"procedure", "zvrnet.message.stream_get_pipeline"}});
    EXPECT_EQ(received.value("messages", json::array()).size(), 20u);
}

}  // namespace
}  // namespace tessura::media
