// Camera out end to end: the engine with the real hub session and a synthetic camera against the
// simulated hub, which hands out an H.264 or motion-JPEG text, receives on its own loopback address,
// deciphers and decodes, and reports the sizes, codecs and frame counters it saw.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "platform/capture/CameraCapture.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/media/CameraOutFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

namespace tessura::media {
namespace {

using json = nlohmann::json;
using test::CameraOutHub;
using test::DelegateRecorder;
using test::kCameraOut;


// Each size code with the size the hub decodes, and the codec it was asked for.
TEST_F(CameraOutHub, SizeCodesAndCodecsReachTheHubAtTheirSize)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.171"));
    struct Case {
        int sizeType;
        int codecType;
        json decoded;
        const char* codecWord;
        const char* receivedAs;
    };
    const Case cases[] = {
        {1, 0, {1920, 1080}, "H264", "H264"},
        {2, 0, {1280, 720}, "H264", "H264"},
        // The camera has nothing within 640x360: its 848x480 format is scaled down and boxed.
        {7, 2, {640, 360}, "MJPEG", "JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeType);
        delegate.clear();
        hub->command("wamp_received", {{"clear", true}});
        ASSERT_TRUE(start({{settings::SizeType, c.sizeType}, {settings::CodecType, c.codecType}})) << hub->logTail();
        // A loaded machine leaves the hub's receiver behind: pictures of the previous case may
        // still come out of it after this start. Once this case's size shows, count afresh.
        json s;
        EXPECT_TRUE(test::waitUntil([&] {
            s = stats();
            return !s["sizes"].empty() && s["sizes"].back() == c.decoded;
        }, 15000)) << s.dump();
        stats(true);
        ASSERT_TRUE(hubDecodes()) << stats().dump();
        s = stats();
        EXPECT_EQ(s["sizes"], json::array({c.decoded})) << s.dump();
        EXPECT_EQ(s["codecs"], json::array({c.receivedAs}));
        EXPECT_EQ(s["undecipherable"], 0);
        EXPECT_EQ(calls("zvrnet.message.stream_get_pipeline"),
                  json::array({json::array({"127.0.0.1", "MAC", "VIDEOOUT", c.codecWord})}));
        EXPECT_EQ(calls("zvrnet.message.stream_start"), json::array({json::array({"VIDEOIN"})}));
        if (c.codecType == 2) {
            // The hub's "gop-size=30" became four times the frame rate.
            ElementRef pipeline = engine->pipelineOf(kCameraOut);
            ASSERT_TRUE(pipeline);
            EXPECT_STREQ(GST_OBJECT_NAME(pipeline.get()), "camera_out_pipeline");
            ElementRef encoder = ElementRef::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "mjpeg_encoder"));
            ASSERT_TRUE(encoder);
            int gop = 0;
            g_object_get(encoder.get(), "gop-size", &gop, nullptr);
            EXPECT_EQ(gop, 120);
        }
        // A second start while running is refused; the stream goes on.
        engine->setState(VideoSubsystemStatePlaying, kCameraOut, std::nullopt);
        EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::refused(kCameraOut)); }));
        EXPECT_EQ(engine->getState(kCameraOut), VideoSubsystemStatePlaying);

        ASSERT_TRUE(stop());
        EXPECT_EQ(calls("zvrnet.message.stream_stop"), json::array({json::array({"VIDEOIN"})}));
    }
}

// 848-pixel YUYV rows are 1728 bytes long: sent unpacked, every row would slide 32 bytes further
// and the counter in the top-left blocks would read as noise.
TEST_F(CameraOutHub, PaddedCameraRowsArriveStraight)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.172"));
    ASSERT_TRUE(start({{settings::SizeType, 5}})) << hub->logTail();
    ASSERT_TRUE(hubDecodes(5));
    EXPECT_EQ(stats()["sizes"].back(), json::array({848, 480}));
    hub->command("camera_counter", {{"x", 0}, {"y", 0}});
    ASSERT_TRUE(test::waitUntil([&] { return hub->command("camera_counters")["counters"].size() >= 20; }, 10000));
    json counters = hub->command("camera_counters")["counters"];
    int increasing = 0;
    for (size_t i = 1; i < counters.size(); ++i) increasing += counters[i][0].get<int>() > counters[i - 1][0].get<int>();
    // Counters of consecutive frames grow (a few may repeat where a frame was dropped).
    EXPECT_GE(increasing, static_cast<int>(counters.size()) - 3) << counters.dump();
    // The background below the counter row and above the bar's reach, across the whole width.
    json points = json::array();
    for (int y : {300, 470})
        for (int x : {10, 420, 840}) points.push_back(json::array({x, y}));
    json pixels = hub->command("camera_pixels", {{"points", points}})["pixels"];
    for (const auto& p : pixels) {
        EXPECT_NEAR(p[0].get<int>(), 64, 24) << pixels.dump();
        EXPECT_NEAR(p[2].get<int>(), 160, 24) << pixels.dump();
    }
}

