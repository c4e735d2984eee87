// Audio out end to end: the engine with the real hub session against the simulated hub, which
// hands out an Opus-over-RTP text, receives on its own loopback address with each packet's
// type-of-service byte, deciphers and decodes, and reports the tone it heard. The sound enters
// where the audio bridge will put it: the engine's sample entry, from a thread of its own.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/media/HubEngineFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tessura::media {
namespace {

using json = nlohmann::json;
using test::DelegateRecorder;

constexpr std::uint32_t kAudioOut = VideoSubsystemAudioOut;
constexpr double kToneHz = 440.0;
constexpr double kToneAmplitude = 0.5;  // rms 0.354

// What the driver would send: F32LE stereo at 44.1 kHz, 10 ms at a time, in real time.
class TonePusher {
public:
    explicit TonePusher(GathryHubController& engine) : _thread([this, &engine] { run(engine); }) {}
    ~TonePusher()
    {
        _running = false;
        _thread.join();
    }

private:
    void run(GathryHubController& engine)
    {
        constexpr int kFrames = 441;
        std::vector<float> chunk(kFrames * 2);
        std::vector<std::uint8_t> bytes(chunk.size() * sizeof(float));
        double phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (_running) {
            for (int i = 0; i < kFrames; ++i) {
                float v = static_cast<float>(kToneAmplitude * std::sin(phase));
                chunk[2 * i] = chunk[2 * i + 1] = v;
                phase += 2 * M_PI * kToneHz / 44100.0;
            }
            phase = std::fmod(phase, 2 * M_PI);
            std::memcpy(bytes.data(), chunk.data(), bytes.size());
            engine.pushAudioOutSamples(bytes);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }
    std::atomic<bool> _running{true};
    std::thread _thread;
};

class AudioOutHub : public test::HubEngineFixture {
protected:
    void startHub(const std::string& address)
    {
        timeouts().pipelineStart = 10.0;
        ASSERT_NO_FATAL_FAILURE(startSimulatedHub(address, {"--router", "--audio", "--heart-beat", "0"}));
        ASSERT_NO_FATAL_FAILURE(joinWithEngine(address));
        settings = {{settings::HubIp, address}};
    }

    void TearDown() override
    {
        tone.reset();
        if (engine) {
            engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
            test::waitUntil([&] { return engine->getState(kAudioOut) == VideoSubsystemStateStopped; }, 10000);
        }
        HubEngineFixture::TearDown();
    }

    void setKeys(const std::string& key, const std::string& nonce)
    {
        hub->command("set_hub_status", {{"status", {{"cryptoKey", key}, {"cryptoNonce", nonce}}}});
    }
    bool play()
    {
        engine->setState(VideoSubsystemStatePlaying, kAudioOut, settings);
        return test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kAudioOut, 3)); }, 15000);
    }
    json stats()
    {
        json reply = hub->command("audio_stats");
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply;
    }
    // Waits until the hub has decoded `seconds` more sound than now.
    bool hubHears(double seconds)
    {
        long start = stats().value("samples", 0L);
        return test::waitUntil([&] { return stats().value("samples", 0L) >= start + static_cast<long>(seconds * 48000); },
                               10000);
    }
    // Waits until the newest half second the hub decoded is the tone, at an rms in [low, high].
    bool hubHearsTone(double low, double high)
    {
        return test::waitUntil(
            [&] {
                json s = stats();
                double rms = s.value("rms", 0.0);
                return std::abs(s.value("frequency", 0.0) - kToneHz) < 5.0 && rms >= low && rms <= high;
            },
            10000);
    }
    // The desktop's tone, pushed at full level, reaches the hub; muted, nothing does.
    void expectTheLevelHolds()
    {
        tone = std::make_unique<TonePusher>(*engine);
        engine->setAudioOutHeaderLevel(255);
        EXPECT_TRUE(hubHearsTone(0.25, 0.45)) << stats().dump();
        engine->setAudioOutHeaderLevel(0);
        EXPECT_TRUE(test::waitUntil([&] { return stats().value("rms", 1.0) < 0.001; }, 5000)) << stats().dump();
        tone.reset();
    }
    // The hub's text plays, and the level holds on it; then audio out stops.
    void playsAtTheUsersLevel(const std::string& text)
    {
        delegate.clear();
        hub->command("audio_text", {{"codec", "OPUS"}, {"text", text}});
        ASSERT_TRUE(play()) << hub->logTail();
        hub->command("audio_stats", {{"clear", true}});
        expectTheLevelHolds();
        engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->getState(kAudioOut) == VideoSubsystemStateStopped; }, 10000));
    }
    json calls(const std::string& procedure)
    {
        json reply = hub->command("wamp_received", {{"procedure", procedure}});
        json args = json::array();
        for (const auto& m : reply.value("messages", json::array())) args.push_back(m["args"]);
        return args;
    }

    test::TempHome home;
    std::unique_ptr<TonePusher> tone;
    json settings;
};

