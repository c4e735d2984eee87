// The speaker and microphone as a desktop user meets them: a sound server of the test's own
// (PipeWire with its PulseAudio service), the real tessura-audio-driver, the engine with its audio
// bridge and the simulated hub. A 1 kHz tone played into "Tessura" is heard by the hub at the level
// of the sink's volume; the hub's 440 Hz room tone is recorded from "Tessura Microphone" and the
// room's sound keeps time there; the driver streams only while the client's bridge is connected,
// its devices go with it however it is asked to end, a killed driver's devices are replaced, not
// doubled, and the devices come back after the sound server restarts.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/audiodriver/MicrophoneDelayProbe.h"
#include "tests/support/HelperLifetime.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/media/HubEngineFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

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

// How many devices of that kind ("sinks", "sources") have that name.
int countListed(const char* kind, const std::string& name)
{
    std::string out;
    if (!test::runTool({"pactl", "list", "short", kind}, &out)) return -1;
    int count = 0;
    for (std::size_t at = out.find("\t" + name + "\t"); at != std::string::npos; at = out.find("\t" + name + "\t", at + 1))
        ++count;
    return count;
}

bool listed(const char* kind, const std::string& name) { return countListed(kind, name) > 0; }

bool oneSetOfDevices()
{
    return countListed("sinks", "tessura") == 1 && countListed("sinks", "tessura_microphone_feed") == 1 &&
           countListed("sources", "tessura_microphone") == 1;
}

// The driver's streams of that kind ("sink-inputs", "source-outputs") on the sound server.
int driverStreams(const char* kind)
{
    std::string out;
    if (!test::runTool({"pactl", "list", kind}, &out)) return -1;
    int count = 0;
    const std::string mark = "application.name = \"tessura-audio-driver\"";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) ++count;
    return count;
}

std::size_t countLines(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) ++count;
    return count;
}

class AudioDriverEndToEnd : public test::HubEngineFixture {
protected:
    void SetUp() override
    {
        test::PipeWireDaemons& daemons = test::PipeWireDaemons::start(true);
        ASSERT_TRUE(daemons.isRunning() && daemons.hasPulse()) << "the sound server did not start:\n" << daemons.logTail();
        runtime = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", daemons.runtimeDir());
        GathryHubController::setPluginsAreInstalled([] { return 1; });

        ASSERT_NO_FATAL_FAILURE(startDriver());
    }

    void startDriver()
    {
        const QString log = QString::fromStdString(driverLogPath());
        driver.setStandardOutputFile(log, QIODevice::Append);
        driver.setStandardErrorFile(log, QIODevice::Append);
        useSystemGStreamer(driver);
        const std::size_t readyBefore = countLines(driverLog(), "tessura-audio-driver: ready");
        test::followTestProgram(driver);
        driver.start(QString::fromStdString(test::binaryDir() + "/audiodriver/tessura-audio-driver"), {});
        ASSERT_TRUE(driver.waitForStarted(5000));
        ASSERT_TRUE(test::waitUntil([&] { return countLines(driverLog(), "tessura-audio-driver: ready") > readyBefore; },
                                    10000))
            << driverLog();
        ASSERT_TRUE(listed("sinks", "tessura") && listed("sources", "tessura_microphone"));
    }

    std::string driverLogPath() const { return home.path() + "/driver.log"; }
    std::string driverLog() const
    {
        std::ifstream in(driverLogPath());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
        if (HasFailure()) std::fprintf(stderr, "The driver's log:\n%s\n", test::lastLines(driverLog(), 40).c_str());
    }

    bool stopDriver(int signal = SIGTERM)
    {
        if (!test::signalChild(driver, signal)) return true;
        return driver.waitForFinished(10000) && driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0;
    }

    // A 1 kHz tone at amplitude 0.5 played into "Tessura" as a desktop program would.
    void playToneIntoTheSpeaker()
    {
        useSystemGStreamer(tone);
        test::followTestProgram(tone);
        tone.start("gst-launch-1.0", {"-q", "audiotestsrc", "is-live=true", "wave=sine", "freq=1000", "volume=0.5", "!",
                                      "audio/x-raw,format=F32LE,rate=48000,channels=2", "!", "pulsesink", "device=tessura"});
        ASSERT_TRUE(tone.waitForStarted(5000));
    }