TEST_F(CameraOutHub, KeyedStreamLeavesEnciphered)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.173"));
    const std::string key = "0123456789abcdef";
    hub->command("set_hub_status",
                 {{"status", {{"cryptoKey", key}, {"cryptoNonce", "fedcba9876543210"}}}, {"broadcast", true}});
    ASSERT_TRUE(heardTheHub()) << "the engine has the pair before the stream starts";
    ASSERT_TRUE(start());
    ASSERT_TRUE(hubDecodes()) << stats().dump();
    json s = stats();
    EXPECT_EQ(s["sizes"].back(), json::array({1280, 720}));
    EXPECT_GT(s["deciphered"].value(key, 0), 30) << s.dump();
    EXPECT_EQ(s["deciphered"].value("clear", 0), 0) << s.dump();
    EXPECT_EQ(s["undecipherable"], 0) << s.dump();
}

// A keyed camera out meets a refresh answered with an empty status, then a status whose pair comes
// as bytes: no packet reaches the hub in clear. The empty status leaves the pair as it was; the
// bytes make it unknown, so the payload is held back until the hub names a pair again.
TEST_F(CameraOutHub, AStatusWithoutAUsablePairNeverSendsInClear)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.178"));
    const std::string key = "0123456789abcdef", nonce = "fedcba9876543210";
    hub->command("set_hub_status", {{"status", {{"cryptoKey", key}, {"cryptoNonce", nonce}}}});
    ASSERT_TRUE(statusTakenIn());
    ASSERT_TRUE(start()) << hub->logTail();
    ASSERT_TRUE(packetsUnder(key, 30)) << stats().dump();

    hub->command("wamp_fault", {{"procedure", "zvrnet.message.get_status"},
                                {"result", json::array({json::object()})},
                                {"times", 1}});
    auto refreshed = std::make_shared<std::atomic<bool>>(false);
    // The refresh waits for its reply, which only a thread other than the main one may do.
    dispatch::globalQueue().async([engine = engine, refreshed] {
        engine->updatePresenterFlags();
        *refreshed = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return refreshed->load(); }));
    stats(true);
    json s;
    ASSERT_TRUE(test::waitUntil([&] { return (s = stats()).value("packets", 0) >= 60; }, 10000)) << s.dump();
    EXPECT_EQ(s["deciphered"].value("clear", 0), 0) << s.dump();
    EXPECT_EQ(s["deciphered"].value(key, 0), s["packets"].get<int>()) << s.dump();

    std::shared_ptr<std::atomic<int>> payloads = countPayloads();
    hub->command("set_hub_status", {{"status", {{"cryptoKey", {{"$text", key}}}, {"cryptoNonce", {{"$text", nonce}}}}}});
    ASSERT_TRUE(statusTakenIn());
    stats(true);
    const int before = payloads->load();
    // The camera goes on: frame after frame reaches the payloader under the bytes pair.
    ASSERT_TRUE(test::waitUntil([&] { return payloads->load() >= before + 30; }));
    // Named as text again, the pair lets packets go; they come after any sent under the bytes.
    const std::string key2(32, 'K');
    hub->command("set_hub_status", {{"status", {{"cryptoKey", key2}, {"cryptoNonce", ""}}}});
    ASSERT_TRUE(packetsUnder(key2, 10)) << stats().dump();
    s = stats();
    EXPECT_EQ(s["deciphered"].value("clear", 0), 0) << s.dump();
}