struct Keying {
    const char* name;
    const char* address;
    std::string key;    // "" in clear
    std::string nonce;
};

void PrintTo(const Keying& k, std::ostream* os) { *os << k.name; }

class AudioOutHubKeyed : public AudioOutHub, public ::testing::WithParamInterface<Keying> {};

TEST_P(AudioOutHubKeyed, TheToneReachesTheHubOnceALevelIsSet)
{
    const Keying& k = GetParam();
    ASSERT_NO_FATAL_FAILURE(startHub(k.address));
    if (!k.key.empty()) setKeys(k.key, k.nonce);
    ASSERT_TRUE(play()) << hub->logTail();
    tone = std::make_unique<TonePusher>(*engine);

    // Sound flows, but silent: no level has come from the driver yet.
    ASSERT_TRUE(hubHears(0.6)) << stats().dump();
    EXPECT_LT(stats().value("rms", 1.0), 0.001) << stats().dump();

    ASSERT_EQ(engine->setAudioOutHeaderLevel(255), 1.0);
    EXPECT_TRUE(hubHearsTone(0.25, 0.45)) << stats().dump();
    // A control level of 128 is a volume of about 0.242.
    engine->setAudioOutControlLevel(128);
    EXPECT_TRUE(hubHearsTone(0.06, 0.11)) << stats().dump();

    json s = stats();
    EXPECT_EQ(s["tos"], json({{"184", s["packets"]}})) << s.dump();  // every packet marked EF
    EXPECT_EQ(s["undecipherable"], 0) << s.dump();
    const std::string label = k.key.empty() ? "clear" : k.key;
    EXPECT_EQ(s["deciphered"], json({{label, s["packets"]}})) << s.dump();

    tone.reset();
    engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kAudioOut, 0)); }));
    EXPECT_EQ(calls("zvrnet.message.stream_get_pipeline"),
              json::array({json::array({"127.0.0.1", "MAC", "AUDIOOUT", "OPUS"})}));
    EXPECT_EQ(calls("zvrnet.message.stream_start"), json::array({json::array({"AUDIOIN"})}));
    EXPECT_EQ(calls("zvrnet.message.stream_stop"), json::array({json::array({"AUDIOIN"})}));
}

