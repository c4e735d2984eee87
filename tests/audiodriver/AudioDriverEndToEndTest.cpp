// The speaker and microphone as a desktop user meets them: a sound server of the test's own
// (PipeWire with its PulseAudio service), the real tessura-audio-driver, the engine with its audio
// bridge and the simulated hub. A 1 kHz tone played into "Tessura" is heard by the hub at the level
// of the sink's volume; the hub's 440 Hz room tone is recorded from "Tessura Microphone"; the
// devices go with the driver.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/media/HubEngineFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cmath>
#include <cstring>

namespace tessura::media {
namespace {

using json = nlohmann::json;
using test::DelegateRecorder;

// Frequency (rising crossings) and rms of mono samples.
std::pair<double, double> toneOf(const std::vector<float>& samples, int rate)
{
    if (samples.empty()) return {0, 0};
    double sum = 0, peak = 0;
    for (float s : samples) {
        sum += double(s) * s;
        peak = std::max(peak, double(std::abs(s)));
    }
    std::vector<std::size_t> crossings;
    bool armed = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] < -0.1 * peak) armed = true;
        else if (armed && samples[i] > 0.1 * peak) {
            crossings.push_back(i);
            armed = false;
        }
    }
    double frequency = crossings.size() >= 3
                           ? double(crossings.size() - 1) * rate / double(crossings.back() - crossings.front())
                           : 0.0;
    return {frequency, std::sqrt(sum / samples.size())};
}

// The engine points this process's GStreamer at the client's own plug-in folder and registry; the
// hub and the desktop's programs use the system's.
void useSystemGStreamer(QProcess& process)
{
    QProcessEnvironment env;
    for (const std::string& entry : test::helperEnvironment()) {
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            env.insert(QString::fromStdString(entry.substr(0, eq)), QString::fromStdString(entry.substr(eq + 1)));
    }
    process.setProcessEnvironment(env);
}

bool listed(const char* kind, const std::string& name)
{
    std::string out;
    if (!test::runTool({"pactl", "list", "short", kind}, &out)) return false;
    return out.find("\t" + name + "\t") != std::string::npos;
}

class AudioDriverEndToEnd : public test::HubEngineFixture {
protected:
    void SetUp() override
    {
        test::PipeWireDaemons& daemons = test::PipeWireDaemons::start(true);
        if (!daemons.isRunning() || !daemons.hasPulse()) GTEST_SKIP() << "no sound server (its logs are beside its runtime folder)";
        runtime = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", daemons.runtimeDir());
        GathryHubController::setPluginsAreInstalled([] { return 1; });

        driver.setProcessChannelMode(QProcess::ForwardedChannels);
        useSystemGStreamer(driver);
        driver.start(QString::fromStdString(test::binaryDir() + "/audiodriver/tessura-audio-driver"), {});
        ASSERT_TRUE(driver.waitForStarted(5000));
        ASSERT_TRUE(test::waitUntil([] { return listed("sinks", "tessura") && listed("sources", "tessura_microphone"); },
                                    10000));
    }

    void TearDown() override
    {
        for (QProcess* p : {&tone, &recorder})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        if (engine) {
            for (std::uint32_t stream : {std::uint32_t(VideoSubsystemAudioOut), std::uint32_t(VideoSubsystemVideoIn)})
                engine->setState(VideoSubsystemStateStopped, stream, std::nullopt);
            test::waitUntil([&] {
                return engine->getState(VideoSubsystemAudioOut) == 0 && engine->getState(VideoSubsystemVideoIn) == 0;
            }, 10000);
        }
        HubEngineFixture::TearDown();
        stopDriver();
        GathryHubController::setPluginsAreInstalled(nullptr);
    }

    bool stopDriver()
    {
        if (driver.state() == QProcess::NotRunning) return true;
        driver.terminate();
        return driver.waitForFinished(10000) && driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0;
    }

    void startHub(const std::string& address)
    {
        ASSERT_NO_FATAL_FAILURE(startSimulatedHub(address, {"--router", "--audio", "--video-in", "--heart-beat", "0"}));
        ASSERT_NO_FATAL_FAILURE(joinWithEngine(address, {"zvrnet.broadcast.pipeline_ready"}));
        settings = {{settings::HubIp, address},  {settings::SizeType, 2},       {settings::CodecType, 0},
                    {settings::BitrateType, 2500}, {settings::Framerate, 30}};
    }

    json hubStats() { return hub->command("audio_stats"); }
    bool hubHearsTone(double hz, double low, double high)
    {
        return test::waitUntil(
            [&] {
                json s = hubStats();
                const double rms = s.value("rms", 0.0);
                return std::abs(s.value("frequency", 0.0) - hz) < 10.0 && rms >= low && rms <= high;
            },
            10000);
    }

