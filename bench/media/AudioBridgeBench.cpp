// The desktop's sound on its way to the hub through tessura-audio-driver and the audio bridge, with a
// PipeWire sound server of the benchmark's own and the simulated hub on 127.0.16.10:
//
//   latency  a 1 kHz burst written into "Tessura" until the hub has decoded it (median of N)
//   CPU      the driver's and this process's (the engine's) CPU time while a tone plays, against a
//            bare "pulsesrc ! opusenc ! udpsink" reading the same sink for the same time
//
//   audiobridge_bench [bursts] [cpu-seconds]

#include "bench/BenchFigure.h"
#include "bench/ProcessCpu.h"
#include "bench/Statistics.h"
#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestSupport.h"
#include "wamp/WampClient.h"

#include <QCoreApplication>
#include <QProcess>

#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace tessura;
using bench::cpuSeconds;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The simulated hub, the session URL, the engine's settings and the bare sender all use this one
// address, so they must change together. It lies in the loopback range, so the sound never leaves
// the machine.
const char* const kHub = "127.0.16.10";
const char* const kEngineGstVariables[] = {"GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_PATH", "GST_REGISTRY",
                                           "GST_REGISTRY_FORK", "GST_DEBUG", "GST_PLUGIN_SCANNER"};

// Call this before start(), since a process takes its environment when it starts. Removing the
// variables lets the child find its plugins and registry by GStreamer's own defaults instead of by
// settings meant for this process.
void useSystemGStreamer(QProcess& process)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : kEngineGstVariables) env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
}