    // Audio out plays on a session with the hub.
    void playAudioOut(const std::string& address)
    {
        ASSERT_NO_FATAL_FAILURE(startHub(address));
        engine->setState(VideoSubsystemStatePlaying, VideoSubsystemAudioOut, settings);
        ASSERT_TRUE(
            test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(VideoSubsystemAudioOut, 3)); }, 15000))
            << hub->logTail();
    }

    void startHub(const std::string& address)
    {
        ASSERT_NO_FATAL_FAILURE(startSimulatedHub(address, {"--router", "--audio", "--video-in", "--heart-beat", "0"}));
        ASSERT_NO_FATAL_FAILURE(joinWithEngine(address, {"zvrnet.broadcast.pipeline_ready"}));
        settings = {{settings::HubIp, address},  {settings::SizeType, 2},       {settings::CodecType, 0},
                    {settings::BitrateType, 2500}, {settings::Framerate, 30}};
    }

    json hubStats() { return hub->command("audio_stats"); }
    // The hub hears the tone at that rms and keeps hearing it so for longer than its half-second
    // window: a level passing through on its way elsewhere does not count.
    bool hubHearsTone(double hz, double low, double high)
    {
        std::optional<std::chrono::steady_clock::time_point> since;
        return test::waitUntil(
            [&] {
                json s = hubStats();
                const double rms = s.value("rms", 0.0);
                if (std::abs(s.value("frequency", 0.0) - hz) >= 10.0 || rms < low || rms > high) {
                    since.reset();
                    return false;
                }
                const auto now = std::chrono::steady_clock::now();
                if (!since) since = now;
                return now - *since > std::chrono::milliseconds(700);
            },
            10000);
    }

    // The newest half second of "Tessura Microphone", recorded for `seconds` as an application would.
    std::vector<float> recordMicrophone(double seconds)
    {
        useSystemGStreamer(recorder);
        test::followTestProgram(recorder);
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

// The sink's volume is applied once, as the desktop means it: its slider is on the server's cubic
// scale (50 % is 0.125 of the amplitude, -18 dB), and the sound recorded from the sink's monitor
// does not carry it a second time.
TEST_F(AudioDriverEndToEnd, TheDesktopsSoundReachesTheHubAtTheSinksVolume)
{
    ASSERT_NO_FATAL_FAILURE(playAudioOut("127.0.16.2"));
    ASSERT_NO_FATAL_FAILURE(playToneIntoTheSpeaker());
    // The tone as played has rms 0.354.
    const struct {
        const char* volume;
        double low, high;
    } cases[] = {{"100%", 0.30, 0.40}, {"50%", 0.035, 0.055}, {"25%", 0.003, 0.008}};
    for (const auto& c : cases) {
        ASSERT_TRUE(test::runTool({"pactl", "set-sink-volume", "tessura", c.volume}));
        EXPECT_TRUE(hubHearsTone(1000, c.low, c.high)) << c.volume << ": " << hubStats().dump();
    }
    // Muted: silence, and the tone again once unmuted.
    ASSERT_TRUE(test::runTool({"pactl", "set-sink-volume", "tessura", "100%"}));
    ASSERT_TRUE(test::runTool({"pactl", "set-sink-mute", "tessura", "1"}));
    EXPECT_TRUE(test::waitUntil([&] { return hubStats().value("rms", 1.0) < 0.01; }, 10000)) << hubStats().dump();
    ASSERT_TRUE(test::runTool({"pactl", "set-sink-mute", "tessura", "0"}));
    EXPECT_TRUE(hubHearsTone(1000, 0.30, 0.40)) << hubStats().dump();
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

// The room's sound that piled up while the driver could not run (a loaded machine) is dropped:
// soon after, it is in the microphone within 60 ms of the client writing it again, and stays so.
TEST_F(AudioDriverEndToEnd, TheRoomsSoundKeepsTimeInTheMicrophoneAfterTheDriverStalls)
{
    test::MicrophoneDelayProbe probe;
    ASSERT_TRUE(probe.start());
    const auto delays = [&] {
        std::string text;
        for (const auto& click : probe.clicks()) text += std::to_string(int(click.delayMs)) + " ";
        return text;
    };
    ASSERT_TRUE(test::waitUntil([&] { return probe.lastClicksWithin(3, 60); }, 20000)) << "delays (ms): " << delays();

    // The driver stands still for 300 ms while the client goes on writing.
    const std::size_t before = probe.clicks().size();
    ASSERT_TRUE(test::signalChild(driver, SIGSTOP)) << "the driver ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(test::signalChild(driver, SIGCONT)) << "the driver ended while it stood still";

    EXPECT_TRUE(test::waitUntil([&] { return probe.clicks().size() >= before + 5 && probe.lastClicksWithin(5, 60); },
                                20000))
        << "delays (ms): " << delays();
    probe.stop();
    EXPECT_LE(countLines(driverLog(), "came late"), 1u) << driverLog();
}

// Nothing of the driver's runs on the sound server while the client's bridge does not listen: it
// records the speaker and plays the microphone only while connected.
TEST_F(AudioDriverEndToEnd, TheDriverStreamsOnlyWhileTheBridgeIsConnected)
{
    EXPECT_EQ(driverStreams("source-outputs"), 0);
    EXPECT_EQ(driverStreams("sink-inputs"), 0);
    {
        test::BridgeClientTarget target;
        AudioBridge bridge(target);
        bridge.startListening(AudioBridge::AudioOut);
        bridge.startListening(AudioBridge::AudioIn);
        EXPECT_TRUE(test::waitUntil([] { return driverStreams("source-outputs") == 1 && driverStreams("sink-inputs") == 1; },
                                    10000));
        bridge.end();
    }
    EXPECT_TRUE(test::waitUntil([] { return driverStreams("source-outputs") == 0 && driverStreams("sink-inputs") == 0; },
                                10000))
        << "recording " << driverStreams("source-outputs") << ", playing " << driverStreams("sink-inputs");
}

// However the driver is asked to end (SIGHUP: its terminal closed), it removes its devices.
TEST_F(AudioDriverEndToEnd, TheDevicesGoWithTheDriver)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        if (driver.state() == QProcess::NotRunning) {
            ASSERT_NO_FATAL_FAILURE(startDriver());
        }
        ASSERT_TRUE(stopDriver(signal));
        EXPECT_FALSE(listed("sinks", "tessura"));
        EXPECT_FALSE(listed("sinks", "tessura_microphone_feed"));
        EXPECT_FALSE(listed("sources", "tessura_microphone"));
    }
}