// A key of a length the cipher cannot take: camera out plays and its frames reach the payloader,
// but nothing reaches the hub, in clear or otherwise. The log says why once for each such key the
// hub names, by its length and never the key; a usable key then lets the same stream through.
TEST_F(CameraOutHub, AKeyTheCipherCannotTakeIsToldOnceByItsLength)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.184"));
    test::StderrCapture log(home.path() + "/keys.log");
    const std::string nonce = "fedcba9876543210", unusable = "0123456789abcdefghij", longer(33, 'L');
    hub->command("set_hub_status", {{"status", {{"cryptoKey", unusable}, {"cryptoNonce", nonce}}}});
    ASSERT_TRUE(statusTakenIn());
    ASSERT_TRUE(start()) << hub->logTail();
    std::shared_ptr<std::atomic<int>> payloads = countPayloads();
    // The same status again, as the hub sends it with every change of anything else.
    for (int i = 0; i < 3; ++i) hub->command("push_status", json::object());
    ASSERT_TRUE(statusTakenIn());
    ASSERT_TRUE(test::waitUntil([&] { return payloads->load() >= 30; })) << "camera out's frames flow";
    json s = stats();
    EXPECT_EQ(s.value("packets", 0), 0) << s.dump();
    hub->command("set_hub_status", {{"status", {{"cryptoKey", longer}}}});
    ASSERT_TRUE(statusTakenIn());
    const std::string usable = "0123456789abcdef";
    hub->command("set_hub_status", {{"status", {{"cryptoKey", usable}}}});
    ASSERT_TRUE(packetsUnder(usable, 10)) << stats().dump();
    EXPECT_EQ(stats()["deciphered"].value("clear", 0), 0);

    const std::string text = log.text();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string line = "[GathryHubController applyStreamKeys] The stream key has ";
    EXPECT_EQ(count(line), 2u) << text;
    EXPECT_EQ(count(line + "20 characters, the cipher takes 16, 24 or 32: tagged payload is held back\n"), 1u) << text;
    EXPECT_EQ(count(line + "33 characters"), 1u) << text;
    for (const std::string& secret : {unusable, longer, usable, nonce}) EXPECT_EQ(count(secret), 0u) << secret;
}

// A start without a camera to send, or without a format for any wanted rate, fails before the hub is
// asked for anything, and lets the camera go.
TEST_F(CameraOutHub, NoCameraOrNoFormatFailsTheStart)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.177"));
    const char* const lists[] = {"own|Tessura|2vuy:1280x720@30;own2|Tessura Camera|2vuy:640x480@30",
                                 "big|Wide Camera|2vuy:2560x1440@30,2vuy:3840x2160@30"};
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        test::ScopedEnv only{"TESSURA_SYNTHETIC_CAMERAS", list};
        delegate.clear();
        engine->setState(VideoSubsystemStatePlaying, kCameraOut, settings);
        ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kCameraOut, 0)); }));
        EXPECT_EQ(delegate.entries(), (std::vector<DelegateRecorder::Entry>{DelegateRecorder::refused(kCameraOut),
                                                                          DelegateRecorder::changed(kCameraOut, 0)}));
        EXPECT_EQ(engine->getTransitionStateForVideoSubsystem(kCameraOut), 0u);
    }
    EXPECT_EQ(calls("zvrnet.message.stream_get_pipeline"), json::array());
    // The failed starts left the desk camera free.
    delegate.clear();
    ASSERT_TRUE(start());
}

// The camera is held only while camera out streams: not while it waits for the hub, and not after
// a start that failed, whatever failed; other users (the settings preview, other programs) get it
// meanwhile.
TEST_F(CameraOutHub, TheCameraIsHeldOnlyWhileCameraOutStreams)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.179"));
    timeouts().pipelineStart = 3.0;
    auto held = [] { return capture::synthetic::cameraStreams("desk"); };

    struct Case {
        const char* name;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"the hub answers the text with an error",
         [&] { hub->command("wamp_fault", {{"procedure", "zvrnet.message.stream_get_pipeline"}, {"error", "wamp.error.runtime_error"}}); }},
        {"the text does not build",
         [&] { hub->command("wamp_fault", {{"procedure", "zvrnet.message.stream_get_pipeline"}, {"result", json::array({"nosuchelement ! fakesink"})}}); }},
        {"the hub refuses the start",
         [&] { hub->command("wamp_fault", {{"procedure", "zvrnet.message.stream_start"}, {"error", "wamp.error.runtime_error"}}); }},
        {"the start timer runs out", [&] { hub->command("set_pipeline", {{"ready", false}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.clear();
        c.fault();
        engine->setState(VideoSubsystemStatePlaying, kCameraOut, settings);
        ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kCameraOut, 0)); }, 10000));
        ASSERT_TRUE(test::waitUntil([&] { return engine->getTransitionStateForVideoSubsystem(kCameraOut) == 0; }));
        EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kCameraOut, 3)));
        EXPECT_FALSE(held());
        hub->command("wamp_clear_faults");
        hub->command("set_pipeline", {{"ready", true}});
    }

    // Ready and waiting for the hub's "pipeline_ready": still free. Playing: held. Stopped: free.
    delegate.clear();
    hub->command("set_pipeline", {{"ready_delay", 1.0}});
    engine->setState(VideoSubsystemStatePlaying, kCameraOut, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kCameraOut, 1)); }));
    EXPECT_FALSE(held());
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kCameraOut, 3)); }, 10000));
    EXPECT_TRUE(held());
    ASSERT_TRUE(stop());
    EXPECT_FALSE(held());
}

