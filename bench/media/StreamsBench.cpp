// Camera out, screen in, video in and audio out at 1080p30 against the simulated hub, in one run:
//
// 1. CPU per frame of our whole process while the stream runs, against a bare gst-launch-1.0 of the
//    same completed text (target: at most 1.10 times):
//    - camera out: the synthetic camera into our head and the hub's encoder and transport, against
//      videotestsrc drawing a like picture into the same text in place of our application source;
//    - screen in and video in: the hub's text with our tail ending in tessurasink, against the same
//      text with fakesink in place of our sinks, each receiving the hub's sender at 1920x1080.
//    Frames are those the hub decoded (camera out) or sent (screen in, video in) in the window, so
//    both sides count the same thing. Screen in and video in alternate three windows of ours with
//    three of the baseline, and compare the sums: a drift of the machine or of the hub's sender
//    over the run then weighs on both sides alike.
// 2. Latency medians:
//    - camera out: the synthetic camera took the frame -> the hub decoded it (counter in the picture);
//    - screen in, video in: the hub's first packet of a frame left -> the frame reached the surface
//      the view paints (counter stamped in the hub's picture);
//    - audio out: the first loud samples entered the engine's sample entry -> the hub decoded sound.
//
// Run: build/bench/media/streams_bench [seconds per measurement, 10]. It starts a simulated hub on
// 127.0.20.20 and sends only to it. Debian's gst-launch-1.0 must be on PATH.

#include "bench/BenchFigure.h"
#include "common/Keys.h"
#include "media/CameraFormatSearch.h"
#include "media/GathryHubController.h"
#include "media/IncomingText.h"
#include "media/LocalAddress.h"
#include "media/PipelineText.h"
#include "platform/capture/SyntheticScreen.h"
#include "platform/surface/VideoSurface.h"
#include "tests/media/DelegateRecorder.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestSupport.h"
#include "wamp/WampClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gst/gst.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

using namespace tessura;
using nlohmann::json;

namespace {

constexpr const char* kAddress = "127.0.20.20";
constexpr const char* kPresenter = "901";
constexpr int kWidth = 1920, kHeight = 1080, kRate = 30;
// Screen in and video in alternate our windows with the baseline's this many times.
constexpr int kIncomingRounds = 3;

void fail(const std::string& what)
{
    std::fprintf(stderr, "streams_bench: %s\n", what.c_str());
    std::exit(1);
}

double processCpu()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process so far, in seconds (from /proc).
double childCpu(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Runs the event loop for `ms`, waiting for events as the application's own loop does. The measured
// windows use it: test::spin polls (it wakes every millisecond), which would charge our process
// for work of the bench's own (some 20 to 30 ms of CPU a second here, most of a millisecond a frame).
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

std::string latencyText(const std::vector<double>& ms)
{
    char text[160];
    std::snprintf(text, sizeof text, "over %zu: median %.1f ms, 90th percentile %.1f ms, max %.1f ms", ms.size(),
                  percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 1.0));
    return text;
}

// A gst-launch-1.0 of a description, started now.
class Launch {
public:
    explicit Launch(const std::string& description)
    {
        std::vector<std::string> words{"gst-launch-1.0", "-q"};
        gchar** split = nullptr;
        if (!g_shell_parse_argv(description.c_str(), nullptr, &split, nullptr)) fail("cannot split " + description);
        for (gchar** w = split; *w; ++w) words.emplace_back(*w);
        g_strfreev(split);
        std::vector<char*> args;
        for (auto& w : words) args.push_back(w.data());
        args.push_back(nullptr);
        // Debian's GStreamer as it comes: not the engine's own plug-in folder and registry, which it
        // set in our environment.
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "GST_PLUGIN_", 11) != 0 && std::strncmp(*e, "GST_REGISTRY", 12) != 0) env.push_back(*e);
        env.push_back(nullptr);
        if (posix_spawnp(&_pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) fail("no gst-launch-1.0");
    }
    pid_t pid() const { return _pid; }
    bool running() const { return ::waitpid(_pid, &_status, WNOHANG) == 0; }
    // Interrupts it (if still running) and waits for its end.
    void end()
    {
        if (running()) ::kill(_pid, SIGINT);
        for (int i = 0; i < 50 && running(); ++i) test::spin(100);
        if (running()) ::kill(_pid, SIGKILL);
        ::waitpid(_pid, &_status, 0);
    }

private:
    pid_t _pid = 0;
    mutable int _status = 0;
};