    // The newest half second of "Tessura Microphone", recorded for `seconds` as an application would.
    std::vector<float> recordMicrophone(double seconds)
    {
        useSystemGStreamer(recorder);
        recorder.start("parec", {"-d", "tessura_microphone", "--raw", "--format=float32le", "--rate=48000",
                                 "--channels=2", "--latency-msec=20"});
        if (!recorder.waitForStarted(5000)) return {};
        test::spin(static_cast<int>(seconds * 1000));
        QByteArray bytes = recorder.readAllStandardOutput();
        recorder.kill();
        recorder.waitForFinished(3000);
        bytes += recorder.readAllStandardOutput();
        // The left channel (a mono recording would be the server's down-mix, not the room's level).
        std::vector<float> both(bytes.size() / sizeof(float));
        std::memcpy(both.data(), bytes.constData(), both.size() * sizeof(float));
        std::vector<float> samples;
        for (std::size_t i = 0; i < both.size(); i += 2) samples.push_back(both[i]);
        const std::size_t keep = std::min<std::size_t>(samples.size(), 24000);
        return std::vector<float>(samples.end() - static_cast<std::ptrdiff_t>(keep), samples.end());
    }

    test::TempHome home;
    std::unique_ptr<test::ScopedEnv> runtime;
    QProcess driver;
    QProcess tone;
    QProcess recorder;
    json settings;
};

TEST_F(AudioDriverEndToEnd, TheDesktopsSoundReachesTheHubAtTheSinksVolume)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.16.2"));
    engine->setState(VideoSubsystemStatePlaying, VideoSubsystemAudioOut, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(VideoSubsystemAudioOut, 3)); },
                                15000))
        << hub->logTail();
    ASSERT_TRUE(test::runTool({"pactl", "set-sink-volume", "tessura", "100%"}));
    useSystemGStreamer(tone);
    tone.start("gst-launch-1.0", {"-q", "audiotestsrc", "is-live=true", "wave=sine", "freq=1000", "volume=0.5", "!",
                                  "audio/x-raw,format=F32LE,rate=48000,channels=2", "!", "pulsesink", "device=tessura"});
    ASSERT_TRUE(tone.waitForStarted(5000));

    // Full volume: the tone as played (amplitude 0.5, rms 0.354).
    EXPECT_TRUE(hubHearsTone(1000, 0.30, 0.40)) << hubStats().dump();
    // Half the sink's volume is level 189, half the amplitude at the hub.
    ASSERT_TRUE(test::runTool({"pactl", "set-sink-volume", "tessura", "50%"}));
    EXPECT_TRUE(hubHearsTone(1000, 0.15, 0.20)) << hubStats().dump();
    // Muted: silence.
    ASSERT_TRUE(test::runTool({"pactl", "set-sink-mute", "tessura", "1"}));
    EXPECT_TRUE(test::waitUntil([&] { return hubStats().value("rms", 1.0) < 0.01; }, 10000)) << hubStats().dump();
    ASSERT_TRUE(test::runTool({"pactl", "set-sink-mute", "tessura", "0"}));
}

TEST_F(AudioDriverEndToEnd, TheRoomsSoundComesFromTheMicrophone)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.16.3"));
    engine->setState(VideoSubsystemStatePlaying, VideoSubsystemVideoIn, settings);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(VideoSubsystemVideoIn, 1)); },
                                8000))
        << hub->logTail();
    engine->setState(VideoSubsystemStatePlaying, VideoSubsystemVideoIn, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(VideoSubsystemVideoIn, 3)); },
                                8000));
    ASSERT_TRUE(test::waitUntil([&] { return engine->isListening(AudioBridge::AudioIn); }, 5000));

    // The hub sends a 440 Hz sine at volume 0.5 (rms 0.354).
    std::pair<double, double> heard;
    EXPECT_TRUE(test::waitUntil([&] {
        heard = toneOf(recordMicrophone(1.5), 48000);
        return std::abs(heard.first - 440) < 5 && heard.second > 0.3 && heard.second < 0.4;
    }, 20000)) << "frequency " << heard.first << " rms " << heard.second;

    // Video in stops: the microphone falls silent.
    engine->setState(VideoSubsystemStateStopped, VideoSubsystemVideoIn, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return !engine->isListening(AudioBridge::AudioIn); }, 5000));
    EXPECT_TRUE(test::waitUntil([&] { return toneOf(recordMicrophone(1.0), 48000).second < 0.001; }, 10000));
}

TEST_F(AudioDriverEndToEnd, TheDevicesGoWithTheDriver)
{
    ASSERT_TRUE(stopDriver());
    EXPECT_FALSE(listed("sinks", "tessura"));
    EXPECT_FALSE(listed("sinks", "tessura_microphone_feed"));
    EXPECT_FALSE(listed("sources", "tessura_microphone"));
}

}  // namespace
}  // namespace tessura::media