// Gives back the exit code instead of calling exit(), so that `return fail(...)` in main still
// runs the destructors of the locals made so far.
int fail(const char* why)
{
    std::fprintf(stderr, "audiobridge_bench: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A count of zero, or text that atoi reads as zero, skips the burst loop, and the run then
    // ends with "the hub heard no burst".
    const int bursts = argc > 1 ? std::atoi(argv[1]) : 20;
    const double cpuWindow = argc > 2 ? std::atof(argv[2]) : 10.0;

    test::TempHome home;
    test::PipeWireDaemons& daemons = test::PipeWireDaemons::start(true);
    if (!daemons.isRunning() || !daemons.hasPulse()) return fail("no sound server");
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", daemons.runtimeDir());
    // Fixes the answer for the whole run, before any engine is made; the last lines of main take
    // it back.
    media::GathryHubController::setPluginsAreInstalled([] { return 1; });

    QProcess driver;
    useSystemGStreamer(driver);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QString::fromStdString(test::binaryDir() + "/audiodriver/tessura-audio-driver"), {});
    if (!driver.waitForStarted(5000)) return fail("the driver did not start");
    // pactl's short list separates its columns with tabs, so the tabs around the name match a sink
    // called exactly tessura and not a longer name that contains it.
    if (!test::waitUntil([] {
            std::string sinks;
            return test::runTool({"pactl", "list", "short", "sinks"}, &sinks) && sinks.find("\ttessura\t") != std::string::npos;
        }, 10000))
        return fail("no Tessura sink");

    test::HubSim hub(kHub, {"--router", "--audio", "--heart-beat", "0"});
    if (!hub.start() || !hub.trustCertificate("ca")) return fail("no hub");
    wamp::WampClientDelegate callbacks;
    auto client = wamp::makeWampClient(wamp::hubSessionUrl(kHub), wamp::defaultSubprotocols(), "ZVR", callbacks);
    client->connect();
    if (!test::waitUntil([&] { return client->isConnected(); }, 10000)) return fail("no hub session");
    bool admitted = false;
    std::string name = "Bench";
    // The reply sets the flag through a reference to main's local. A refusal leaves it false, so
    // it shows up as the wait below running out.
    client->call("zvrnet.message.client_connect",
                 json::array({0, json::binary(std::vector<std::uint8_t>(name.begin(), name.end())), "MAC", false}),
                 [&](const wamp::CallResult& r) { admitted = r.ok; });
    if (!test::waitUntil([&] { return admitted; })) return fail("not admitted");
    auto engine = media::GathryHubController::make();
    engine->setWamp(client);
    test::spin(500);
    engine->setState(VideoSubsystemStatePlaying, VideoSubsystemAudioOut, json{{settings::HubIp, kHub}});
    if (!test::waitUntil([&] { return engine->getState(VideoSubsystemAudioOut) == VideoSubsystemStatePlaying; }, 15000))
        return fail("audio out does not play");
    if (!test::waitUntil([&] { return engine->isListening(media::AudioBridge::AudioOut); }, 5000))
        return fail("the bridge does not listen");
    // The loudness limits below assume the burst arrives at its written level; a lower sink volume
    // would scale it down.
    test::runTool({"pactl", "set-sink-volume", "tessura", "100%"});

    // ---- latency: a 50 ms burst into the sink, then silence, until the hub hears it -------------
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    // Only the target length is chosen: 48000 * 8 / 100 = 3840 bytes, which is 10 ms of stereo
    // float at 8 bytes a frame. The fields set to -1 are left to the server.
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 48000 * 8 / 100, static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
    int error = 0;
    pa_simple* play = pa_simple_new(nullptr, "audiobridge_bench", PA_STREAM_PLAYBACK, "tessura", "burst", &spec, nullptr,
                                    &attr, &error);
    if (!play) return fail("no playback stream");
    // Sizes count both channels: 2400 frames are 50 ms at 48 kHz, 480 frames are 10 ms. At 1 kHz a
    // period takes 48 frames, so the burst holds 50 whole periods and starts and ends near zero.
    std::vector<float> burst(2 * 2400), silence(2 * 480, 0.0f);
    for (std::size_t i = 0; i < burst.size() / 2; ++i) burst[2 * i] = burst[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 1000 * i / 48000.0);
    std::vector<double> latencies;
    for (int b = 0; b < bursts; ++b) {
        // Quiet first, so the hub's newest stretch is silence.
        for (int i = 0; i < 50; ++i) pa_simple_write(play, silence.data(), silence.size() * sizeof(float), &error);
        // Waits until the server has played the silence, so the burst does not queue behind it and
        // count that time as latency.
        pa_simple_drain(play, &error);
        // A reply without a level counts as loud here and as quiet in the wait for the burst, so a
        // missing figure never passes either test.
        test::waitUntil([&] { return hub.command("audio_stats", {{"window", 0.02}}).value("rms", 1.0) < 0.01; }, 3000);
        // Taken before the write, so time the write spends blocked on the short buffer is part of
        // the figure.
        const Clock::time_point written = Clock::now();
        pa_simple_write(play, burst.data(), burst.size() * sizeof(float), &error);
        Clock::time_point heard{};
        test::waitUntil([&] {
            // A sine of amplitude 0.5 has an RMS of about 0.35, so 0.1 is reached once roughly 8%
            // of the window holds the tone (0.125 * 0.08 = 0.01 = 0.1 squared).
            if (hub.command("audio_stats", {{"window", 0.01}}).value("rms", 0.0) < 0.1) return false;
            heard = Clock::now();
            return true;
        }, 3000);
        // The epoch value marks a burst not heard in time. It is left out of the median, and the
        // count printed below shows how many were.
        if (heard != Clock::time_point{}) latencies.push_back(std::chrono::duration<double, std::milli>(heard - written).count());
    }
    pa_simple_free(play);
    if (latencies.empty()) return fail("the hub heard no burst");
    std::fprintf(stderr, "audiobridge_bench: %zu of %d bursts heard\n", latencies.size(), bursts);
    // No target is set for either figure: they are measured to be watched.
    bench::report({"audio out: median write to hub-decoded latency", "ms", bench::percentile(latencies, 0.5),
                   std::nullopt, "", std::nullopt});

    // ---- CPU: the driver and the engine against a bare sender, each for the same tone ----------
    QProcess tone;
    useSystemGStreamer(tone);
    // This tone plays on through both CPU measurements, so the bridge and the bare sender handle
    // the same sound.
    tone.start("gst-launch-1.0", {"-q", "audiotestsrc", "is-live=true", "freq=1000", "volume=0.5", "!",
                                  "audio/x-raw,format=F32LE,rate=48000,channels=2", "!", "pulsesink", "device=tessura"});
    tone.waitForStarted(5000);
    // Keeps the start-up cost of the tone out of the measured window.
    test::spin(1000);
    const double driverStart = cpuSeconds(static_cast<pid_t>(driver.processId()));
    const double selfStart = cpuSeconds(::getpid());
    test::spin(static_cast<int>(cpuWindow * 1000));
    const double driverCpu = cpuSeconds(static_cast<pid_t>(driver.processId())) - driverStart;
    const double engineCpu = cpuSeconds(::getpid()) - selfStart;
    const double ours = driverCpu + engineCpu;
    std::fprintf(stderr, "audiobridge_bench: CPU over %.0f s: driver %.3f s, engine %.3f s\n", cpuWindow, driverCpu,
                 engineCpu);

    // The engine stops before the bare sender starts, so only one of them sends the tone to the
    // hub during the baseline.
    engine->setState(VideoSubsystemStateStopped, VideoSubsystemAudioOut, std::nullopt);
    test::waitUntil([&] { return engine->getState(VideoSubsystemAudioOut) == VideoSubsystemStateStopped; }, 10000);
    QProcess bare;
    useSystemGStreamer(bare);
    // The monitor source carries what is played into the sink, so this pipeline gets the same tone
    // as the driver.
    bare.start("gst-launch-1.0", {"-q", "pulsesrc", "device=tessura.monitor", "!", "audioconvert", "!", "audioresample",
                                  "!", "opusenc", "bitrate=64000", "!", "rtpopuspay", "!", "udpsink",
                                  QString("host=") + kHub, "port=5008", "sync=false"});
    bare.waitForStarted(5000);
    test::spin(1000);
    const double bareStart = cpuSeconds(static_cast<pid_t>(bare.processId()));
    test::spin(static_cast<int>(cpuWindow * 1000));
    const double baseline = cpuSeconds(static_cast<pid_t>(bare.processId())) - bareStart;
    // Both sums are divided by the same window: 0.5 s of CPU over 10 s would be reported as 0.05.
    bench::report({"audio out: driver + bridge CPU per second of sound (vs pulsesrc ! opusenc ! udpsink)", "s",
                   ours / cpuWindow, baseline / cpuWindow, "", std::nullopt});

    for (QProcess* p : {&bare, &tone}) {
        p->kill();
        p->waitForFinished(3000);
    }
    // The engine was given this client, so it goes first, while the session is still up.
    engine.reset();
    client->disconnect();
    test::waitUntil([&] { return !client->isConnected(); });
    // Unlike the two senders, which are killed, the driver is asked to end and gets up to 10 s to
    // do so.
    driver.terminate();
    driver.waitForFinished(10000);
    media::GathryHubController::setPluginsAreInstalled(nullptr);
    return 0;
}