struct CpuFigure {
    double oursMs = 0;
    double baselineMs = 0;
};

class Bench {
public:
    explicit Bench(int seconds) : _seconds(seconds) {}

    void start()
    {
        _hub = std::make_unique<test::HubSim>(kAddress, std::vector<std::string>{"--router", "--camera", "--screen-in",
                                                                                 "--video-in", "--audio",
                                                                                 "--heart-beat", "0"});
        if (!_hub->start(90000) || !_hub->trustCertificate("ca")) fail("the simulated hub did not start: " + _hub->lastError());
        _hub->command("set_presenters", {{"presenters", json::array({{{"id", kPresenter},
                                                                       {"name", "Bob"},
                                                                       {"paused", false},
                                                                       {"streamAvailable", true}}})}});
        _client = wamp::makeWampClient(wamp::hubSessionUrl(kAddress), wamp::defaultSubprotocols(), "ZVR", {});
        _client->connect();
        if (!test::waitUntil([&] { return _client->isConnected(); }, 10000)) fail("no hub session");
        bool admitted = false;
        std::string name = "Ann";
        _client->call("zvrnet.message.client_connect",
                      json::array({0, json::binary(std::vector<std::uint8_t>(name.begin(), name.end())), "MAC", false}),
                      [&](const wamp::CallResult& r) { admitted = r.ok; });
        if (!test::waitUntil([&] { return admitted; })) fail("not admitted");

        media::setLocalAddressProvider([](const std::string&) { return std::string("127.0.0.1"); });
        _engine = media::GathryHubController::make();
        _engine->setDelegate(&_delegate);
        _engine->setWamp(_client);
        test::waitUntil([&] {
            json sessions = _hub->command("wamp_sessions").value("sessions", json::array());
            return !sessions.empty() && sessions[0].value("topics", json::array()).size() >= 2;
        });
        test::spin(300);
    }

    void finish()
    {
        _engine->setDelegate(nullptr);
        _engine.reset();
        _client->disconnect();
        test::waitUntil([&] { return !_client->isConnected(); });
        test::spin(100);
        _client.reset();
        test::spin(50);
    }

    // ---- camera out ------------------------------------------------------------------------------

