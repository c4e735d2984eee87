// Screen out end to end: the engine with the real hub session against the simulated hub, which
// hands out an H.264-over-RTP text, receives on its own loopback address, deciphers and decodes,
// and reports what it saw.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "platform/capture/SyntheticScreen.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/media/HubEngineFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessura::media {
namespace {

using json = nlohmann::json;
using test::DelegateRecorder;

constexpr std::uint32_t kScreenOut = VideoSubsystemScreenOut;

// The synthetic display is 1920x1080: sent at 1920x1088 with a 4-pixel border above and below.
constexpr int kTop = 4;
const json kBackground = json::array({64, 96, 160});

class ScreenOutHub : public test::HubEngineFixture {
protected:
    // Each test passes its own hub address, so tests run side by side.
    // statusBeforeEngine: hub status the hub holds, unannounced, before the engine joins.
    void startHub(const std::string& address, const json& statusBeforeEngine = nullptr)
    {
        timeouts().pausePicture = 0.5;
        timeouts().watchdogMs = 1000;
        timeouts().pipelineStart = 10.0;
        ASSERT_NO_FATAL_FAILURE(startSimulatedHub(address, {"--router", "--media", "--heart-beat", "0"}));
        // Joined as the hub's first user, so the hub counts our streams; the engine's
        // subscriptions are in place before a test changes the hub's status.
        ASSERT_NO_FATAL_FAILURE(joinWithEngine(address, kStreamTopics, [&] {
            if (!statusBeforeEngine.is_null())
                hub->command("set_hub_status", {{"status", statusBeforeEngine}, {"broadcast", false}});
        }));
        settings = {{settings::HubIp, address},
                    {settings::SizeType, 1},
                    {settings::CodecType, 0},
                    {settings::BitrateType, "2500"},
                    {settings::Framerate, 30},
                    {settings::ScreenOutService, "SCREEN"},
                    {settings::ScreenOutShowPointer, 0},
                    {settings::ScreenOutPointerType, 0},
                    {settings::ScreenOutForceHighFramerate, 0},
                    {settings::ScreenOutScreenId, 1},
                    {settings::ScreenOutName, "Ann Presenter"}};
    }

    void TearDown() override
    {
        if (engine) {
            engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
            test::waitUntil([&] { return engine->getState(kScreenOut) == VideoSubsystemStateStopped; }, 10000);
        }
        HubEngineFixture::TearDown();
    }