// A pipeline reply that comes after the stop builds nothing: no "stream_start", no ready state, and
// "pipeline_ready" finds nothing to play.
TEST_F(CameraOutHub, APipelineReplyAfterTheStopIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.174"));
    hub->command("wamp_fault", {{"procedure", "zvrnet.message.stream_get_pipeline"}, {"delay", 1.0}});
    engine->setState(VideoSubsystemStatePlaying, kCameraOut, settings);
    ASSERT_TRUE(test::waitUntil([&] { return calls("zvrnet.message.stream_get_pipeline").size() == 1; }));
    ASSERT_TRUE(stop());
    // The reply comes a second after the call, and is dropped: twice that passes, in which a reply
    // taken up would show. The time is the point here; a dropped reply builds nothing however long.
    test::spin(2000);
    EXPECT_EQ(calls("zvrnet.message.stream_start"), json::array());
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kCameraOut, 1)));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::refused(kCameraOut)));
    EXPECT_FALSE(engine->pipelineOf(kCameraOut));
    EXPECT_EQ(engine->getState(kCameraOut), VideoSubsystemStateStopped);
    EXPECT_EQ(engine->getTransitionStateForVideoSubsystem(kCameraOut), 0u);

    // The camera was let go: the next start gets it and plays.
    hub->command("wamp_clear_faults");
    delegate.clear();
    ASSERT_TRUE(start());
}

// A hub that never answers "stream_stop" does not leave camera out stopping for ever.
TEST_F(CameraOutHub, ALostStopReplyStillTearsDown)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.175"));
    timeouts().hubReply = 1.0;
    ASSERT_TRUE(start());
    hub->command("wamp_fault", {{"procedure", "zvrnet.message.stream_stop"}, {"no_reply", true}});
    ASSERT_TRUE(stop());
    EXPECT_FALSE(engine->pipelineOf(kCameraOut));
    EXPECT_EQ(engine->getTransitionStateForVideoSubsystem(kCameraOut), 0u);
    delegate.clear();
    hub->command("wamp_clear_faults");
    ASSERT_TRUE(start());
    EXPECT_FALSE(delegate.contains(DelegateRecorder::refused(kCameraOut)));
}

// Frames keep coming at 120 a second while stops let go of the source: every push holds its own
// reference, so no push reaches a released source (run under ThreadSanitizer too).
TEST_F(CameraOutHub, StopsWhileFramesArrive)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.176"));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        delegate.clear();
        ASSERT_TRUE(start({{settings::CameraOutUuid, "fast"}, {settings::Framerate, 120}, {settings::SizeType, 10}}));
        ASSERT_TRUE(stop());
    }
    EXPECT_FALSE(delegate.contains(DelegateRecorder::failed(kCameraOut)));
}