    void cameraOut()
    {
        const std::string hubText = pipelineText({"127.0.0.1", "MAC", "VIDEOOUT", "H264"});
        media::CameraOutTextParams params;
        params.width = params.cameraWidth = kWidth;
        params.height = params.cameraHeight = kHeight;
        params.bitrate = 2500;
        params.hubIp = kAddress;
        params.framerate = kRate;
        // Our head in front of the hub's text, as the engine links them at the joint.
        const std::string joint = std::string("identity name=") + media::kCameraOutJoint + " ! ";
        const std::string completed =
            media::cameraOutPipelineHead(params) + " ! " + media::completeCameraOutPipeline(hubText, params).substr(joint.size());
        const std::string source = "appsrc name=videosrc ! ";
        if (completed.rfind(source, 0) != 0) fail("camera text without its source: " + completed);

        json settings = {{settings::HubIp, kAddress},    {settings::SizeType, 1},   {settings::CodecType, 0},
                         {settings::BitrateType, "2500"}, {settings::Framerate, kRate}, {settings::CameraOutUuid, "bench"}};
        _engine->setState(VideoSubsystemStatePlaying, VideoSubsystemCameraOut, settings);
        if (!waitState(VideoSubsystemCameraOut, VideoSubsystemStatePlaying, 20000)) fail("camera out did not play");
        test::spin(2000);
        _hub->command("camera_counter", {{"x", 0}, {"y", 0}});
        const int framesBefore = _hub->command("camera_stats").value("frames", 0);
        const double cpuBefore = processCpu();
        idle(_seconds * 1000);
        const double cpu = processCpu() - cpuBefore;
        const int frames = _hub->command("camera_stats").value("frames", 0) - framesBefore;
        json counters = _hub->command("camera_counters", {{"clear", true}})["counters"];
        stop(VideoSubsystemCameraOut);

        std::vector<double> latencies;
        std::map<long, bool> seen;
        for (const auto& c : counters) {
            long counter = c[0].get<long>();
            if (counter < 0 || seen[counter]) continue;
            seen[counter] = true;
            if (auto taken = capture::synthetic::captureTimeOf(static_cast<std::uint64_t>(counter)))
                latencies.push_back((c[1].get<std::int64_t>() - *taken) / 1e6);
        }

        // The baseline: the same text, videotestsrc in place of our source, drawing a like picture
        // (a white bar moving 16 pixels a frame over the same background).
        const std::string description =
            "videotestsrc is-live=true pattern=bar horizontal-speed=16 background-color=0xff4060a0 "
            "foreground-color=0xffffffff ! video/x-raw,format=UYVY,width=" + std::to_string(kWidth) +
            ",height=" + std::to_string(kHeight) + ",framerate=" + std::to_string(kRate) + "/1 ! " +
            completed.substr(source.size());
        _hub->command("camera_stats", {{"clear", true}});
        const auto [baselineCpu, baselineFrames] = measureLaunch(description, [&] {
            return _hub->command("camera_stats").value("frames", 0);
        });

        std::printf("camera out, %dx%d at %d fps, %d s measured\n", kWidth, kHeight, kRate, _seconds);
        std::printf("  text: %s\n", completed.c_str());
        report("camera out", cpu, frames, baselineCpu, baselineFrames);
        std::printf("  capture to hub decoded %s\n", latencyText(latencies).c_str());
        bench::reportAtMost("camera out: capture to hub-decoded latency, median", "ms", percentile(latencies, 0.5),
                            std::nullopt, 50);
    }

    // ---- screen in and video in ------------------------------------------------------------------

