// Screen in and video in end to end: the engine with the real hub session against the simulated
// hub, whose senders send a picture of four known colours (and, for video in, a sine tone) as RTP
// over UDP to the address the engine named, enciphered when the hub's status carries a key. Every
// stream test runs in clear and keyed.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/surface/VideoSurface.h"
#include "tests/media/HubEngineFixture.h"
#include "tests/support/HubPicture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace tessura::media {
namespace {

using json = nlohmann::json;
using test::DelegateRecorder;

constexpr std::uint32_t kVideoIn = VideoSubsystemVideoIn;
constexpr std::uint32_t kScreenIn = VideoSubsystemScreenIn;

const char* const kPresenter = "901";
const std::string kKey = "0123456789abcdef";
const std::string kNonce = "fedcba9876543210";

class IncomingHub : public test::HubEngineFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool keyed() const { return GetParam(); }

    void startHub(const std::string& address, const std::vector<std::string>& modules)
    {
        timeouts().watchdogMs = 1000;
        std::vector<std::string> args = {"--router", "--heart-beat", "0"};
        args.insert(args.end(), modules.begin(), modules.end());
        ASSERT_NO_FATAL_FAILURE(startSimulatedHub(address, args));
        ASSERT_NO_FATAL_FAILURE(joinWithEngine(address, kStatusTopic));
        if (keyed()) {
            hub->command("set_hub_status", {{"status", {{"cryptoKey", kKey}, {"cryptoNonce", kNonce}}}});
            // The engine has the pair before it asks for a text.
            ASSERT_TRUE(heardTheHub());
        }
        resizeToken = NotificationCenter::defaultCenter().addObserver(
            notes::ResizeEvent, nullptr, [this](const Notification& n) {
                std::lock_guard lock(resizeLock);
                resizes.push_back(n.userInfo);
            });
    }

    void TearDown() override
    {
        if (resizeToken) NotificationCenter::defaultCenter().removeObserver(resizeToken);
        if (engine) {
            for (std::uint32_t stream : {kVideoIn, kScreenIn, std::uint32_t(VideoSubsystemScreenOut)})
                engine->setState(VideoSubsystemStateStopped, stream, std::nullopt);
            test::waitUntil([&] { return engine->pipelineOf(kVideoIn).get() == nullptr &&
                                         engine->pipelineOf(kScreenIn).get() == nullptr; }, 10000);
            engine->setVideoInAudioSampleHandler(nullptr);
        }
        HubEngineFixture::TearDown();
    }

    std::vector<json> resizesOf(const std::string& subsystem)
    {
        std::lock_guard lock(resizeLock);
        std::vector<json> out;
        for (const auto& r : resizes)
            if (r.value("subsystem", "") == subsystem) out.push_back(r);
        return out;
    }
    json calls(const std::string& procedure)
    {
        json reply = hub->command("wamp_received", {{"procedure", procedure}});
        json args = json::array();
        for (const auto& m : reply.value("messages", json::array())) args.push_back(m["args"]);
        return args;
    }
    bool framesArrive(int more = 10)
    {
        std::uint64_t start = surface->frameCount();
        return test::waitUntil([&] { return surface->frameCount() >= start + more; }, 8000);
    }
    // The picture on the surface, in the sender's four colours at the quadrants' centres.
    ::testing::AssertionResult showsQuadrants(int width, int height)
    {
        QImage frame = surface->currentFrame();
        if (frame.width() != width || frame.height() != height)
            return ::testing::AssertionFailure() << "frame " << frame.width() << "x" << frame.height();
        const QPoint points[4] = {{width / 4, height / 4}, {width * 3 / 4, height / 4}, {width / 4, height * 3 / 4},
                                  {width * 3 / 4, height * 3 / 4}};
        for (int i = 0; i < 4; ++i) {
            const QRgb p = frame.pixel(points[i]);
            if (!test::isHubColour(i, qRed(p), qGreen(p), qBlue(p)))
                return ::testing::AssertionFailure() << "quadrant " << i << " is " << qRed(p) << "," << qGreen(p)
                                                     << "," << qBlue(p);
        }
        return ::testing::AssertionSuccess();
    }

    test::TempHome home;
    test::ScopedEnv displays{"TESSURA_SYNTHETIC_DISPLAYS", "1:1920x1080"};
    std::shared_ptr<surface::VideoSurface> surface = std::make_shared<surface::VideoSurface>();
    surface::SurfaceHandle handle = surface::registerSurface(surface);
    std::mutex resizeLock;
    std::vector<json> resizes;
    NotificationCenter::Token resizeToken = 0;
};

// ---- screen in --------------------------------------------------------------------------------------

class ScreenInHub : public IncomingHub {
protected:
    void startScreenInHub(const std::string& address, bool presenterPaused = false)
    {
        ASSERT_NO_FATAL_FAILURE(startHub(address, {"--screen-in"}));
        hub->command("set_presenters", {{"presenters", json::array({{{"id", kPresenter},
                                                                      {"name", "Bob"},
                                                                      {"paused", presenterPaused},
                                                                      {"streamAvailable", true}}})}});
        settings = {{settings::HubIp, address},
                    {settings::ScreenInService, "SCREENIN"},
                    {settings::ScreenInView, handle},
                    {settings::ScreenInSessionId, kPresenter}};
    }
    json settings;
};