    bool present()
    {
        engine->setState(VideoSubsystemStatePlaying, kScreenOut, settings);
        return test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenOut, 3)); }, 15000);
    }
    json stats(bool clear = false)
    {
        json reply = hub->command("media_stats", {{"clear", clear}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply;
    }
    // Waits until the hub has decoded more frames than now (and `more` beyond).
    bool hubDecodes(int more = 15)
    {
        int start = stats().value("frames", 0);
        return test::waitUntil([&] { return stats().value("frames", 0) >= start + more; }, 10000);
    }
    json pixel(int x, int y)
    {
        json reply = hub->command("media_pixels", {{"points", json::array({json::array({x, y})})}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply.value("pixels", json::array({json::array({0, 0, 0})}))[0];
    }
    static bool near(const json& rgb, const json& expected, int tolerance)
    {
        for (int i = 0; i < 3; ++i)
            if (std::abs(rgb[i].get<int>() - expected[i].get<int>()) > tolerance) return false;
        return true;
    }
    json calls(const std::string& procedure)
    {
        json reply = hub->command("wamp_received", {{"procedure", procedure}});
        json args = json::array();
        for (const auto& m : reply.value("messages", json::array())) args.push_back(m["args"]);
        return args;
    }

    test::TempHome home;
    test::ScopedEnv displays{"TESSURA_SYNTHETIC_DISPLAYS", "1:1920x1080"};
    json settings;
};

TEST_F(ScreenOutHub, PresentingPausingResumingAndStopping)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.0.162"));
    ASSERT_TRUE(present()) << hub->logTail();
    ASSERT_TRUE(hubDecodes());
    json s = stats();
    EXPECT_EQ(s["sizes"].back(), json::array({1920, 1088}));
    EXPECT_EQ(s["undecipherable"], 0);

    // The picture as the hub decodes it: the border above, the synthetic background, and the name
    // label's bar on the bottom edge of the captured picture (its left part, away from the text).
    EXPECT_TRUE(near(pixel(960, 1), json::array({0, 0, 0}), 24));
    EXPECT_TRUE(near(pixel(400, 800), kBackground, 24)) << pixel(400, 800);
    json bar = pixel(660, 1075);
    EXPECT_FALSE(near(bar, kBackground, 40)) << bar;
    EXPECT_LT(bar[2].get<int>(), 90) << bar;
    // The name itself: white strokes on the bar, in the middle of the picture.
    json row = json::array();
    for (int x = 700; x < 1220; x += 2) row.push_back(json::array({x, 1062}));
    json across = hub->command("media_pixels", {{"points", row}}).value("pixels", json::array());
    int white = 0;
    for (const auto& p : across) white += p[0].get<int>() > 180 && p[1].get<int>() > 180 && p[2].get<int>() > 180;
    EXPECT_GT(white, 5) << across.dump();

    // Pause: the pause picture goes out first, then the hub hears of the pause.
    engine->setState(VideoSubsystemStatePaused, kScreenOut, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return pixel(930, 584)[2].get<int>() < 110; }, 5000)) << pixel(930, 584);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenOut, 2)); }));
    EXPECT_TRUE(test::waitUntil([&] { return calls("zvrnet.message.presenter_pause") == json::array({json::array({true})}); }));

    delegate.clear();
    engine->setState(VideoSubsystemStatePlaying, kScreenOut, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenOut, 3)); }));
    EXPECT_TRUE(test::waitUntil([&] {
        return calls("zvrnet.message.presenter_pause") == json::array({json::array({true}), json::array({false})});
    }));
    ASSERT_TRUE(test::waitUntil([&] { return near(pixel(930, 584), kBackground, 24); }, 5000)) << pixel(930, 584);

    engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenOut, 0)); }));
    EXPECT_EQ(calls("zvrnet.message.stream_start"), json::array({json::array({"SCREENIN"})}));
    EXPECT_EQ(calls("zvrnet.message.stream_stop"), json::array({json::array({"SCREENIN"})}));
    // Our address as the route towards the hub has it: on loopback, 127.0.0.1.
    EXPECT_EQ(calls("zvrnet.message.stream_get_pipeline"),
              json::array({json::array({"127.0.0.1", "MAC", "SCREENOUT", "H264"})}));
}

TEST_F(ScreenOutHub, EncryptionOnChangedAndOffMidStream)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.0.163"));
    const std::string first = "0123456789abcdef", second(32, 'Z');
    hub->command("media_set_keys", {{"key", first}, {"nonce", "fedcba9876543210"}});
    // The status goes out on the session before the reply to the pipeline request: the engine has
    // the pair when it builds the pipeline.
    ASSERT_TRUE(present());
    ASSERT_TRUE(hubDecodes()) << stats().dump();
    json s = stats(true);
    EXPECT_GT(s["deciphered"].value(first, 0), 50) << s.dump();
    EXPECT_EQ(s["deciphered"].value("clear", 0), 0) << s.dump();

    hub->command("media_set_keys", {{"key", second}, {"nonce", ""}});
    ASSERT_TRUE(test::waitUntil([&] { return stats()["deciphered"].value(second, 0) > 50; }));
    ASSERT_TRUE(hubDecodes()) << stats().dump() << hub->logTail();

    hub->command("media_set_keys", {{"key", ""}, {"nonce", ""}});
    ASSERT_TRUE(test::waitUntil([&] { return stats()["deciphered"].value("clear", 0) > 50; }));
    ASSERT_TRUE(hubDecodes());
    s = stats();
    // Every packet deciphered with one of the hub's pairs, through both changes.
    EXPECT_EQ(s["undecipherable"], 0) << s.dump();
}

// The pair the hub held before we joined, never broadcast since: the engine asks for the status
// itself, so the share leaves ciphered from its first packet.
TEST_F(ScreenOutHub, APairHeldBeforeJoiningCiphersFromTheFirstPacket)
{
    const std::string key = "0123456789abcdef";
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.4.1", {{"cryptoKey", key}, {"cryptoNonce", "fedcba9876543210"}}));
    ASSERT_TRUE(present());
    ASSERT_TRUE(hubDecodes()) << stats().dump();
    const json s = stats();
    EXPECT_GT(s["deciphered"].value(key, 0), 50) << s.dump();
    EXPECT_EQ(s["deciphered"].value("clear", 0), 0) << s.dump();
    EXPECT_EQ(s["undecipherable"], 0) << s.dump();
}