// A driver killed outright leaves its devices; the next one removes them before making its own, so
// the desktop sees one "Tessura", and what is played there reaches the client.
TEST_F(AudioDriverEndToEnd, AKilledDriversDevicesAreReplacedNotDoubled)
{
    driver.kill();
    ASSERT_TRUE(driver.waitForFinished(5000));
    ASSERT_TRUE(oneSetOfDevices()) << "a killed driver leaves its devices behind";

    ASSERT_NO_FATAL_FAILURE(startDriver());
    EXPECT_TRUE(oneSetOfDevices());
    ASSERT_NO_FATAL_FAILURE(playAudioOut("127.0.16.4"));
    ASSERT_NO_FATAL_FAILURE(playToneIntoTheSpeaker());
    EXPECT_TRUE(hubHearsTone(1000, 0.30, 0.40)) << hubStats().dump();
}

// The sound server restarts while the client serves the room's sound: the driver says so once,
// makes its devices again when the server is back, and the room's sound is in the microphone again.
TEST_F(AudioDriverEndToEnd, TheDevicesComeBackAfterTheSoundServerRestarts)
{
    auto probe = std::make_unique<test::MicrophoneDelayProbe>();
    ASSERT_TRUE(probe->start());
    ASSERT_TRUE(test::waitUntil([&] { return probe->lastClicksWithin(2, 60); }, 20000));

    const std::size_t logBefore = countLines(driverLog(), "");
    ASSERT_TRUE(test::PipeWireDaemons::start(true).restart());
    EXPECT_TRUE(test::waitUntil([&] { return countLines(driverLog(), "devices made again") == 1 && oneSetOfDevices(); },
                                15000))
        << driverLog();
    // The writer went on all the while; the recording went with the old server.
    probe.reset();
    probe = std::make_unique<test::MicrophoneDelayProbe>();
    ASSERT_TRUE(probe->start());
    EXPECT_TRUE(test::waitUntil([&] { return probe->lastClicksWithin(2, 60); }, 20000));
    probe.reset();

    // A line for each event (gone, back, the bridge connected again, a failed stream or two), no flood.
    const std::string log = driverLog();
    EXPECT_EQ(countLines(log, "went away"), 1u) << log;
    EXPECT_LE(countLines(log, "") - logBefore, 10u) << log;
    EXPECT_TRUE(driver.state() == QProcess::Running);
}

}  // namespace
}  // namespace tessura::media