    void incoming(std::uint32_t stream)
    {
        const bool screenIn = stream == VideoSubsystemScreenIn;
        const std::string label = screenIn ? "screen in" : "video in";
        const std::string module = screenIn ? "screenin" : "videoin";
        _hub->command(module + "_stamp", {{"stamped", true}, {"width", kWidth}, {"height", kHeight}});

        // Our windows and the baseline's alternate, so a drift of the machine (or of the hub's
        // sender) over the run weighs on both sides alike; the ratio is that of the sums.
        double cpu = 0, baselineCpu = 0;
        int frames = 0, baselineFrames = 0;
        std::vector<double> latencies;
        std::string ours, baseline;
        for (int round = 0; round < kIncomingRounds; ++round) {
            const Window window = measureIncoming(stream, module, label, latencies);
            cpu += window.cpu;
            frames += window.frames;

            // The baseline: the same completed text (as the engine completes it), fakesink in place
            // of our sinks, receiving a sender of its own from the hub.
            std::vector<std::string> request{"127.0.0.1", "MAC", screenIn ? "SCREENIN" : "VIDEOIN", "H264"};
            if (screenIn) request.push_back(kPresenter);
            const std::string hubText = pipelineText(request);
            // Our tails where the engine links them, at the joints.
            ours = screenIn ? media::completeScreenInPipeline(hubText, kAddress)
                            : media::completeVideoInPipeline(hubText, kAddress).text;
            ours = media::replaceAll(ours, std::string("! identity name=") + media::kScreenInJoint,
                                     std::string("! ") + media::kScreenInPipelineTail);
            ours = media::replaceAll(ours, std::string("! identity name=") + media::kVideoInVideoJoint,
                                     std::string("! ") + media::kVideoInVideoTail);
            ours = media::replaceAll(ours, std::string("! identity name=") + media::kVideoInAudioJoint,
                                     std::string("! ") + media::kVideoInAudioTail);
            baseline = std::regex_replace(ours, std::regex("tessurasink( [a-z-]+=[^ ]+)*"), "fakesink sync=0 async=0");
            baseline = std::regex_replace(baseline, std::regex("appsink name=audioappsink( [a-z-]+=[^ ]+)*"),
                                          "fakesink sync=0 async=0");
            // The engine gives its watchdogs their timeout; gst-launch-1.0 leaves them at one second,
            // which a loaded machine's first 1080p frames can exceed.
            baseline = std::regex_replace(baseline, std::regex("(watchdog name=[a-z_]+)"), "$1 timeout=10000");
            const auto [roundCpu, roundFrames] =
                measureLaunch(baseline, [&] { return _hub->command(module + "_stats").value("frames", 0); });
            // The hub's sender outlives the stream it was asked for: left running, it would load the
            // hub (its Python senders share one interpreter lock) while the next stream is measured,
            // whose frames then leave the hub late and in bursts.
            _hub->command(module + "_send", {{"sending", false}});
            baselineCpu += roundCpu;
            baselineFrames += roundFrames;
            if (window.frames > 0 && roundFrames > 0)
                std::printf("  %s round %d: ours %.2f ms, baseline %.2f ms a frame, ratio %.3f\n", label.c_str(),
                            round + 1, window.cpu / window.frames * 1e3, roundCpu / roundFrames * 1e3,
                            (window.cpu / window.frames) / (roundCpu / roundFrames));
        }

        std::printf("%s, %dx%d at %d fps from the hub, %d rounds of %d s measured each side\n", label.c_str(), kWidth,
                    kHeight, kRate, kIncomingRounds, _seconds);
        std::printf("  ours: %s\n  baseline: %s\n", ours.c_str(), baseline.c_str());
        report(label, cpu, frames, baselineCpu, baselineFrames);
        std::printf("  hub sent to surface %s\n", latencyText(latencies).c_str());
        bench::reportAtMost(label + ": hub sent to surface latency, median", "ms", percentile(latencies, 0.5),
                            std::nullopt, 50);
    }

    struct Window {
        double cpu = 0;
        int frames = 0;
    };

