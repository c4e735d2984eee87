// Screen out at 1080p30 against the simulated hub, in one run:
//
// 1. CPU per frame of our whole process while it presents (capture, overlays, the hub's encoder
//    and transport) against a bare gst-launch-1.0 of the same completed hub text fed by
//    videotestsrc at the same size and rate, drawing a picture like the synthetic one (target: at
//    most 1.10 times).
// 2. Capture-to-hub-decoded latency: the hub reads the synthetic frame counter of every frame it
//    decodes; the capture layer knows when it took that frame (target: median at most 50 ms).
// 3. Copies per frame between the capture and the encoder: the data pointer of each frame at every
//    pad of the head and at the encoder's input; a new pointer is a copy made by that element.
//
// 4. What the X11 backing adds per frame: the conversion of the desktop picture (BGRx) to UYVY, at
//    the same size and scaled down (a 2880x1800 backing to 1728x1080), through libyuv against the
//    plain loop it replaced (targets: at most 1.5 ms and 4 ms).
//
// Run: build/bench/media/screenout_bench [frames]. It starts a simulated hub on 127.0.0.178 and
// sends only to it. Debian's gst-launch-1.0 must be on PATH.

#include "bench/BenchFigure.h"
#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "media/LocalAddress.h"
#include "media/PipelineText.h"
#include "platform/capture/FramePool.h"
#include "platform/capture/PixelConvert.h"
#include "platform/capture/SyntheticScreen.h"
#include "tests/capture/ReferencePixelConvert.h"
#include "tests/media/DelegateRecorder.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestSupport.h"
#include "wamp/WampClient.h"

#include <QCoreApplication>

#include <gst/gst.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

extern char** environ;

using namespace tessura;
using nlohmann::json;

namespace {

constexpr const char* kAddress = "127.0.0.178";
constexpr int kWidth = 1920, kHeight = 1088, kRate = 30;

double cpuSeconds(const rusage& r)
{
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double processCpu()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

// Runs a command to its end; its CPU time in seconds, or a negative value when it failed.
double childCpu(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return cpuSeconds(usage);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

// Frames counted at the encoder's input, with the process CPU time at chosen counts.
struct EncoderInput {
    std::mutex mutex;
    long frames = 0;
    long markAt[2] = {-1, -1};
    double cpuAt[2] = {0, 0};
};

GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto* in = static_cast<EncoderInput*>(data);
    std::lock_guard lock(in->mutex);
    ++in->frames;
    for (int i = 0; i < 2; ++i)
        if (in->frames == in->markAt[i]) in->cpuAt[i] = processCpu();
    return GST_PAD_PROBE_OK;
}

// The data pointer of each frame (by presentation time) at each stage of the pipeline.
struct Stage {
    std::string name;
    std::mutex mutex;
    std::map<GstClockTime, const void*> pointers;
};

GstPadProbeReturn notePointer(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* stage = static_cast<Stage*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::lock_guard lock(stage->mutex);
        if (stage->pointers.size() < 2000) stage->pointers[GST_BUFFER_PTS(buffer)] = map.data;
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

using Convert = void (*)(const capture::ImageView&, std::uint8_t*, int, int, int);

// Milliseconds per conversion of a desktop picture of srcW x srcH into dstW x dstH: the best of
// five rounds, so that a neighbour's burst on a shared machine does not stand for our speed.
double conversionMs(Convert convert, int srcW, int srcH, int dstW, int dstH)
{
    std::vector<std::uint8_t> src(static_cast<size_t>(srcW) * srcH * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7);
    int stride = capture::FramePool::alignedRowBytes(dstW);
    std::vector<std::uint8_t> dst(static_cast<size_t>(stride) * dstH);
    const int perRound = 20;
    double best = 1e9;
    convert({src.data(), srcW, srcH, srcW * 4}, dst.data(), dstW, dstH, stride);  // warm the scratch memory
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; ++i) convert({src.data(), srcW, srcH, srcW * 4}, dst.data(), dstW, dstH, stride);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                                  perRound);
    }
    return best;
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "screenout_bench: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    const long frames = argc > 1 ? std::max(60L, std::atol(argv[1])) : 300;
    ::setenv("TESSURA_CAPTURE", "synthetic", 1);
    ::setenv("TESSURA_SYNTHETIC_DISPLAYS", "1:1920x1080", 1);
    QCoreApplication app(argc, argv);
    test::TempHome home;

    test::HubSim hub(kAddress, {"--router", "--media", "--heart-beat", "0"});
    if (!hub.start() || !hub.trustCertificate("ca")) fail("the simulated hub did not start: " + hub.lastError());
    auto client = wamp::makeWampClient(wamp::hubSessionUrl(kAddress), wamp::defaultSubprotocols(), "ZVR", {});
    client->connect();
    if (!test::waitUntil([&] { return client->isConnected(); }, 10000)) fail("no hub session");