TEST_P(ScreenInHub, ShowsThePresenterThroughASizeChangePauseAndStop)
{
    ASSERT_NO_FATAL_FAILURE(startScreenInHub(keyed() ? "127.0.2.171" : "127.0.2.172"));
    engine->setState(VideoSubsystemStatePlaying, kScreenIn, settings);
    // Ready, then playing on its own: the hub's status has the presenter's stream available.
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 3)); }, 10000))
        << hub->logTail();
    EXPECT_EQ(delegate.entries().front(), DelegateRecorder::changed(kScreenIn, 1));
    EXPECT_EQ(calls("zvrnet.message.stream_get_pipeline"),
              json::array({json::array({"127.0.0.1", "MAC", "SCREENIN", "H264", kPresenter})}));
    ASSERT_TRUE(framesArrive());
    EXPECT_TRUE(showsQuadrants(640, 360));
    if (keyed()) {
        EXPECT_GT(hub->command("screenin_stats").value("enciphered", 0), 30);
    }

    hub->command("screenin_size", {{"width", 480}, {"height", 270}});
    ASSERT_TRUE(test::waitUntil([&] { return surface->currentFrame().width() == 480; }, 5000));
    ASSERT_TRUE(framesArrive());
    EXPECT_TRUE(showsQuadrants(480, 270));
    // One report per size, although every key frame brings its caps again.
    std::vector<json> sizes = resizesOf("screenIn");
    ASSERT_EQ(sizes.size(), 2u) << json(sizes).dump();
    EXPECT_EQ(sizes[0], json({{"subsystem", "screenIn"}, {"width", 640}, {"height", 360}}));
    EXPECT_EQ(sizes[1], json({{"subsystem", "screenIn"}, {"width", 480}, {"height", 270}}));

    // The presenter pauses: no pictures, and the watchdog (1 s here) stays quiet.
    engine->setState(VideoSubsystemStatePaused, kScreenIn, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 2)); }));
    hub->command("screenin_send", {{"sending", false}});
    // Two and a half watchdog times pass without a picture: the time is the point here.
    test::spin(2500);
    EXPECT_FALSE(delegate.contains(DelegateRecorder::failed(kScreenIn)));
    EXPECT_EQ(engine->getState(kScreenIn), VideoSubsystemStatePaused);

    delegate.clear();
    hub->command("screenin_send", {{"sending", true}});
    engine->setState(VideoSubsystemStatePlaying, kScreenIn, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 3)); }));
    EXPECT_TRUE(framesArrive());

    engine->setState(VideoSubsystemStateStopped, kScreenIn, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 0)); }));
    EXPECT_EQ(engine->pipelineOf(kScreenIn).get(), nullptr);
    // The picture went with the stream.
    EXPECT_TRUE(surface->currentFrame().isNull());
    EXPECT_FALSE(delegate.contains(DelegateRecorder::failed(kScreenIn)));
}

TEST_P(ScreenInHub, APausedPresenterFailsWhenTheStartTimerEnds)
{
    ASSERT_NO_FATAL_FAILURE(startScreenInHub(keyed() ? "127.0.2.173" : "127.0.2.174", true));
    timeouts().pipelineStart = 2.0;
    engine->setState(VideoSubsystemStatePlaying, kScreenIn, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 1)); }));
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::failed(kScreenIn)); }, 6000));
    EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 0)); }));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenIn, 3)));
    EXPECT_EQ(surface->frameCount(), 0u);
}

// A stop whose main-queue teardown runs after a new start has begun: it releases only its own
// pipeline and does not report the new stream stopped.
TEST_P(ScreenInHub, AStaleTeardownLeavesTheNewStartAlone)
{
    ASSERT_NO_FATAL_FAILURE(startScreenInHub(keyed() ? "127.0.2.175" : "127.0.2.176"));
    engine->setState(VideoSubsystemStatePlaying, kScreenIn, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 3)); }, 10000));
    ElementRef first = engine->pipelineOf(kScreenIn);

    test::StderrCapture log(home.path() + "/engine.log");
    delegate.clear();
    engine->setState(VideoSubsystemStateStopped, kScreenIn, std::nullopt);
    // The main queue is held (no spinning) while the stop block runs and posts its teardown, and
    // while the new start begins and asks the hub (its call then waits on the main queue too).
    for (int i = 0; i < 500 && engine->getState(kScreenIn) != VideoSubsystemStateStopped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    engine->setState(VideoSubsystemStatePlaying, kScreenIn, std::nullopt);
    const std::string asks = "[GathryHubController readyScreenIn] Calling zvrnet.message.stream_get_pipeline";
    for (int i = 0; i < 1000 && log.sofar().find(asks) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(log.sofar().find(asks), std::string::npos) << "the new start never asked the hub";
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 3)); }, 10000));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenIn, 0)));
    EXPECT_EQ(engine->getState(kScreenIn), VideoSubsystemStatePlaying);
    ElementRef second = engine->pipelineOf(kScreenIn);
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_TRUE(framesArrive());
}