// x264 reads a key with a leading "no" as the key with its value turned round: "nodump-yuv=0" is
// "dump-yuv=true", which wrote every picture into a file named "true" in the working folder. The
// text is refused before anything runs, and no such file appears.
TEST_F(CameraOutHub, X264KeysTurnedRoundByNoAreReadAsX264ReadsThem)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.180"));
    namespace fs = std::filesystem;
    const fs::path working = fs::path(home.path()) / "working";
    fs::create_directories(working);
    const fs::path before = fs::current_path();
    fs::current_path(working);
    const int port = hub->readyInfo()["camera"]["port"].get<int>();
    for (const char* options : {"nodump-yuv=0", "no-dump_yuv=0"}) {
        SCOPED_TRACE(options);
        delegate.clear();
        hub->command("set_pipeline",
                     {{"stream", "VIDEOOUT"},
                      {"text", std::string("video/x-raw,format=I420 ! x264enc bitrate=[BITRATE] tune=zerolatency "
                                           "speed-preset=ultrafast option-string=") +
                                   options + " ! rtph264pay pt=96 mtu=1200 ! udpsink host=[HUBIP] port=" +
                                   std::to_string(port) + " sync=false async=false"}});
        engine->setState(VideoSubsystemStatePlaying, kCameraOut, settings);
        EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kCameraOut, 0)); }, 15000));
        EXPECT_TRUE(delegate.contains(DelegateRecorder::refused(kCameraOut)));
        EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kCameraOut, 3)));
        EXPECT_FALSE(fs::exists(working / "true"));
        EXPECT_TRUE(fs::is_empty(working));
        if (HasFailure()) break;
    }
    fs::current_path(before);
    EXPECT_EQ(stats()["frames"], 0);
}

// The usual unlimited queue and the engine's own leaky one, in front of the hub's encoder: the
// camera's pictures reach the hub through either.
TEST_F(CameraOutHub, TheUsualQueueFormsReachTheHub)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.186"));
    const int port = hub->readyInfo()["camera"]["port"].get<int>();
    for (const char* queue : test::kUsualQueueForms) {
        SCOPED_TRACE(queue);
        hub->command("set_pipeline",
                     {{"stream", "VIDEOOUT"},
                      {"text", std::string(queue) + " ! video/x-raw,format=I420 ! x264enc bitrate=[BITRATE] "
                                                    "tune=zerolatency speed-preset=ultrafast key-int-max=30 ! rtph264pay "
                                                    "config-interval=-1 pt=96 mtu=1200 ! udpsink host=[HUBIP] port=" +
                                   std::to_string(port) + " sync=false async=false"}});
        delegate.clear();
        ASSERT_TRUE(start()) << hub->logTail();
        EXPECT_TRUE(hubDecodes(10)) << stats().dump();
        ASSERT_TRUE(stop());
    }
}

// Every name camera out uses, hidden in a bin of the hub's text: the names are the hub's own, the
// text plays, and the hub decodes the camera's pictures.
TEST_F(CameraOutHub, ANameOfTheEnginesInAHubBinTakesNoneOfItsPlaces)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.185"));
    const int port = hub->readyInfo()["camera"]["port"].get<int>();
    const std::string text = "video/x-raw,format=I420 ! x264enc bitrate=[BITRATE] tune=zerolatency "
                             "speed-preset=ultrafast key-int-max=30 ! rtph264pay config-interval=-1 pt=96 mtu=1200 ! "
                             "udpsink host=[HUBIP] port=" + std::to_string(port) + " sync=false async=false";
    for (const char* name : {"videosrc", "camera_out_watchdog", "camera_out_head", "camera_out_joint", "video_in_watchdog"}) {
        SCOPED_TRACE(name);
        hub->command("set_pipeline", {{"stream", "VIDEOOUT"},
                                      {"text", text + " bin.( identity name=" + name + " ! fakesink async=false )"}});
        stats(true);
        delegate.clear();
        test::StderrCapture log(home.path() + "/case.log");
        const std::optional<bool> refused = refusedOrReached(kCameraOut, settings);
        ASSERT_TRUE(refused.has_value());
        const std::string logged = log.text();
        ASSERT_FALSE(*refused) << logged;
        EXPECT_TRUE(hubDecodes(10)) << stats().dump();
        ASSERT_TRUE(stop());
        ASSERT_TRUE(test::waitUntil([&] { return engine->getState(kCameraOut) == VideoSubsystemStateStopped &&
                                                 engine->getTransitionStateForVideoSubsystem(kCameraOut) == 0; },
                                    15000));
    }
    hub->command("set_pipeline", {{"stream", "VIDEOOUT"}, {"text", text}});
    delegate.clear();
    ASSERT_TRUE(start()) << hub->logTail();
    EXPECT_TRUE(hubDecodes(10)) << stats().dump();
}

}  // namespace
}  // namespace tessura::media