    // One window of our process receiving the stream into a surface: its CPU and the frames the hub
    // sent meanwhile. Adds the latency of every stamped frame that reached the surface.
    Window measureIncoming(std::uint32_t stream, const std::string& module, const std::string& label,
                           std::vector<double>& latencies)
    {
        const bool screenIn = stream == VideoSubsystemScreenIn;
        auto surface = std::make_shared<surface::VideoSurface>();
        const surface::SurfaceHandle handle = surface::registerSurface(surface);
        std::mutex arrivalsLock;
        std::vector<std::pair<long, std::int64_t>> arrivals;
        QObject::connect(
            surface.get(), &surface::VideoSurface::frameArrived, surface.get(),
            [&, s = surface.get()] {
                const std::int64_t at = nowNs();
                // Only the stamp's strip is converted: the view converts what it paints, not the bench.
                const QImage frame = surface::frameToImage(s->currentVideoFrame(), QRect(0, 0, 320, 16));
                if (frame.width() < 320 || frame.height() < 16) return;
                long counter = 0;
                for (int bit = 0; bit < 20; ++bit) {
                    QRgb p = frame.pixel(bit * 16 + 8, 8);
                    counter = (counter << 1) | (qRed(p) + qGreen(p) + qBlue(p) > 3 * 125 ? 1 : 0);
                }
                std::lock_guard lock(arrivalsLock);
                arrivals.emplace_back(counter, at);
            },
            Qt::DirectConnection);

        json settings;
        if (screenIn) {
            settings = {{settings::HubIp, kAddress},
                        {settings::ScreenInService, "SCREENIN"},
                        {settings::ScreenInView, handle},
                        {settings::ScreenInSessionId, kPresenter}};
        } else {
            settings = {{settings::HubIp, kAddress},   {settings::SizeType, 1},       {settings::CodecType, 0},
                        {settings::BitrateType, 2500}, {settings::Framerate, kRate}, {settings::VideoInView, handle}};
            _engine->setVideoInAudioSampleHandler([](GstSample*) {});
        }
        _engine->setState(VideoSubsystemStatePlaying, stream, settings);
        if (!screenIn) {
            if (!test::waitUntil([&] { return _delegate.contains(test::DelegateRecorder::changed(stream, 1)); }, 20000))
                fail(label + " did not become ready");
            _engine->setState(VideoSubsystemStatePlaying, stream, std::nullopt);
        }
        if (!waitState(stream, VideoSubsystemStatePlaying, 20000)) fail(label + " did not play");
        test::spin(2000);
        _hub->command(module + "_sent", {{"clear", true}});
        {
            std::lock_guard lock(arrivalsLock);
            arrivals.clear();
        }
        auto sentFrames = [&] { return _hub->command(module + "_stats").value("frames", 0); };
        const int framesBefore = sentFrames();
        const double cpuBefore = processCpu();
        idle(_seconds * 1000);
        Window window{processCpu() - cpuBefore, sentFrames() - framesBefore};
        test::spin(300);  // the last frames in flight
        json sent = _hub->command(module + "_sent", {{"clear", true}})["sent"];
        stop(stream);
        if (!screenIn) _engine->setVideoInAudioSampleHandler(nullptr);

        std::map<long, std::int64_t> sentAt;
        for (const auto& s : sent) sentAt[s[0].get<long>()] = s[1].get<std::int64_t>();
        {
            std::lock_guard lock(arrivalsLock);
            std::map<long, bool> seen;
            for (const auto& [counter, at] : arrivals) {
                auto it = sentAt.find(counter);
                if (it == sentAt.end() || seen[counter]) continue;
                seen[counter] = true;
                latencies.push_back((at - it->second) / 1e6);
            }
        }
        surface->disconnect();
        surface::unregisterSurface(handle);
        return window;
    }

    // ---- audio out -------------------------------------------------------------------------------