// A share that began in clear follows a pair the hub announces later.
TEST_F(ScreenOutHub, AShareBegunInClearIsCipheredOnceThePairComes)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.4.2"));
    ASSERT_TRUE(present());
    ASSERT_TRUE(test::waitUntil([&] { return stats()["deciphered"].value("clear", 0) > 20; })) << stats().dump();
    const std::string key(32, 'Q');
    hub->command("media_set_keys", {{"key", key}, {"nonce", ""}});
    ASSERT_TRUE(test::waitUntil([&] { return stats()["deciphered"].value(key, 0) > 50; })) << stats().dump();
    ASSERT_TRUE(hubDecodes()) << stats().dump() << hub->logTail();
}

TEST_F(ScreenOutHub, AStalledSenderTripsTheWatchdog)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.0.164"));
    ASSERT_TRUE(present());
    ASSERT_TRUE(hubDecodes(5));
    capture::synthetic::holdFrames(true);
    bool failed = test::waitUntil([&] { return delegate.contains(DelegateRecorder::failed(kScreenOut)); }, 5000);
    capture::synthetic::holdFrames(false);
    EXPECT_TRUE(failed);
    EXPECT_EQ(engine->getState(kScreenOut), VideoSubsystemStatePlaying);
}

TEST_F(ScreenOutHub, AHubThatNeverPlaysTripsTheStartTimer)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.0.165"));
    timeouts().pipelineStart = 1.5;
    hub->command("set_pipeline", {{"ready", false}});
    engine->setState(VideoSubsystemStatePlaying, kScreenOut, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::failed(kScreenOut)); }, 6000));
    EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenOut, 0)); }));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenOut, 3)));
    EXPECT_EQ(calls("zvrnet.message.stream_stop"), json::array({json::array({"SCREENIN"})}));
}

// ---- hub texts ---------------------------------------------------------------------------------------

// The hub's screen-out text with the encoder and payloader given, after the head's "videoconvert".
std::string screenOutText(const std::string& carrier, int port)
{
    return "videoconvert ! video/x-raw,format=I420 ! "
           "x264enc bitrate=[BITRATE] tune=zerolatency speed-preset=ultrafast key-int-max=30 ! " +
           carrier + " ! udpsink host=[HUBIP] port=" + std::to_string(port) + " sync=false async=false";
}

// Hubs name their MPEG-TS muxer "mmux" (the engine leaves its warnings unlogged): such a text
// builds, plays, and the hub decodes the picture it carries.
TEST_F(ScreenOutHub, APictureInMpegTsThroughTheMuxerNamedMmuxReachesTheHub)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.4.3"));
    const int port = hub->readyInfo()["media"]["port"].get<int>();
    hub->command("set_pipeline",
                 {{"stream", "SCREENOUT"},
                  {"text", screenOutText("h264parse ! mpegtsmux name=mmux alignment=7 ! "
                                         "rtpmp2tpay pt=33 name=pay_ENCRYPTION:SRC",
                                         port)}});
    ASSERT_TRUE(present()) << hub->logTail();
    ASSERT_TRUE(hubDecodes()) << stats().dump() << hub->logTail();
    EXPECT_EQ(stats()["sizes"].back(), json::array({1920, 1088}));
    EXPECT_TRUE(near(pixel(400, 800), kBackground, 24)) << pixel(400, 800);
}

// The usual unlimited queue and the engine's own leaky one, in front of the hub's encoder: the
// screen reaches the hub through either.
TEST_F(ScreenOutHub, TheUsualQueueFormsReachTheHub)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.4.8"));
    const int port = hub->readyInfo()["media"]["port"].get<int>();
    for (const char* queue : test::kUsualQueueForms) {
        SCOPED_TRACE(queue);
        hub->command("set_pipeline", {{"stream", "SCREENOUT"},
                                      {"text", std::string(queue) + " ! " +
                                                   screenOutText("rtph264pay config-interval=-1 pt=96 mtu=1200", port)}});
        delegate.clear();
        ASSERT_TRUE(present()) << hub->logTail();
        EXPECT_TRUE(hubDecodes(10)) << stats().dump();
        engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->getState(kScreenOut) == VideoSubsystemStateStopped; }, 10000));
    }
}