INSTANTIATE_TEST_SUITE_P(Hub, AudioOutHubKeyed,
                         ::testing::Values(Keying{"clear", "127.0.3.172", "", ""},
                                           Keying{"keyed", "127.0.3.173", "0123456789abcdef", "fedcba9876543210"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioOutHub, AnEncryptionTagOnTheSinkStaysAndTheSinkStillGetsTheMarkedSocket)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.3.174"));
    const std::string key(32, 'K');
    setKeys(key, "");
    hub->command("audio_text", {{"codec", "OPUS"},
                                {"text", "[AUDIOSINKELEM]opusenc ! rtpopuspay pt=97 ! "
                                         "udpsink name=ENCRYPTION:SINK host=[HUBIP] port=[PORT] sync=false"}});
    ASSERT_TRUE(play()) << hub->logTail();
    tone = std::make_unique<TonePusher>(*engine);
    engine->setAudioOutHeaderLevel(255);
    ASSERT_TRUE(hubHearsTone(0.25, 0.45)) << stats().dump();
    json s = stats();
    EXPECT_EQ(s["deciphered"], json({{key, s["packets"]}})) << s.dump();
    EXPECT_EQ(s["tos"], json({{"184", s["packets"]}})) << s.dump();
}

TEST_F(AudioOutHub, NothingLeavesBeforeTheHubPlaysUsAndTheStartTimerEndsTheStream)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.3.175"));
    timeouts().pipelineStart = 2.5;
    hub->command("set_pipeline", {{"ready", false}});
    engine->setState(VideoSubsystemStatePlaying, kAudioOut, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kAudioOut, 1)); }));
    engine->setAudioOutHeaderLevel(255);
    tone = std::make_unique<TonePusher>(*engine);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::failed(kAudioOut)); }, 6000));
    EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kAudioOut, 0)); }));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kAudioOut, 3)));
    EXPECT_EQ(stats().value("packets", -1), 0);
    EXPECT_EQ(calls("zvrnet.message.stream_stop"), json::array({json::array({"AUDIOIN"})}));
}

// Texts that give the head no place where the sound enters (a source of their own that feeds the
// sound to no one but them, or the marker inside a bin of their own), or that raise the sound
// behind it. Were one built, the hub would hear the desktop's sound at a level the user never set;
// each is refused, and with the tone pushed at full level and then muted the hub hears nothing. The
// hub's own text then plays as ever, at the user's level.
TEST_F(AudioOutHub, ATextWithoutAPlaceForTheHeadIsRefusedAndTheHubHearsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.3.177"));
    const std::string carrier = "opusenc ! rtpopuspay pt=97 ! udpsink host=[HUBIP] port=[PORT] sync=false";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"no marker and a source of the text's own", "appsrc is-live=true ! audioconvert ! audioresample ! " + carrier},
        {"no marker and a source named as a client's inside a bin",
         "fakesink bin.( appsrc name=audiosrc ! audioconvert ! audioresample ! " + carrier + " )"},
        {"the marker inside a bin", "fakesink bin.( [AUDIOSINKELEM]" + carrier + " )"},
        // The head in front, and the sound raised behind it.
        {"a volume above the user's level", "[AUDIOSINKELEM]volume volume=4 ! " + carrier},
        {"a channel mix that adds up to more",
         "[AUDIOSINKELEM]audioconvert mix-matrix=\"<<(float)1.0, (float)1.0>, <(float)1.0, (float)1.0>>\" ! " + carrier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.clear();
        hub->command("audio_text", {{"codec", "OPUS"}, {"text", c.text}});
        engine->setState(VideoSubsystemStatePlaying, kAudioOut, settings);
        ASSERT_TRUE(test::waitUntil([&] {
            return delegate.contains(DelegateRecorder::changed(kAudioOut, 0)) ||
                   delegate.contains(DelegateRecorder::changed(kAudioOut, 3));
        }, 15000));
        hub->command("audio_stats", {{"clear", true}});
        tone = std::make_unique<TonePusher>(*engine);
        engine->setAudioOutHeaderLevel(255);
        // The refused text never plays: a while passes at each level in which sound would reach
        // the hub (its window is half a second). The time is the point here.
        test::spin(900);
        // At full level, never louder than the tone itself (rms 0.354).
        EXPECT_LE(stats().value("rms", 1.0), 0.36) << stats().dump();
        engine->setAudioOutHeaderLevel(0);
        test::spin(1200);
        const json s = stats();
        tone.reset();
        EXPECT_LT(s.value("rms", 1.0), 0.001) << s.dump();
        EXPECT_EQ(s.value("packets", -1), 0) << s.dump();
        EXPECT_TRUE(delegate.contains(DelegateRecorder::refused(kAudioOut)));
        EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kAudioOut, 3)));
        engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->getState(kAudioOut) == VideoSubsystemStateStopped; }, 10000));
    }

    hub->command("audio_text", {{"codec", "OPUS"}, {"text", nullptr}});
    delegate.clear();
    ASSERT_TRUE(play()) << hub->logTail();
    expectTheLevelHolds();
}