// Every name screen in uses, hidden in a bin of the hub's text: the names are the hub's own, the
// stream plays and the view shows the presenter's picture.
TEST_P(ScreenInHub, ANameOfTheEnginesInAHubBinTakesNoneOfItsPlaces)
{
    ASSERT_NO_FATAL_FAILURE(startScreenInHub(keyed() ? "127.0.2.185" : "127.0.2.186"));
    for (const char* name : {"screen_in_watchdog", "screen_in_view", "screen_in_tail", "screen_in_joint",
                             "camera_out_watchdog"}) {
        SCOPED_TRACE(name);
        hub->command("screenin_text", {{"prefix", std::string("bin.( identity name=") + name + " ! fakesink async=false )"}});
        delegate.clear();
        test::StderrCapture log(home.path() + "/case.log");
        const std::optional<bool> refused = refusedOrReached(kScreenIn, settings);
        ASSERT_TRUE(refused.has_value());
        const std::string logged = log.text();
        ASSERT_FALSE(*refused) << logged;
        EXPECT_TRUE(framesArrive());
        EXPECT_TRUE(showsQuadrants(640, 360));
        engine->setState(VideoSubsystemStateStopped, kScreenIn, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->pipelineOf(kScreenIn).get() == nullptr &&
                                                 engine->getState(kScreenIn) == VideoSubsystemStateStopped; }, 10000));
    }
    hub->command("screenin_text", {{"prefix", ""}});
    delegate.clear();
    engine->setState(VideoSubsystemStatePlaying, kScreenIn, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 3)); }, 10000));
    EXPECT_TRUE(framesArrive());
    EXPECT_TRUE(showsQuadrants(640, 360));
}

// The usual unlimited queue and the engine's own leaky one, behind the hub's decoder: the
// presenter's picture reaches the view through either.
TEST_P(ScreenInHub, TheUsualQueueFormsPlay)
{
    ASSERT_NO_FATAL_FAILURE(startScreenInHub(keyed() ? "127.0.2.241" : "127.0.2.242"));
    for (const char* queue : test::kUsualQueueForms) {
        SCOPED_TRACE(queue);
        hub->command("screenin_text", {{"after", std::string(" ! ") + queue}});
        delegate.clear();
        const std::optional<bool> refused = refusedOrReached(kScreenIn, settings);
        ASSERT_EQ(refused, std::optional<bool>(false)) << hub->logTail();
        EXPECT_TRUE(framesArrive());
        EXPECT_TRUE(showsQuadrants(640, 360));
        engine->setState(VideoSubsystemStateStopped, kScreenIn, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->pipelineOf(kScreenIn).get() == nullptr &&
                                                 engine->getState(kScreenIn) == VideoSubsystemStateStopped; }, 10000));
    }
}

INSTANTIATE_TEST_SUITE_P(ClearAndKeyed, ScreenInHub, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Keyed" : "Clear"; });

// Standard output, as a session would keep it, captured into a file while alive.
class StdoutCapture {
public:
    explicit StdoutCapture(std::string path) : _path(std::move(path))
    {
        std::fflush(stdout);
        _saved = ::dup(1);
        const int fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::close(fd);
        }
    }
    ~StdoutCapture() { restore(); }
    std::string text()
    {
        restore();
        QFile file(QString::fromStdString(_path));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

private:
    void restore()
    {
        if (_saved < 0) return;
        std::fflush(stdout);
        ::dup2(_saved, 1);
        ::close(_saved);
        _saved = -1;
    }
    std::string _path;
    int _saved = -1;
};

// A hub's screen-in text that does more with the decoded picture than hand it to the engine: draw
// it into another view of the client (surface numbers are given out in sequence), or print it as
// hex dumps on the client's standard output. Each is refused with the reason in the log: the other
// view gets no picture, nothing is printed. The hub's own text then shows the presenter.
TEST_P(ScreenInHub, ATextThatDrawsIntoAnotherViewOrPrintsIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(startScreenInHub(keyed() ? "127.0.2.187" : "127.0.2.188"));
    const auto other = std::make_shared<surface::VideoSurface>();
    const surface::SurfaceHandle otherHandle = surface::registerSurface(other);
    struct Case {
        const char* name;
        std::string after;
        std::string reason;
    };
    const Case cases[] = {
        {"the picture drawn into another view",
         " ! tee name=spy ! queue ! videoconvert ! tessurasink surface=" + std::to_string(otherHandle) + " spy.",
         "draws into surface " + std::to_string(otherHandle) + ", not the one the engine hands it"},
        {"the picture printed as hex dumps", " ! identity dump=true", "writes hex dumps of its data to standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.clear();
        hub->command("screenin_text", {{"after", c.after}});
        test::StderrCapture log(home.path() + "/refused.log");
        StdoutCapture printed(home.path() + "/printed.txt");
        ASSERT_TRUE(refusedOrReached(kScreenIn, settings, 3, 10000).has_value());
        if (delegate.contains(DelegateRecorder::changed(kScreenIn, 3))) {
            // Built and shown: what the text does with the pictures happens meanwhile.
            framesArrive();
            engine->setState(VideoSubsystemStateStopped, kScreenIn, std::nullopt);
            test::waitUntil([&] { return engine->pipelineOf(kScreenIn).get() == nullptr; }, 10000);
        }
        const std::string out = printed.text();
        EXPECT_EQ(out.find("00000000 ("), std::string::npos) << "hex dumps printed: " << out.substr(0, 200);
        EXPECT_EQ(other->frameCount(), 0u) << "the other view got the presenter's picture";
        EXPECT_TRUE(delegate.contains(DelegateRecorder::refused(kScreenIn)));
        EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenIn, 3)));
        const std::string text = log.text();
        EXPECT_NE(text.find("Unable to build pipeline: a hub text may not hold element "), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }

    delegate.clear();
    hub->command("screenin_text", {{"after", ""}});
    engine->setState(VideoSubsystemStatePlaying, kScreenIn, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenIn, 3)); }, 10000))
        << hub->logTail();
    ASSERT_TRUE(framesArrive());
    EXPECT_TRUE(showsQuadrants(640, 360));
    EXPECT_EQ(other->frameCount(), 0u);
}