// Every name screen out uses, hidden in a bin of the hub's text, where a search through the bins
// once found the hub's element in place of the engine's: the names are the hub's own, the text
// plays, and the room sees the pause picture after Pause. The form measured in the field leads the
// table: the hub's own source "screensrc" in a bin took the captured screen, without crop, border,
// label, overlays or pause picture; now it is the hub's source, which the engine feeds nothing, and
// the screen goes where the hub's text has the engine's head, here a sink of its own.
TEST_F(ScreenOutHub, ANameOfTheEnginesInAHubBinTakesNoneOfItsPlaces)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.4.5"));
    const int port = hub->readyInfo()["media"]["port"].get<int>();
    const std::string carrier = "rtph264pay config-interval=-1 pt=96 mtu=1200";
    struct Case {
        std::string label;
        std::string text;
        bool reachesTheHub;
    };
    std::vector<Case> cases = {
        {"screensrc, fed the screen", "fakesink sync=false bin.( appsrc name=screensrc ! " + screenOutText(carrier, port) + " )",
         false},
    };
    for (const char* name : {"screensrc", "videocrop", "videobox", "osd_name", "osd_pause", "osd_arrow",
                             "osd_small_arrow", "osd_name_background", "osd_logo", "screen_out_watchdog",
                             "pretcpsinkqueue", "screen_out_head", "screen_out_joint", "screen_out_silence",
                             "screen_out_silence_volume", "codec", "AUDIOSINKELEM", "audio_out_watchdog"})
        cases.push_back({name, screenOutText(carrier, port) + " bin.( identity name=" + name + " ! fakesink async=false )",
                         true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        hub->command("set_pipeline", {{"stream", "SCREENOUT"}, {"text", c.text}});
        stats(true);
        delegate.clear();
        test::StderrCapture log(home.path() + "/case.log");
        const std::optional<bool> refused = refusedOrReached(kScreenOut, settings);
        ASSERT_TRUE(refused.has_value());
        const std::string logged = log.text();
        ASSERT_FALSE(*refused) << logged;
        if (c.reachesTheHub) {
            EXPECT_TRUE(hubDecodes(5)) << stats().dump();
            engine->setState(VideoSubsystemStatePaused, kScreenOut, std::nullopt);
            EXPECT_TRUE(test::waitUntil([&] { return pixel(930, 584)[2].get<int>() < 110; }, 5000))
                << "no pause picture: " << pixel(930, 584);
        } else {
            // Playing: a second of the screen's pictures has passed the engine's head.
            EXPECT_EQ(stats()["frames"], 0);
        }
        engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->getState(kScreenOut) == VideoSubsystemStateStopped; }, 10000));
    }

    // The hub's own text still plays, with the pause picture.
    hub->command("set_pipeline", {{"stream", "SCREENOUT"}, {"text", screenOutText(carrier, port)}});
    delegate.clear();
    ASSERT_TRUE(present()) << hub->logTail();
    ASSERT_TRUE(hubDecodes(5));
    engine->setState(VideoSubsystemStatePaused, kScreenOut, std::nullopt);
    EXPECT_TRUE(test::waitUntil([&] { return pixel(930, 584)[2].get<int>() < 110; }, 5000)) << pixel(930, 584);
}