    // The hub's text, completed as the engine completes it, without our head: the baseline's.
    std::string hubText;
    client->call("zvrnet.message.stream_get_pipeline", json::array({"127.0.0.1", "MAC", "SCREENOUT", "H264"}),
                 [&](const wamp::CallResult& r) {
                     auto bytes = r.args.at(0).get_binary();
                     hubText.assign(bytes.begin(), bytes.end());
                 });
    if (!test::waitUntil([&] { return !hubText.empty(); })) fail("no pipeline text");
    media::ScreenOutTextParams params{2500, kAddress, 120};
    const std::string joint = std::string("identity name=") + media::kScreenOutJoint + " ! ";
    std::string completed = media::completeScreenOutPipeline(hubText, params).substr(joint.size());

    // ---- ours -----------------------------------------------------------------------------------
    media::setLocalAddressProvider([](const std::string&) { return std::string("127.0.0.1"); });
    test::DelegateRecorder delegate;
    auto engine = media::GathryHubController::make();
    engine->setDelegate(&delegate);
    engine->setWamp(client);
    test::waitUntil([&] { return !hub.command("wamp_sessions")["sessions"][0]["topics"].empty(); });
    json settings = {{settings::HubIp, kAddress},           {settings::SizeType, 1},
                     {settings::BitrateType, "2500"},       {settings::Framerate, kRate},
                     {settings::ScreenOutShowPointer, 0},   {settings::ScreenOutPointerType, 0},
                     {settings::ScreenOutScreenId, 1},      {settings::ScreenOutName, "Ann Presenter"}};
    engine->setState(VideoSubsystemStatePlaying, VideoSubsystemScreenOut, settings);
    if (!test::waitUntil([&] { return engine->getState(VideoSubsystemScreenOut) == VideoSubsystemStatePlaying; }, 15000))
        fail("screen out did not play");