// ---- video in ---------------------------------------------------------------------------------------

// What "audioappsink" gave: the caps of its samples and the first channel's values.
struct AudioRecord {
    std::mutex lock;
    std::string format, layout;
    int rate = 0, channels = 0;
    std::vector<float> left;
};

class VideoInHub : public IncomingHub {
protected:
    void startVideoInHub(const std::string& address)
    {
        ASSERT_NO_FATAL_FAILURE(startHub(address, {"--video-in"}));
        settings = {{settings::HubIp, address},
                    {settings::SizeType, 2},
                    {settings::CodecType, 0},
                    {settings::BitrateType, 2500},
                    {settings::Framerate, 30},
                    {settings::VideoInView, handle}};
        engine->setVideoInAudioSampleHandler([record = audio](GstSample* sample) {
            GstCaps* caps = gst_sample_get_caps(sample);
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (!caps || !buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
            std::lock_guard lock(record->lock);
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            auto text = [s](const char* field) {
                const char* value = gst_structure_get_string(s, field);
                return std::string(value ? value : "");
            };
            record->format = text("format");
            record->layout = text("layout");
            gst_structure_get_int(s, "rate", &record->rate);
            gst_structure_get_int(s, "channels", &record->channels);
            const auto* values = reinterpret_cast<const float*>(map.data);
            for (size_t i = 0; i + 1 < map.size / sizeof(float); i += 2) record->left.push_back(values[i]);
            gst_buffer_unmap(buffer, &map);
        });
    }
    bool start()
    {
        engine->setState(VideoSubsystemStatePlaying, kVideoIn, settings);
        if (!test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kVideoIn, 1)); }, 8000))
            return false;
        engine->setState(VideoSubsystemStatePlaying, kVideoIn, std::nullopt);
        return test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kVideoIn, 3)); }, 8000);
    }
    json settings;
    std::shared_ptr<AudioRecord> audio = std::make_shared<AudioRecord>();
};

TEST_P(VideoInHub, PreviewAndRoomSound)
{
    ASSERT_NO_FATAL_FAILURE(startVideoInHub(keyed() ? "127.0.2.177" : "127.0.2.178"));
    ASSERT_TRUE(start()) << hub->logTail();
    EXPECT_EQ(calls("zvrnet.message.stream_get_pipeline"),
              json::array({json::array({"127.0.0.1", "MAC", "VIDEOIN", "H264"})}));
    ASSERT_TRUE(framesArrive()) << hub->logTail();
    EXPECT_TRUE(showsQuadrants(640, 360));
    if (keyed()) {
        EXPECT_GT(hub->command("videoin_stats").value("enciphered", 0), 30);
    }
    // "playing" twice: from the play step, and once a second of pictures has passed the watchdog.
    ASSERT_TRUE(test::waitUntil([&] { return delegate.count(DelegateRecorder::changed(kVideoIn, 3)) == 2; }));
    std::vector<json> sizes = resizesOf("videoIn");
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), json({{"subsystem", "videoIn"}, {"width", 640}, {"height", 360}}));

    // One second of the hub's tone, as the audio bridge receives it.
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(audio->lock);
        return audio->left.size() > 44100;
    }, 8000));
    {
        std::lock_guard lock(audio->lock);
        EXPECT_EQ(audio->format, "F32LE");
        EXPECT_EQ(audio->layout, "interleaved");
        EXPECT_EQ(audio->rate, 44100);
        EXPECT_EQ(audio->channels, 2);
        // The last second: rising zero crossings count the tone's periods.
        const std::vector<float>& left = audio->left;
        int crossings = 0;
        float peak = 0;
        for (size_t i = left.size() - 44100; i < left.size(); ++i) {
            crossings += left[i - 1] < 0 && left[i] >= 0;
            peak = std::max(peak, std::fabs(left[i]));
        }
        EXPECT_NEAR(crossings, 440, 15);
        EXPECT_GT(peak, 0.2f);
    }

    // The volume stays usable by whoever holds it while the teardown releases the pipeline.
    ElementRef volume = engine->videoInAudioVolume();
    ASSERT_TRUE(volume);
    engine->setState(VideoSubsystemStateStopped, kVideoIn, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kVideoIn, 0)); }));
    ASSERT_TRUE(test::waitUntil([&] { return engine->pipelineOf(kVideoIn).get() == nullptr; }));
    EXPECT_FALSE(engine->videoInAudioVolume());
    g_object_set(volume.get(), "volume", 0.5, nullptr);
    EXPECT_TRUE(surface->currentFrame().isNull());
    EXPECT_FALSE(delegate.contains(DelegateRecorder::failed(kVideoIn)));
}