// A picture overlay in the hub's text, named as one of the engine's own inside a bin of its own
// (names are unique only within one bin): the text is refused, the picture file is never opened,
// and the hub never sees the local picture.
TEST_F(ScreenOutHub, APictureOverlayInTheHubsTextIsRefusedWithoutOpeningItsFile)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.4.4"));
    const std::string picture = home.path() + "/local.png";
    QImage local(320, 240, QImage::Format_RGB32);
    local.fill(QColor(255, 0, 0));
    ASSERT_TRUE(local.save(QString::fromStdString(picture)));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, picture.c_str(), IN_OPEN | IN_ACCESS), 0);

    const int port = hub->readyInfo()["media"]["port"].get<int>();
    hub->command("set_pipeline", {{"stream", "SCREENOUT"},
                                  {"text", "bin.( gdkpixbufoverlay name=osd_logo location=" + picture +
                                               " offset-x=0 offset-y=0 alpha=1 ) ! " +
                                               screenOutText("rtph264pay config-interval=-1 pt=96 mtu=1200", port)}});
    engine->setState(VideoSubsystemStatePlaying, kScreenOut, settings);
    EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenOut, 0)); }, 15000));
    EXPECT_TRUE(delegate.contains(DelegateRecorder::refused(kScreenOut)));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenOut, 3)));
    const int frames = stats()["frames"].get<int>();
    // Where the local picture would be: the top left corner of the captured picture.
    EXPECT_EQ(frames, 0) << "the hub decoded the shared screen; at the local picture: " << (frames ? pixel(100, 100) : json());
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the local picture was opened";
    close(watch);
}

// A UDP socket of the test's own on a loopback address: a local service, or a sender.
class UdpSocket {
public:
    explicit UdpSocket(const char* address)
    {
        _fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        inet_pton(AF_INET, address, &bound.sin_addr);
        socklen_t length = sizeof bound;
        if (_fd >= 0 && bind(_fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0 &&
            getsockname(_fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
            _port = ntohs(bound.sin_port);
    }
    ~UdpSocket()
    {
        if (_fd >= 0) close(_fd);
    }
    int port() const { return _port; }
    void sendTo(const char* address, int port, const std::string& payload) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address, &to.sin_addr);
        sendto(_fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Datagrams waiting, read without waiting.
    int received() const
    {
        char buffer[2048];
        int count = 0;
        while (recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
        return count;
    }

private:
    int _fd = -1;
    int _port = 0;
};

// Beside its own chain, a hub's text names where more of its datagrams go. Media goes to the hub:
// a text that sends anywhere else, or joins a multicast group, is refused with the reason in the
// log, and a service of this machine on another loopback address hears nothing of the datagrams
// the "hub" sends to the client meanwhile. The hub's own text plays afterwards.
TEST_F(ScreenOutHub, TextsThatSendAnywhereButToTheHubAreRefused)
{
    const std::string address = "127.0.4.7";
    ASSERT_NO_FATAL_FAILURE(startHub(address));
    const int port = hub->readyInfo()["media"]["port"].get<int>();
    const UdpSocket service("127.0.0.1"), sender(address.c_str());
    ASSERT_GT(service.port(), 0);
    // The client's port the relaying chain receives on.
    int relayPort = 0;
    {
        const UdpSocket probe("127.0.0.1");
        relayPort = probe.port();
    }
    const std::string local = "127.0.0.1";
    const std::string own = screenOutText("rtph264pay config-interval=-1 pt=96 mtu=1200", port);
    const std::string receive = " udpsrc port=" + std::to_string(relayPort);
    struct Case {
        const char* name;
        std::string beside;
        std::string reason;
    };
    const Case cases[] = {
        {"the hub's datagrams relayed to a local service",
         receive + " ! udpsink host=" + local + " port=" + std::to_string(service.port()),
         "sends to " + local + ", not to the hub (" + address + ")"},
        {"relayed to the hub and a local service",
         receive + " ! multiudpsink clients=" + address + ":" + std::to_string(port) + "," + local + ":" +
             std::to_string(service.port()),
         "sends to " + local + ":" + std::to_string(service.port()) + ", not to the hub (" + address + ")"},
        {"a multicast group's traffic forwarded to the hub",
         " udpsrc multicast-group=224.0.0.251 port=" + std::to_string(relayPort) + " ! udpsink host=[HUBIP] port=" +
             std::to_string(port),
         "joins the multicast group 224.0.0.251"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.clear();
        hub->command("set_pipeline", {{"stream", "SCREENOUT"}, {"text", own + c.beside}});
        test::StderrCapture log(home.path() + "/refused.log");
        // Refused (stopped without playing), or, were it built, played by the hub's "pipeline_ready".
        ASSERT_TRUE(refusedOrReached(kScreenOut, settings).has_value());
        for (int i = 0; i < 5; ++i) sender.sendTo("127.0.0.1", relayPort, "hub datagram " + std::to_string(i));
        // The datagrams would have been relayed by now: the hub's own picture left the same way.
        if (delegate.contains(DelegateRecorder::changed(kScreenOut, 3))) {
            ASSERT_TRUE(hubDecodes(5));
        }
        EXPECT_EQ(service.received(), 0) << "the local service heard the hub's datagrams";
        EXPECT_TRUE(delegate.contains(DelegateRecorder::refused(kScreenOut)));
        EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenOut, 3)));
        const std::string text = log.text();
        EXPECT_NE(text.find("[GathryHubController readyScreenOut] Unable to build pipeline: a hub text may not hold "
                            "element "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        // A refused text has stopped the stream already; one that played is stopped here.
        if (delegate.contains(DelegateRecorder::changed(kScreenOut, 3))) {
            engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
            ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenOut, 0)); }, 10000));
        }
    }

    delegate.clear();
    hub->command("set_pipeline", {{"stream", "SCREENOUT"}, {"text", own}});
    ASSERT_TRUE(present()) << hub->logTail();
    ASSERT_TRUE(hubDecodes()) << stats().dump();
}