// The form of a text without the marker: its own application source "audiosrc", where a client
// feeds the sound, and its own "volume". It plays with the engine's head in the source's place, so
// the hub hears the desktop's sound at the user's level and nothing once it is muted.
TEST_F(AudioOutHub, ATextsOwnSourceGivesTheHeadItsPlace)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.3.181"));
    const std::string carrier = "opusenc ! rtpopuspay pt=97 ! udpsink host=[HUBIP] port=[PORT] sync=false";
    for (const std::string& text :
         {"appsrc name=audiosrc ! audioconvert ! audioresample ! " + carrier,
          "appsrc name=audiosrc caps=audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! audioconvert ! "
          "audioresample ! volume name=volume ! " + carrier}) {
        SCOPED_TRACE(text);
        ASSERT_NO_FATAL_FAILURE(playsAtTheUsersLevel(text));
    }
}

// The usual unlimited queue and the engine's own leaky one, in front of the hub's encoder: the
// desktop's sound reaches the hub through either, at the user's level.
TEST_F(AudioOutHub, TheUsualQueueFormsReachTheHub)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.3.182"));
    for (const char* queue : test::kUsualQueueForms) {
        SCOPED_TRACE(queue);
        ASSERT_NO_FATAL_FAILURE(playsAtTheUsersLevel(
            std::string("[AUDIOSINKELEM]") + queue +
            " ! opusenc ! rtpopuspay pt=97 ! udpsink host=[HUBIP] port=[PORT] sync=false"));
    }
}

// Every name audio out uses, hidden in a bin of the hub's text beside its own chain, the first as a
// source of its own that would take the desktop's sound to the hub: the names are the hub's own, the
// text plays, and the hub hears the tone only at the level set.
TEST_F(AudioOutHub, ANameOfTheEnginesInAHubBinTakesNoneOfItsPlaces)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.3.178"));
    const std::string carrier = "opusenc ! rtpopuspay pt=97 ! udpsink host=[HUBIP] port=[PORT] sync=false";
    std::vector<std::pair<std::string, std::string>> cases = {
        {"audiosrc", "[AUDIOSINKELEM]" + carrier + " bin.( appsrc name=audiosrc ! audioconvert ! audioresample ! " +
                         carrier + " async=false )"}};
    for (const char* name : {"audiosrc", "volume", "audio_out_watchdog", "audio_out_head", "audio_out_joint",
                             "screen_in_watchdog"})
        cases.emplace_back(name, "[AUDIOSINKELEM]" + carrier + " bin.( identity name=" + name + " ! fakesink async=false )");
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(text);
        delegate.clear();
        hub->command("audio_text", {{"codec", "OPUS"}, {"text", text}});
        test::StderrCapture log(home.path() + "/case.log");
        const std::optional<bool> refused = refusedOrReached(kAudioOut, settings);
        ASSERT_TRUE(refused.has_value());
        const std::string logged = log.text();
        ASSERT_FALSE(*refused) << logged;
        expectTheLevelHolds();
        engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->getState(kAudioOut) == VideoSubsystemStateStopped; }, 10000));
    }
}