TEST_P(VideoInHub, ATextWithoutMarkersBuildsAsSent)
{
    ASSERT_NO_FATAL_FAILURE(startVideoInHub(keyed() ? "127.0.2.179" : "127.0.2.180"));
    hub->command("videoin_text", {{"markers", false}});
    ASSERT_TRUE(start()) << hub->logTail();
    ElementRef pipeline = engine->pipelineOf(kVideoIn);
    ASSERT_TRUE(pipeline);
    for (const char* ours : {"video_in_watchdog", "preview", "audioappsink", "volume"}) {
        ElementRef found = ElementRef::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), ours));
        EXPECT_FALSE(found) << ours;
    }
    ElementRef plain = ElementRef::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "plainvideo"));
    EXPECT_TRUE(plain);
    // No watchdog, so no second "playing", and no preview pictures: two watchdog times pass. The
    // time is the point here.
    test::spin(2000);
    EXPECT_EQ(delegate.count(DelegateRecorder::changed(kVideoIn, 3)), 1u);
    EXPECT_EQ(surface->frameCount(), 0u);
    EXPECT_FALSE(engine->videoInAudioVolume());
    EXPECT_EQ(engine->getState(kVideoIn), VideoSubsystemStatePlaying);
}

// The hub's reply to a start that was stopped meanwhile must not bring the stream back.
TEST_P(VideoInHub, AReplyAfterTheStopIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(startVideoInHub(keyed() ? "127.0.2.181" : "127.0.2.182"));
    hub->command("wamp_fault", {{"procedure", "zvrnet.message.stream_get_pipeline"}, {"delay", 1.0}});
    engine->setState(VideoSubsystemStatePlaying, kVideoIn, settings);
    // The start waits for the hub's reply when the stop comes.
    ASSERT_TRUE(test::waitUntil([&] { return calls("zvrnet.message.stream_get_pipeline").size() == 1; }, 10000));
    engine->setState(VideoSubsystemStateStopped, kVideoIn, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kVideoIn, 0)); }));
    // The reply comes a second after the call, and is dropped: twice that passes, in which a reply
    // taken up would show. The time is the point here.
    test::spin(2000);
    EXPECT_EQ(calls("zvrnet.message.stream_get_pipeline").size(), 1u);
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kVideoIn, 1)));
    EXPECT_EQ(engine->getState(kVideoIn), VideoSubsystemStateStopped);
    EXPECT_EQ(engine->pipelineOf(kVideoIn).get(), nullptr);

    // A new start is its own: it builds and plays.
    hub->command("wamp_clear_faults");
    delegate.clear();
    EXPECT_TRUE(start());
}

// The usual unlimited queue and the engine's own leaky one, behind the hub's video decoder: the room's
// picture reaches the preview through either.
TEST_P(VideoInHub, TheUsualQueueFormsPlay)
{
    ASSERT_NO_FATAL_FAILURE(startVideoInHub(keyed() ? "127.0.2.243" : "127.0.2.244"));
    for (const char* queue : test::kUsualQueueForms) {
        SCOPED_TRACE(queue);
        hub->command("videoin_text", {{"after", std::string(" ! ") + queue}});
        delegate.clear();
        ASSERT_TRUE(start()) << hub->logTail();
        EXPECT_TRUE(framesArrive());
        engine->setState(VideoSubsystemStateStopped, kVideoIn, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->pipelineOf(kVideoIn).get() == nullptr; }, 10000));
    }
}