    void audioOut()
    {
        _engine->setState(VideoSubsystemStatePlaying, VideoSubsystemAudioOut, json::object({{settings::HubIp, kAddress}}));
        if (!waitState(VideoSubsystemAudioOut, VideoSubsystemStatePlaying, 20000)) fail("audio out did not play");
        _engine->setAudioOutHeaderLevel(255);

        // The driver's side: 10 ms of F32LE stereo at 44.1 kHz at a time, in real time; a tone while
        // `loud`, else silence. The time the first tone chunk went in is noted.
        std::atomic<bool> running{true}, loud{false};
        std::atomic<std::int64_t> toneStart{0};
        std::thread driver([&] {
            constexpr int kFrames = 441;
            std::vector<float> chunk(kFrames * 2);
            std::vector<std::uint8_t> bytes(chunk.size() * sizeof(float));
            double phase = 0;
            bool wasLoud = false;
            auto next = std::chrono::steady_clock::now();
            while (running) {
                const bool now = loud;
                for (int i = 0; i < kFrames; ++i) {
                    float v = now ? static_cast<float>(0.5 * std::sin(phase)) : 0.0f;
                    chunk[2 * i] = chunk[2 * i + 1] = v;
                    phase += 2 * M_PI * 440.0 / 44100.0;
                }
                phase = std::fmod(phase, 2 * M_PI);
                std::memcpy(bytes.data(), chunk.data(), bytes.size());
                if (now && !wasLoud) toneStart = nowNs();
                wasLoud = now;
                _engine->pushAudioOutSamples(bytes);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        test::spin(1500);
        std::vector<double> latencies;
        for (int trial = 0; trial < 20; ++trial) {
            loud = false;
            test::spin(400);
            _hub->command("audio_onset", {{"arm", true}});
            loud = true;
            json at;
            test::waitUntil([&] {
                at = _hub->command("audio_onset")["at"];
                return !at.is_null();
            }, 3000);
            if (!at.is_null()) latencies.push_back((at.get<std::int64_t>() - toneStart.load()) / 1e6);
        }
        running = false;
        driver.join();
        stop(VideoSubsystemAudioOut);
        std::printf("audio out, F32LE stereo 44.1 kHz pushed in 10 ms chunks, 20 tone onsets\n");
        std::printf("  sample entry to hub decoded %s\n", latencyText(latencies).c_str());
        bench::report({"audio out: sample entry to hub-decoded latency, median", "ms", percentile(latencies, 0.5),
                       std::nullopt, "", std::nullopt});
    }

private:
    std::string pipelineText(const std::vector<std::string>& args)
    {
        std::string text;
        _client->call("zvrnet.message.stream_get_pipeline", json(args), [&](const wamp::CallResult& r) {
            if (!r.ok || r.args.empty() || !r.args.at(0).is_binary()) return;
            auto bytes = r.args.at(0).get_binary();
            text.assign(bytes.begin(), bytes.end());
        });
        if (!test::waitUntil([&] { return !text.empty(); })) fail("no pipeline text");
        return text;
    }

    bool waitState(std::uint32_t stream, std::uint32_t state, int ms)
    {
        return test::waitUntil([&] { return _engine->getState(stream) == state; }, ms);
    }

    void stop(std::uint32_t stream)
    {
        _engine->setState(VideoSubsystemStateStopped, stream, std::nullopt);
        test::waitUntil([&] { return _engine->pipelineOf(stream).get() == nullptr &&
                                     _engine->getTransitionStateForVideoSubsystem(stream) == 0; },
                        15000);
        _delegate.clear();
    }

    // Runs the description for a warm-up and the measured window; its CPU time in the window and
    // the frames `counted` moved by meanwhile.
    std::pair<double, int> measureLaunch(const std::string& description, const std::function<int()>& counted)
    {
        Launch launch(description);
        test::spin(2000);
        if (!launch.running()) fail("the baseline gst-launch-1.0 ended early: " + description);
        const double before = childCpu(launch.pid());
        const int framesBefore = counted();
        idle(_seconds * 1000);
        const double cpu = childCpu(launch.pid()) - before;
        const int frames = counted() - framesBefore;
        launch.end();
        return {cpu, frames};
    }

    void report(const std::string& label, double cpu, int frames, double baselineCpu, int baselineFrames)
    {
        if (frames <= 0 || baselineFrames <= 0) fail(label + ": no frames counted");
        const double ours = cpu / frames * 1e3, baseline = baselineCpu / baselineFrames * 1e3;
        std::printf("  CPU per frame: ours %.2f ms (%d frames), bare gst-launch-1.0 %.2f ms (%d frames), ratio %.3f "
                    "(target <= 1.10)\n",
                    ours, frames, baseline, baselineFrames, ours / baseline);
        bench::reportRatioAtMost(label + ": CPU per frame (baseline: bare gst-launch-1.0)", "ms", ours, baseline, 1.10);
    }

    const int _seconds;
    std::unique_ptr<test::HubSim> _hub;
    wamp::WampClientPtr _client;
    test::DelegateRecorder _delegate;
    std::shared_ptr<media::GathryHubController> _engine;
};

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 10;
    ::setenv("TESSURA_CAPTURE", "synthetic", 1);
    ::setenv("TESSURA_SYNTHETIC_CAMERAS", "bench|Bench Camera|2vuy:1920x1080@30", 1);
    QCoreApplication app(argc, argv);
    test::TempHome home;
    Bench bench(seconds);
    bench.start();
    bench.cameraOut();
    bench.incoming(VideoSubsystemScreenIn);
    bench.incoming(VideoSubsystemVideoIn);
    bench.audioOut();
    bench.finish();
    return 0;
}
