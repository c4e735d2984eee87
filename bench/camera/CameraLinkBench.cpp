// The camera link under load: tessura-camera on PipeWire daemons of its own, fed by a link writer
// at 1920 x 1080, 30 pictures a second, and watched by a pipewiresrc consumer for a while.
//
// Figures: torn pictures the consumer saw, pictures shown against pictures written, the time from
// the start of a picture's writing to the consumer having it (the camera host's share of the
// room's video on its way to an application), and the camera host's CPU time per picture against
// a plain GStreamer source on PipeWire (videotestsrc ! pipewiresink, 1280 x 720 BGRx at 30)
// measured the same way in the same run.
//
//   camera_bench [seconds]       (default 20; TESSURA_BINARY_DIR names the build tree)

#include "bench/BenchFigure.h"
#include "platform/camerahost/CameraPropertiesBus.h"
#include "tests/camera/CameraConsumer.h"
#include "tests/camera/LinkWriter.h"
#include "tests/camera/PrivateBus.h"
#include "tests/support/PipeWireDaemons.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace tessura;
using Clock = std::chrono::steady_clock;

namespace {

// User + system CPU seconds of a process so far.
double cpuSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

bool waitForNode(const test::PipeWireDaemons& daemons, const std::string& name, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (daemons.pwCli("ls Node").find("\"" + name + "\"") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

struct Watch {
    // Writing of a whole picture began -> the consumer had it, in ms.
    std::vector<double> latencies;
    int whole = 0;
    int torn = 0;
    int other = 0;
    int pictures() const { return whole + torn + other; }
};

// Pictures the consumer is handed for `seconds`; with a writer, they are the link's, checked and
// timed from the start of their writing.
Watch watch(test::Consumer& consumer, double seconds, const test::LinkWriter* writer)
{
    const bool linkPictures = writer != nullptr;
    Watch result;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const auto sample = consumer.pull(1);
        if (!sample) continue;
        if (!linkPictures) {
            ++result.whole;
            continue;
        }
        const auto arrived = Clock::now();
        const test::Seen seen = test::classify(*sample);
        if (seen.writer && seen.colour == 0xC0) {
            ++result.whole;
            result.latencies.push_back(
                std::chrono::duration<double, std::milli>(arrived - writer->writingBegan(seen.counter)).count());
        }
        else if (seen.colour != 0) ++result.torn;  // the link's colours, but not one whole picture
        else ++result.other;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const char* binaryDir = std::getenv("TESSURA_BINARY_DIR");
    const std::string program = std::string(binaryDir ? binaryDir : ".") + "/VirtualCamera/tessura-camera";

    test::PipeWireDaemons& daemons = test::PipeWireDaemons::start(false);
    if (!daemons.isRunning()) {
        std::fprintf(stderr, "camera_bench: PipeWire did not start\n");
        return 1;
    }
    test::PrivateBus bus("camera-bench");
    if (!bus.isConnected()) {
        std::fprintf(stderr, "camera_bench: no private bus\n");
        return 1;
    }

    // The camera host, fed at 1080p30.
    QProcess camera;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    camera.setProcessEnvironment(env);
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start(QString::fromStdString(program), {});
    if (!camera.waitForStarted(5000) || !waitForNode(daemons, "tessura-camera", 10)) {
        std::fprintf(stderr, "camera_bench: tessura-camera did not publish its camera\n");
        return 1;
    }
    test::LinkWriter writer(900);
    writer.startStream({1920, 1080}, 30);
    QDBusMessage set = QDBusMessage::createMethodCall(camerahost::CameraPropertiesBus::kService,
                                                      camerahost::CameraPropertiesBus::kObject,
                                                      "org.freedesktop.DBus.Properties", "Set");
    set << QString(camerahost::CameraPropertiesBus::kInterface) << QString("LinkAddress")
        << QVariant::fromValue(QDBusVariant(QVariant::fromValue(900u)));
    bus.connection().call(set, QDBus::Block, 5000);

    Watch link;
    std::uint64_t written = 0;
    double cameraCpu = 0;
    {
        test::Consumer consumer;
        // Warm up until the link's pictures come through.
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            const auto sample = consumer.pull(1);
            if (sample && test::classify(*sample).writer) break;
        }
        const std::uint64_t written0 = writer.picturesWritten();
        const double cpu0 = cpuSeconds(camera.processId());
        link = watch(consumer, seconds, &writer);
        cameraCpu = cpuSeconds(camera.processId()) - cpu0;
        written = writer.picturesWritten() - written0;
    }
    writer.stopStream();
    camera.terminate();
    camera.waitForFinished(10000);

    // The baseline: a plain GStreamer source published on PipeWire, consumed the same way.
    Watch plain;
    double plainCpu = 0;
    {
        QProcess source;
        source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        source.start("gst-launch-1.0",
                     {"-q", "videotestsrc", "is-live=true", "!",
                      "video/x-raw,format=BGRx,width=1280,height=720,framerate=30/1", "!", "pipewiresink",
                      "mode=provide",
                      "stream-properties=props,media.class=Video/Source,node.name=bench-baseline,media.role=Camera"});
        if (source.waitForStarted(5000) && waitForNode(daemons, "bench-baseline", 10)) {
            test::Consumer consumer("bench-baseline");
            consumer.pull(5);
            const double cpu0 = cpuSeconds(source.processId());
            plain = watch(consumer, seconds, nullptr);
            plainCpu = cpuSeconds(source.processId()) - cpu0;
        }
        source.terminate();
        source.waitForFinished(5000);
    }

    std::printf("link: %d whole, %d torn, %d other pictures shown; %llu written; camera host %.2f s CPU\n", link.whole,
                link.torn, link.other, static_cast<unsigned long long>(written), cameraCpu);
    std::printf("baseline: %d pictures shown; source %.2f s CPU\n", plain.pictures(), plainCpu);

    bench::report({"camera link 1080p30: torn pictures shown", "pictures", double(link.torn), std::nullopt, "= 0",
                   link.torn == 0});
    const double shown = written ? double(link.whole) / double(written) : 0;
    bench::report({"camera link 1080p30: pictures shown / written", "", shown, std::nullopt, ">= 0.95", shown >= 0.95});
    if (!link.latencies.empty()) {
        std::vector<double> sorted = link.latencies;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        std::printf("link write to consumer over %zu: median %.1f ms, 90th percentile %.1f ms, max %.1f ms\n",
                    sorted.size(), median, sorted[sorted.size() * 9 / 10], sorted.back());
        bench::report({"camera link 1080p30: link write to consumer, median", "ms", median, std::nullopt, "", std::nullopt});
    }
    const double perPicture = link.whole ? cameraCpu * 1000 / link.whole : 0;
    std::optional<double> baseline;
    if (plain.pictures() > 0) baseline = plainCpu * 1000 / plain.pictures();
    std::optional<bool> met;
    if (baseline) met = perPicture <= 4.0 * *baseline;
    bench::report({"camera host CPU per picture (1080p link in, 720p out)", "ms", perPicture, baseline,
                   "<= 4.0 x baseline", met});
    return 0;
}