INSTANTIATE_TEST_SUITE_P(ClearAndKeyed, VideoInHub, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Keyed" : "Clear"; });

// ---- hub texts that reach beyond the stream ----------------------------------------------------------

// Texts a hub was seen to send for screen in and video in, reading a file into another, writing
// raw pictures to a file, and sending bytes of its choosing to (or taking them from) a service that
// listens only on this machine: each is refused before anything runs, the stream stops, no file
// appears, and the local service sees no connection.
class ReachingTexts : public IncomingHub {
protected:
    void SetUp() override
    {
        IncomingHub::SetUp();
        service = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(service, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(service, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(listen(service, 8), 0);
        ASSERT_EQ(getsockname(service, reinterpret_cast<sockaddr*>(&address), &length), 0);
        servicePort = ntohs(address.sin_port);
    }
    void TearDown() override
    {
        if (service >= 0) close(service);
        IncomingHub::TearDown();
    }
    // Whether a connection waits on the local service.
    bool serviceReached() const
    {
        pollfd waiting{service, POLLIN, 0};
        return poll(&waiting, 1, 0) > 0;
    }

    int service = -1;
    int servicePort = 0;
};

TEST_P(ReachingTexts, AreRefusedByScreenInAndVideoIn)
{
    const std::string address = "127.0.2.184";
    ASSERT_NO_FATAL_FAILURE(startHub(address, {"--screen-in", "--video-in"}));
    hub->command("set_presenters", {{"presenters", json::array({{{"id", kPresenter},
                                                                  {"name", "Bob"},
                                                                  {"paused", false},
                                                                  {"streamAvailable", true}}})}});
    const json screenIn = {{settings::HubIp, address},
                           {settings::ScreenInService, "SCREENIN"},
                           {settings::ScreenInView, handle},
                           {settings::ScreenInSessionId, kPresenter}};
    const json videoIn = {{settings::HubIp, address}, {settings::SizeType, 2},      {settings::CodecType, 0},
                          {settings::BitrateType, 2500}, {settings::Framerate, 30}, {settings::VideoInView, handle}};
    const std::string written = home.path() + "/written";
    // Screen in appends its tail to the hub's text: the last element there puts out the picture.
    const std::string copy = "filesrc location=/etc/hostname ! filesink location=" + written;
    // Pictures from an element a hub text may name (test sources are refused by themselves).
    const std::string source = "appsrc is-live=true caps=video/x-raw,format=I420,width=320,height=240,framerate=30/1";
    const std::string pictures = source + " ! videocodectestsink location=" + written;
    struct Case {
        const char* name;
        std::uint32_t stream;
        json settings;
        std::string text;
    };
    const std::string local = "host=127.0.0.1 port=" + std::to_string(servicePort);
    const std::string posted = "dataurisrc uri=\"data:,POST /admin/delete-all HTTP/1.0\" ! tcpclientsink " + local;
    const std::string fetched = "tcpclientsrc " + local + " ! fakesink";
    const Case cases[] = {
        {"screen in, a file copied", kScreenIn, screenIn, copy + " " + source},
        {"video in, a file copied", kVideoIn, videoIn, copy},
        {"screen in, pictures written", kScreenIn, screenIn, pictures + " " + source},
        {"video in, pictures written", kVideoIn, videoIn, pictures},
        {"screen in, bytes posted to a local service", kScreenIn, screenIn, posted + " " + source},
        {"video in, bytes posted to a local service", kVideoIn, videoIn, posted},
        {"video in, a local service read", kVideoIn, videoIn, fetched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.clear();
        hub->command("wamp_fault",
                     {{"procedure", "zvrnet.message.stream_get_pipeline"}, {"result", json::array({c.text})}});
        engine->setState(VideoSubsystemStatePlaying, c.stream, c.settings);
        ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(c.stream, 0)); }, 8000));
        EXPECT_TRUE(delegate.contains(DelegateRecorder::refused(c.stream)));
        EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(c.stream, 1)));
        EXPECT_EQ(engine->pipelineOf(c.stream).get(), nullptr);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(written)));
        EXPECT_FALSE(serviceReached());
        hub->command("wamp_clear_faults");
    }
}

INSTANTIATE_TEST_SUITE_P(Clear, ReachingTexts, ::testing::Values(false), [](const auto&) { return "Clear"; });

// ---- pictures beyond what a stream carries ----------------------------------------------------------

// Records as DelegateRecorder does and, when a stream is ready (on the engine's thread, before the
// stream can play), hands the new pipeline to the test.
class ReadyHook : public DelegateRecorder {
public:
    std::function<void(std::uint32_t stream)> onReady;
    void multicamControllerVideoSubsystem(std::uint32_t stream, std::uint32_t state, const void* info) override
    {
        if (state == VideoSubsystemStateReady && onReady) onReady(stream);
        DelegateRecorder::multicamControllerVideoSubsystem(stream, state, info);
    }
};

// The pictures that caps events announced on the pads a test probe watches.
struct PicturesSeen {
    std::mutex lock;
    std::vector<std::string> beyond;  // "where: WxH" of each picture beyond 7680 a side or 7680x4320
};

// The test process's memory from /proc/self/status ("VmRSS", "VmHWM": now, at its peak), in MB.
long memoryMb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1)) / 1024;
    return -1;
}

// The hub's picture at a size of the test's choosing (the simulated hub's still, encoded once and
// sent again and again), in the hub's own texts: depayloader, h264parse, avdec_h264.
class HubPictures : public IncomingHub {
protected:
    void startBothStreams(const std::string& address)
    {
        ASSERT_NO_FATAL_FAILURE(startHub(address, {"--screen-in", "--video-in"}));
        hub->command("set_presenters", {{"presenters", json::array({{{"id", kPresenter},
                                                                      {"name", "Bob"},
                                                                      {"paused", false},
                                                                      {"streamAvailable", true}}})}});
        settings[kScreenIn] = {{settings::HubIp, address},
                               {settings::ScreenInService, "SCREENIN"},
                               {settings::ScreenInView, handle},
                               {settings::ScreenInSessionId, kPresenter}};
        settings[kVideoIn] = {{settings::HubIp, address}, {settings::SizeType, 2},
                              {settings::CodecType, 0},    {settings::BitrateType, 2500},
                              {settings::Framerate, 30},   {settings::VideoInView, handle}};
        hook.onReady = [this](std::uint32_t stream) { watchPictures(stream); };
        engine->setDelegate(&hook);
    }