// The desktop's sound comes in real time whatever the hub's text does behind the joint. A text that
// is slower than real time, or stalls outright, must not have the engine's source keep every chunk
// (the client's memory would grow without end): it holds at most 100 ms of sound, the oldest going
// first, plus the chunk just pushed. Three seconds of sound are pushed in real time into each
// stalling text; the source's level is read after every chunk. The hub's own text then plays as
// ever, at the user's level.
TEST_F(AudioOutHub, ATextThatStallsBehindTheJointLeavesTheSourceHoldingNoMoreThanItsBound)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.3.179"));
    constexpr std::size_t kChunkBytes = 441 * 2 * sizeof(float);           // 10 ms
    constexpr std::uint64_t kBoundBytes = 4410 * 2 * sizeof(float);        // 100 ms
    constexpr int kChunks = 300;                                           // 3 s
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"ten times slower than real time",
         "[AUDIOSINKELEM]identity sleep-time=100000 ! opusenc ! rtpopuspay pt=97 ! "
         "udpsink host=[HUBIP] port=[PORT] sync=false"},
        {"a sink that waits an hour for its first packet",
         "[AUDIOSINKELEM]opusenc ! rtpopuspay pt=97 ! udpsink host=[HUBIP] port=[PORT] sync=true "
         "ts-offset=3600000000000"},
    };
    std::vector<std::uint8_t> chunk(kChunkBytes, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.clear();
        hub->command("audio_text", {{"codec", "OPUS"}, {"text", c.text}});
        ASSERT_TRUE(play()) << hub->logTail();
        ElementRef pipeline = engine->pipelineOf(kAudioOut);
        ASSERT_TRUE(pipeline);
        GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline.get()), "audiosrc");
        ASSERT_NE(source, nullptr);
        std::uint64_t most = 0;
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < kChunks; ++i) {
            engine->pushAudioOutSamples(chunk);
            guint64 level = 0;
            g_object_get(source, "current-level-bytes", &level, nullptr);
            most = std::max<std::uint64_t>(most, level);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        gst_object_unref(source);
        // The text did stall (the source filled up to its bound), and what waited stayed within it.
        EXPECT_GE(most, kBoundBytes - kChunkBytes);
        EXPECT_LE(most, kBoundBytes + kChunkBytes);
        engine->setState(VideoSubsystemStateStopped, kAudioOut, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->getState(kAudioOut) == VideoSubsystemStateStopped; }, 10000));
    }

    hub->command("audio_text", {{"codec", "OPUS"}, {"text", nullptr}});
    hub->command("audio_stats", {{"clear", true}});
    delegate.clear();
    ASSERT_TRUE(play()) << hub->logTail();
    tone = std::make_unique<TonePusher>(*engine);
    engine->setAudioOutHeaderLevel(255);
    EXPECT_TRUE(hubHearsTone(0.25, 0.45)) << stats().dump();
    engine->setAudioOutControlLevel(128);
    EXPECT_TRUE(hubHearsTone(0.06, 0.11)) << stats().dump();
}

// Whether a UDP socket of this network namespace (the test's own) is bound to `port`.
bool udpPortBound(int port)
{
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if (local.ends_with(suffix)) return true;
        }
    }
    return false;
}

// A text wrapped in clockselect's PTP clock would start the PTP helper (UDP 319 and 320 on every
// interface) and leave audio out's queue blocked: it is refused, nothing listens, and the stream
// starts again at once with the hub's own text.
TEST_F(AudioOutHub, APtpClockAroundTheTextIsRefusedAndOpensNoPort)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.3.176"));
    hub->command("audio_text", {{"codec", "OPUS"},
                                {"text", "clockselect.( clock-id=ptp [AUDIOSINKELEM]opusenc ! rtpopuspay pt=97 ! "
                                         "udpsink host=[HUBIP] port=[PORT] sync=false )"}});
    engine->setState(VideoSubsystemStatePlaying, kAudioOut, settings);
    EXPECT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kAudioOut, 0)); }, 15000));
    EXPECT_TRUE(delegate.contains(DelegateRecorder::refused(kAudioOut)));
    EXPECT_FALSE(delegate.contains(DelegateRecorder::changed(kAudioOut, 3)));
    EXPECT_FALSE(udpPortBound(319));
    EXPECT_FALSE(udpPortBound(320));
    ASSERT_FALSE(HasFailure());

    hub->command("audio_text", {{"codec", "OPUS"}, {"text", nullptr}});
    delegate.clear();
    ASSERT_TRUE(play()) << hub->logTail();
    tone = std::make_unique<TonePusher>(*engine);
    engine->setAudioOutHeaderLevel(255);
    EXPECT_TRUE(hubHears(0.5)) << stats().dump();
    EXPECT_FALSE(udpPortBound(319));
}

}  // namespace
}  // namespace tessura::media