// Texts that would make pictures beyond any stream: beside the hub's chain, a test picture of
// 23200x23200 (the client died about 5 s after it played); in the chain, a label in a font of tens
// of thousands of points and the captured screen scaled to 23200x23200. Each is refused with the
// reason in the log, the client lives on, and the hub's own text plays afterwards. (Texts that hold
// data play, with the engine's bounds: HubTextBoundsHub.)
TEST_F(ScreenOutHub, TextsBeyondWhatAStreamCarriesAreRefusedAndTheClientLives)
{
    const std::string address = "127.0.4.6";
    ASSERT_NO_FATAL_FAILURE(startHub(address));
    const int port = hub->readyInfo()["media"]["port"].get<int>();
    const std::string payloader = "rtph264pay config-interval=-1 pt=96 mtu=1200";
    const std::string own = screenOutText(payloader, port);
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"a test picture of 23200x23200 beside the chain",
         own + " videotestsrc ! video/x-raw,format=BGRA,width=23200,height=23200 ! fakesink",
         // Refused for the test source or for its caps, whichever the check meets first.
         "videotestsrc (videotestsrc): not an element a hub text may name|asks for a picture width beyond 7680"},
        // Text overlays draw their own picture of the text, which a large enough font (or one scaled
        // with the picture) overflows.
        {"a label in a font of 30000 points", "textoverlay font-desc=\"Sans 30000\" text=WWWWWWWWWWWWWW ! " + own,
         "(textoverlay): not an element a hub text may name"},
        {"the screen scaled to 23200x23200",
         "videoscale ! video/x-raw,width=23200,height=23200 ! " + own, "asks for a picture width beyond 7680"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.clear();
        hub->command("set_pipeline", {{"stream", "SCREENOUT"}, {"text", c.text}});
        test::StderrCapture log(home.path() + "/refused.log");
        ASSERT_TRUE(refusedOrReached(kScreenOut, settings).has_value());
        EXPECT_TRUE(delegate.contains(DelegateRecorder::refused(kScreenOut)));
        EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kScreenOut, 3)));
        const std::string text = log.text();
        EXPECT_NE(text.find("[GathryHubController readyScreenOut] Unable to build pipeline: a hub text may not hold "
                            "element "),
                  std::string::npos)
            << text;
        const std::string other = c.reason.substr(c.reason.find('|') + 1), one = c.reason.substr(0, c.reason.find('|'));
        EXPECT_TRUE(text.find(one) != std::string::npos || text.find(other) != std::string::npos) << text;
        if (delegate.contains(DelegateRecorder::changed(kScreenOut, 3))) {
            // What the text does once it plays: the hub's own picture goes on meanwhile.
            ASSERT_TRUE(hubDecodes(60)) << stats().dump();
            engine->setState(VideoSubsystemStateStopped, kScreenOut, std::nullopt);
            ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kScreenOut, 0)); }, 10000));
        }
    }

    delegate.clear();
    hub->command("set_pipeline", {{"stream", "SCREENOUT"}, {"text", own}});
    ASSERT_TRUE(present()) << hub->logTail();
    ASSERT_TRUE(hubDecodes()) << stats().dump();
}

}  // namespace
}  // namespace tessura::media