    media::ElementRef pipeline = engine->pipelineOf(VideoSubsystemScreenOut);
    EncoderInput input;
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline.get()), "codec");
    GstPad* encoderSink = gst_element_get_static_pad(encoder, "sink");
    // Warm up for two seconds, then measure over `frames` frames.
    {
        std::lock_guard lock(input.mutex);
        input.markAt[0] = 2 * kRate;
        input.markAt[1] = 2 * kRate + frames;
    }
    gst_pad_add_probe(encoderSink, GST_PAD_PROBE_TYPE_BUFFER, countFrame, &input, nullptr);

    const char* stageNames[] = {"screensrc", "videocrop", "videobox", "osd_pause", "osd_arrow", "osd_small_arrow",
                                "osd_name_background", "osd_logo", "osd_name", "screen_out_watchdog",
                                "pretcpsinkqueue"};
    std::vector<std::unique_ptr<Stage>> stages;
    for (const char* name : stageNames) {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline.get()), name);
        if (!e) continue;
        auto stage = std::make_unique<Stage>();
        stage->name = name;
        GstPad* pad = gst_element_get_static_pad(e, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, notePointer, stage.get(), nullptr);
        gst_object_unref(pad);
        gst_object_unref(e);
        stages.push_back(std::move(stage));
    }
    auto encoderStage = std::make_unique<Stage>();
    encoderStage->name = "encoder input (after the hub text's videoconvert)";
    gst_pad_add_probe(encoderSink, GST_PAD_PROBE_TYPE_BUFFER, notePointer, encoderStage.get(), nullptr);

    hub.command("media_counter", {{"x", 0}, {"y", (kHeight - 1080) / 2}});
    if (!test::waitUntil([&] {
            std::lock_guard lock(input.mutex);
            return input.cpuAt[1] > 0;
        }, static_cast<int>(frames * 1000 / kRate * 3 + 20000)))
        fail("too few frames reached the encoder");
    double oursPerFrame;
    {
        std::lock_guard lock(input.mutex);
        oursPerFrame = (input.cpuAt[1] - input.cpuAt[0]) / frames;
    }
    json counters = hub.command("media_counters")["counters"];
    json stats = hub.command("media_stats");

    engine->setState(VideoSubsystemStateStopped, VideoSubsystemScreenOut, std::nullopt);
    test::waitUntil([&] { return engine->getState(VideoSubsystemScreenOut) == VideoSubsystemStateStopped; }, 10000);

    // Latency: the first arrival of every counter against the time the frame was taken.
    std::vector<double> latencies;
    std::map<long, bool> seen;
    for (const auto& c : counters) {
        long counter = c[0].get<long>();
        if (counter < 0 || seen[counter]) continue;
        seen[counter] = true;
        if (auto taken = capture::synthetic::captureTimeOf(static_cast<std::uint64_t>(counter)))
            latencies.push_back((c[1].get<std::int64_t>() - *taken) / 1e6);
    }

    // Copies: for frames seen at every stage, a stage whose pointer differs from the one before.
    stages.push_back(std::move(encoderStage));
    std::vector<long> copies(stages.size(), 0);
    long compared = 0;
    {
        std::lock_guard first(stages.front()->mutex);
        for (const auto& [pts, pointer] : stages.front()->pointers) {
            std::vector<const void*> chain{pointer};
            for (size_t i = 1; i < stages.size(); ++i) {
                std::lock_guard lock(stages[i]->mutex);
                auto it = stages[i]->pointers.find(pts);
                if (it == stages[i]->pointers.end()) break;
                chain.push_back(it->second);
            }
            if (chain.size() != stages.size()) continue;
            ++compared;
            for (size_t i = 1; i < chain.size(); ++i) copies[i] += chain[i] != chain[i - 1];
        }
    }

    // ---- the baseline ---------------------------------------------------------------------------
    const long baselineFrames = frames + 2 * kRate;
    // The baseline's picture is made like the synthetic one (a white bar moving 16 pixels a frame
    // over the same background): the encoder's work depends on what it encodes.
    std::string description = "videotestsrc is-live=true pattern=bar horizontal-speed=16 "
                              "background-color=0xff4060a0 foreground-color=0xffffffff num-buffers=" +
                              std::to_string(baselineFrames) +
                              " ! video/x-raw,format=UYVY,width=" + std::to_string(kWidth) +
                              ",height=" + std::to_string(kHeight) + ",framerate=" + std::to_string(kRate) + "/1 ! " +
                              completed;
    std::vector<std::string> command{"gst-launch-1.0", "-q"};
    gchar** words = nullptr;
    if (!g_shell_parse_argv(description.c_str(), nullptr, &words, nullptr)) fail("cannot split the baseline text");
    for (gchar** w = words; *w; ++w) command.emplace_back(*w);
    g_strfreev(words);
    double baselineCpu = childCpu(command);
    if (baselineCpu < 0) fail("the baseline gst-launch-1.0 failed");
    double baselinePerFrame = baselineCpu / baselineFrames;

    // ---- figures --------------------------------------------------------------------------------
    std::printf("screen out, %dx%d at %d fps, %ld frames measured\n", kWidth, kHeight, kRate, frames);
    std::printf("hub text: %s\n", completed.c_str());
    std::printf("CPU per frame: ours %.2f ms, bare gst-launch-1.0 %.2f ms, ratio %.3f (target <= 1.10)\n",
                oursPerFrame * 1e3, baselinePerFrame * 1e3, oursPerFrame / baselinePerFrame);
    std::printf("capture to hub-decoded latency over %zu frames: median %.1f ms, 90th percentile %.1f ms, "
                "max %.1f ms (target median <= 50 ms)\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 1.0));
    std::printf("hub: %d frames decoded, %d undecipherable packets\n", stats.value("frames", 0),
                stats.value("undecipherable", 0));
    std::printf("copies per frame from capture to encoder (%ld frames followed through every stage):\n", compared);
    std::printf("  capture: 0 (the synthetic picture is drawn into the frame pool's memory; the X11 backing makes "
                "one conversion pass from the XShm image)\n");
    double total = 0;
    for (size_t i = 1; i < stages.size(); ++i) {
        double perFrame = compared ? static_cast<double>(copies[i]) / compared : 0;
        total += perFrame;
        std::printf("  %-50s %.2f\n", stages[i]->name.c_str(), perFrame);
    }
    std::printf("  total in the pipeline                              %.2f\n", total);
    const double sameOurs = conversionMs(capture::bgrxToUyvy, 1920, 1080, 1920, 1080);
    const double samePlain = conversionMs(capture::reference::bgrxToUyvy, 1920, 1080, 1920, 1080);
    const double scaledOurs = conversionMs(capture::bgrxToUyvy, 2880, 1800, 1728, 1080);
    const double scaledPlain = conversionMs(capture::reference::bgrxToUyvy, 2880, 1800, 1728, 1080);
    std::printf("X11 backing, conversion to UYVY per frame (libyuv / plain loop): 1920x1080 same size %.2f / %.2f ms, "
                "2880x1800 to 1728x1080 %.2f / %.2f ms\n",
                sameOurs, samePlain, scaledOurs, scaledPlain);

    bench::reportRatioAtMost("screen out: CPU per frame (baseline: bare gst-launch-1.0)", "ms", oursPerFrame * 1e3,
                             baselinePerFrame * 1e3, 1.10);
    bench::reportAtMost("screen out: capture to hub-decoded latency, median", "ms", percentile(latencies, 0.5),
                        std::nullopt, 50);
    bench::report({"screen out: copies per frame in the pipeline", "copies", total, std::nullopt, "", std::nullopt});
    bench::reportAtMost("X11 backing: BGRx to UYVY 1920x1080 (baseline: the plain loop)", "ms", sameOurs, samePlain, 1.5);
    bench::reportAtMost("X11 backing: BGRx to UYVY 2880x1800 to 1728x1080 (baseline: the plain loop)", "ms", scaledOurs,
                        scaledPlain, 4);

    gst_object_unref(encoderSink);
    gst_object_unref(encoder);
    pipeline.reset();
    engine->setDelegate(nullptr);
    engine.reset();
    client->disconnect();
    test::waitUntil([&] { return !client->isConnected(); });
    test::spin(100);
    client.reset();
    test::spin(50);
    return 0;
}