    // The hub's picture for the streams asked for from now on: a still of this size, or the live
    // 640x360 picture (0x0). A still of 16000x16000 takes the hub seconds to encode.
    ::testing::AssertionResult hubSends(std::uint32_t stream, int width, int height)
    {
        const json size = width ? json{{"width", width}, {"height", height}} : json::object();
        const json reply = hub->command(stream == kScreenIn ? "screenin_still" : "videoin_still", size, 60000);
        if (reply.value("ok", false)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << reply.dump() << "\n" << hub->logTail();
    }

    // Asks for the stream: screen in plays on its own once ready, video in is asked again.
    void requestStream(std::uint32_t stream)
    {
        engine->setState(VideoSubsystemStatePlaying, stream, settings[stream]);
        if (stream == kVideoIn &&
            test::waitUntil([&] { return hook.contains(DelegateRecorder::changed(kVideoIn, 1)); }, 8000))
            engine->setState(VideoSubsystemStatePlaying, kVideoIn, std::nullopt);
    }

    // Playing: screen in once it has shown a second of pictures; video in when that second is
    // reported after the play step's own report.
    bool playing(std::uint32_t stream)
    {
        const size_t reports = stream == kVideoIn ? 2 : 1;
        return test::waitUntil([&] { return hook.count(DelegateRecorder::changed(stream, 3)) >= reports; }, 15000);
    }

    void stopStream(std::uint32_t stream)
    {
        engine->setState(VideoSubsystemStateStopped, stream, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->pipelineOf(stream).get() == nullptr &&
                                                 engine->getState(stream) == VideoSubsystemStateStopped; }, 10000));
    }

    // Probes of the test's own on the new pipeline: the caps that reach a video decoder of the
    // hub's text, and those that reach the engine's tail.
    void watchPictures(std::uint32_t stream)
    {
        ElementRef pipeline = engine->pipelineOf(stream);
        if (!pipeline) return;
        const std::string tail = stream == kScreenIn ? "screen_in_tail" : "video_in_video_tail";
        for (const ElementRef& element : allElements(pipeline.get())) {
            GstElementFactory* factory = gst_element_get_factory(element.get());
            const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
            const bool decoder = klass && std::string(klass).find("Decoder/Video") != std::string::npos;
            if (!decoder && tail != GST_OBJECT_NAME(element.get())) continue;
            gst_element_foreach_sink_pad(
                element.get(),
                [](GstElement*, GstPad* pad, gpointer data) -> gboolean {
                    // A reference of the probe's own: a pad may outlive the test's fixture.
                    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &HubPictures::recordPicture,
                                      new std::shared_ptr<PicturesSeen>(*static_cast<std::shared_ptr<PicturesSeen>*>(data)),
                                      [](gpointer copy) { delete static_cast<std::shared_ptr<PicturesSeen>*>(copy); });
                    return TRUE;
                },
                &seen);
        }
    }

    static GstPadProbeReturn recordPicture(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        int width = 0, height = 0;
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
        PicturesSeen& record = **static_cast<std::shared_ptr<PicturesSeen>*>(data);
        std::lock_guard lock(record.lock);
        if (width > 7680 || height > 7680 || static_cast<long long>(width) * height > 7680LL * 4320)
            record.beyond.push_back(std::string(GST_OBJECT_NAME(GST_OBJECT_PARENT(pad))) + ": " +
                                     std::to_string(width) + "x" + std::to_string(height));
        return GST_PAD_PROBE_OK;
    }

    std::string beyondSeen()
    {
        std::lock_guard lock(seen->lock);
        std::string out;
        for (const auto& b : seen->beyond) out += b + "; ";
        return out;
    }

    // The hub sends 16000x16000 in the stream, in its ordinary text and in one without a parser
    // before the decoder: no decoder or tail learns that size, the client's memory stays far below
    // one such picture (384 MB as I420; 1.9-2.2 GB were taken, and 1.0-1.5 GB at the peak without a
    // parser), and the stream fails, reported to the delegate, with a log line that names the size.
    // The hub's own picture then plays in the stream again.
    void failsBeyondTheLimits(std::uint32_t stream, const std::string& address)
    {
        ASSERT_NO_FATAL_FAILURE(startBothStreams(address));
        for (const bool parser : {true, false}) {
            SCOPED_TRACE(parser ? "a parser before the decoder" : "no parser before the decoder");
            hub->command(stream == kScreenIn ? "screenin_text" : "videoin_text", {{"parser", parser}});
            ASSERT_TRUE(hubSends(stream, 16000, 16000));
            hook.clear();
            const std::uint64_t shown = surface->frameCount();
            // The peak from here on.
            std::ofstream("/proc/self/clear_refs") << "5";
            const long before = memoryMb("VmRSS");
            test::StderrCapture log(home.path() + "/beyond.log");
            requestStream(stream);
            const bool failed = test::waitUntil([&] { return hook.contains(DelegateRecorder::failed(stream)); }, 20000);
            const bool stopped = test::waitUntil([&] { return engine->pipelineOf(stream).get() == nullptr; }, 10000);
            const long peak = memoryMb("VmHWM") - before, held = memoryMb("VmRSS") - before;
            const std::string logged = log.text();
            std::printf("[ memory ] %s at 16000x16000, %s: the test process grew by %ld MB at its peak, %ld MB held\n",
                        streamName(stream), parser ? "with a parser" : "without a parser", peak, held);

            EXPECT_TRUE(failed) << logged;
            EXPECT_TRUE(stopped);
            EXPECT_EQ(beyondSeen(), "") << "a decoder or the engine's tail got a picture beyond the limits";
            EXPECT_EQ(surface->frameCount(), shown);
            EXPECT_LT(peak, 192) << "MB";
            std::istringstream lines(logged);
            std::string line, named;
            while (std::getline(lines, line))
                if (line.find(std::string("[GathryHubController ") + streamName(stream) + "]") != std::string::npos &&
                    line.find("pictures of 16000x16000") != std::string::npos)
                    named = line;
            EXPECT_NE(named, "") << logged;
            if (!stopped) return;

            hook.clear();
            ASSERT_TRUE(hubSends(stream, 0, 0));
            requestStream(stream);
            ASSERT_TRUE(playing(stream)) << hub->logTail();
            ASSERT_TRUE(framesArrive());
            EXPECT_TRUE(showsQuadrants(640, 360));
            EXPECT_FALSE(hook.contains(DelegateRecorder::failed(stream)));
            stopStream(stream);
        }
    }

    ReadyHook hook;
    std::shared_ptr<PicturesSeen> seen = std::make_shared<PicturesSeen>();
    json settings[kVideoSubsystemCount];
};

TEST_P(HubPictures, ScreenInFailsOnPicturesBeyondTheLimits)
{
    failsBeyondTheLimits(kScreenIn, "127.0.2.220");
}

TEST_P(HubPictures, VideoInFailsOnPicturesBeyondTheLimits)
{
    failsBeyondTheLimits(kVideoIn, "127.0.2.221");
}

// Pictures up to the limits, either way up, play in both streams: the bound lets them through (no
// line of its in the log) and the view goes on showing the hub's picture at their size. A busy
// machine may take longer over an 8K picture than the fixture's 1 s watchdog waits (1.1-1.5 s were
// seen at a load of 26 on 8 cores): that is no refusal, and not what is asked here.
TEST_P(HubPictures, PicturesUpToTheLimitsPlay)
{
    ASSERT_NO_FATAL_FAILURE(startBothStreams("127.0.2.222"));
    struct Case {
        std::uint32_t stream;
        int width, height;
    };
    const Case cases[] = {{kScreenIn, 7680, 4320}, {kScreenIn, 1920, 1080}, {kScreenIn, 1080, 1920},
                          {kVideoIn, 7680, 4320},  {kVideoIn, 1920, 1080},  {kVideoIn, 1080, 1920}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(streamName(c.stream)) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        hook.clear();
        ASSERT_TRUE(hubSends(c.stream, c.width, c.height));
        test::StderrCapture log(home.path() + "/within.log");
        requestStream(c.stream);
        ASSERT_TRUE(playing(c.stream)) << log.text() << hub->logTail();
        // The frame's size, without converting a picture of up to 8K at each look.
        ASSERT_TRUE(test::waitUntil([&] { return surface->currentVideoFrame().size() == QSize(c.width, c.height); }, 8000));
        EXPECT_TRUE(showsQuadrants(c.width, c.height));
        EXPECT_TRUE(framesArrive(5));
        const std::string logged = log.text();
        EXPECT_EQ(logged.find("puts out pictures of"), std::string::npos) << logged;
        ASSERT_NO_FATAL_FAILURE(stopStream(c.stream));
    }
}

INSTANTIATE_TEST_SUITE_P(Clear, HubPictures, ::testing::Values(false), [](const auto&) { return "Clear"; });

// ---- playing detection ------------------------------------------------------------------------------

// Screen out's live size change while it waits for the hub's "pipeline_ready" sets its pipeline
// playing early: the playing detection must still be there for the play that follows.
class EarlyPlay : public IncomingHub {};

TEST_P(EarlyPlay, APipelinePlayingBeforeThePlayStepIsStillDetected)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.2.183", {"--media"}));
    timeouts().pipelineStart = 8.0;
    hub->command("set_pipeline", {{"ready", false}});
    json settings = {{settings::HubIp, "127.0.2.183"},
                     {settings::SizeType, 7},
                     {settings::CodecType, 0},
                     {settings::BitrateType, "1000"},
                     {settings::Framerate, 30},
                     {settings::ScreenOutService, "SCREEN"},
                     {settings::ScreenOutShowPointer, 0},
                     {settings::ScreenOutPointerType, 0},
                     {settings::ScreenOutForceHighFramerate, 0},
                     {settings::ScreenOutScreenId, 1}};
    const std::uint32_t screenOut = VideoSubsystemScreenOut;
    engine->setState(VideoSubsystemStatePlaying, screenOut, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(screenOut, 1)); }, 8000));
    engine->changeSetting(settings::SizeType, screenOut, 4);
    // More than a second of buffers while ready: not playing yet. The time is the point here.
    test::spin(2000);
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(screenOut, 3)));

    hub->command("wamp_publish", {{"topic", "zvrnet.broadcast.pipeline_ready"}, {"args", json::array({"SCREENIN"})}});
    EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(screenOut, 3)); }, 4000));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::failed(screenOut)));
}

INSTANTIATE_TEST_SUITE_P(Clear, EarlyPlay, ::testing::Values(false), [](const auto&) { return "Clear"; });

}  // namespace
}  // namespace tessura::media
