// The camera under load: tessura-camera on PipeWire daemons of its own, fed by a link writer at 30
// pictures a second, and watched for a while by a pipewiresrc consumer asking for one format, size
// and rate at a time.
//
// Every link picture carries its number as black and white blocks (tests/camera/PictureNumber.h),
// which the YUV formats keep; the consumer reads it back from each picture. For each case: torn
// pictures the consumer saw, pictures of the link whose number did not read back (unclear, failing
// its check, never written, or not after the one before), pictures shown against pictures written
// (against the pictures the asked rate allows), the time from the start of a picture's writing
// into the link to the consumer having it (median, 90th percentile, longest: the camera host's
// share of the room's video on its way to an application), and the camera host's CPU time per picture shown against a plain GStreamer source
// on PipeWire (videotestsrc ! pipewiresink of the same format, size and rate) measured the same way
// in the same run. Beside them, the longest wait of a real-time thread beyond its wake-up over the
// run: the machine's own pauses, which a busy virtual machine makes longer than the 100 ms bound.
//
//   camera_bench [seconds per case]       (default 10; TESSURA_BINARY_DIR names the build tree)

#include "bench/BenchFigure.h"
#include "bench/MachinePauses.h"
#include "bench/ProcessCpu.h"
#include "bench/Statistics.h"
#include "platform/camerahost/CameraPropertiesBus.h"
#include "tests/camera/CameraConsumer.h"
#include "tests/camera/LinkWriter.h"
#include "tests/camera/PictureNumber.h"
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
using camerahost::PictureFormat;
using camerahost::PictureSize;
using Clock = std::chrono::steady_clock;
using bench::cpuSeconds;

namespace {

bool waitForNode(const test::PipeWireDaemons& daemons, const std::string& name, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (daemons.pwCli("ls Node").find("\"" + name + "\"") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

struct Case {
    PictureFormat format;
    PictureSize size;
    int rate;
    videolink::FrameSize link;
    std::string name() const
    {
        char text[96];
        std::snprintf(text, sizeof text, "camera %s %dx%d@%d from a %dp link", camerahost::formatName(format), size.width,
                      size.height, rate, link.height);
        return text;
    }
};

struct Watch {
    // Writing of a whole picture began -> the consumer had it, in ms.
    std::vector<double> latencies;
    int whole = 0;   // a link picture whose number read back
    int unread = 0;  // a link picture whose number did not
    int torn = 0;
    int other = 0;
    int pictures() const { return whole + unread + torn + other; }
};

// Pictures the consumer is handed for `seconds`; with a writer, they are the link's, checked and
// timed from the start of their writing.
Watch watch(test::Consumer& consumer, double seconds, const test::LinkWriter* writer, std::uint8_t colour)
{
    Watch result;
    std::optional<std::uint16_t> last;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const auto sample = consumer.pull(1);
        if (!sample) continue;
        if (!writer) {
            ++result.whole;
            continue;
        }
        const test::Seen seen = test::classify(*sample);
        if (seen.writer && seen.colour == colour) {
            const test::PictureNumberRead read =
                test::readPictureNumber(sample->pixels.data(), sample->width, sample->height);
            const auto began = read.result == test::PictureNumberRead::Result::Read
                                   ? writer->writingBegan(read.number)
                                   : std::nullopt;
            // Numbers only go forward (mod 65536): a picture shown twice or out of turn is a fault.
            const bool forward = !last || static_cast<std::int16_t>(read.number - *last) > 0;
            if (!began || !forward) {
                ++result.unread;
                continue;
            }
            last = read.number;
            ++result.whole;
            result.latencies.push_back(std::chrono::duration<double, std::milli>(sample->arrived - *began).count());
        }
        else if (seen.colour != 0) ++result.torn;  // the link's colours, but not one whole picture
        else ++result.other;
    }
    return result;
}

// Waits until the consumer has pictures (of the link, with a writer).
bool warmUp(test::Consumer& consumer, bool link, std::uint8_t colour)
{
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        const auto sample = consumer.pull(1);
        if (!sample) continue;
        if (!link) return true;
        const test::Seen seen = test::classify(*sample);
        if (seen.writer && seen.colour == colour &&
            test::readPictureNumber(sample->pixels.data(), sample->width, sample->height).result ==
                test::PictureNumberRead::Result::Read)
            return true;
    }
    return false;
}

test::Request requestOf(const Case& c) { return {c.format, c.size, c.rate}; }

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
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

    const std::vector<Case> cases = {
        {PictureFormat::I420, {1280, 720}, 30, {1280, 720}}, {PictureFormat::NV12, {1280, 720}, 30, {1280, 720}},
        {PictureFormat::YUY2, {1280, 720}, 30, {1280, 720}}, {PictureFormat::UYVY, {1280, 720}, 30, {1280, 720}},
        {PictureFormat::BGRx, {1280, 720}, 30, {1280, 720}}, {PictureFormat::I420, {640, 480}, 15, {1280, 720}},
        // The room's picture at 1080p: the camera scales it down, which the baseline never does.
        {PictureFormat::I420, {1280, 720}, 30, {1920, 1080}}, {PictureFormat::BGRx, {1280, 720}, 30, {1920, 1080}},
    };

    // The camera host, fed at 30 a second.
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
    test::LinkWriter writer(900, test::LinkWriter::Numbering::Blocks);
    writer.startStream(cases.front().link, 30);
    QDBusMessage set = QDBusMessage::createMethodCall(camerahost::CameraPropertiesBus::kService,
                                                      camerahost::CameraPropertiesBus::kObject,
                                                      "org.freedesktop.DBus.Properties", "Set");
    set << QString(camerahost::CameraPropertiesBus::kInterface) << QString("LinkAddress")
        << QVariant::fromValue(QDBusVariant(QVariant::fromValue(900u)));
    bus.connection().call(set, QDBus::Block, 5000);

    struct Result {
        Watch link;
        std::uint64_t written = 0;
        double cameraCpu = 0;
        Watch plain;
        double plainCpu = 0;
    };
    std::vector<Result> results;
    const bench::MachinePauses machine;
    for (const Case& c : cases) {
        Result r;
        writer.setSize(c.link);
        const std::uint8_t colour = test::sizeColour(c.link);
        {
            test::Consumer consumer("tessura-camera", requestOf(c));
            if (!warmUp(consumer, true, colour)) std::fprintf(stderr, "camera_bench: %s: no link pictures\n", c.name().c_str());
            const std::uint64_t written0 = writer.picturesWritten();
            const double cpu0 = cpuSeconds(static_cast<pid_t>(camera.processId()));
            r.link = watch(consumer, seconds, &writer, colour);
            r.cameraCpu = cpuSeconds(static_cast<pid_t>(camera.processId())) - cpu0;
            r.written = writer.picturesWritten() - written0;
        }

        // The baseline: a plain GStreamer source of the same pictures published on PipeWire.
        QProcess source;
        source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const std::string caps = std::string("video/x-raw,format=") + camerahost::formatName(c.format) +
                                 ",width=" + std::to_string(c.size.width) + ",height=" + std::to_string(c.size.height) +
                                 ",framerate=" + std::to_string(c.rate) + "/1";
        source.start("gst-launch-1.0",
                     {"-q", "videotestsrc", "is-live=true", "!", QString::fromStdString(caps), "!", "pipewiresink",
                      "mode=provide",
                      "stream-properties=props,media.class=Video/Source,node.name=bench-baseline,media.role=Camera"});
        if (source.waitForStarted(5000) && waitForNode(daemons, "bench-baseline", 10)) {
            test::Consumer consumer("bench-baseline", requestOf(c));
            warmUp(consumer, false, 0);
            const double cpu0 = cpuSeconds(static_cast<pid_t>(source.processId()));
            r.plain = watch(consumer, seconds, nullptr, 0);
            r.plainCpu = cpuSeconds(static_cast<pid_t>(source.processId())) - cpu0;
        }
        source.terminate();
        source.waitForFinished(5000);
        // The node must be gone before the next case looks for it.
        for (int i = 0; i < 50 && waitForNode(daemons, "bench-baseline", 0.1); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        results.push_back(r);
    }
    writer.stopStream();
    camera.terminate();
    camera.waitForFinished(10000);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        const std::string name = c.name();
        std::printf("%s: %d whole, %d number not read back, %d torn, %d other shown; %llu written; camera host %.2f s "
                    "CPU; baseline %d shown, %.2f s CPU\n",
                    name.c_str(), r.link.whole, r.link.unread, r.link.torn, r.link.other,
                    static_cast<unsigned long long>(r.written), r.cameraCpu, r.plain.pictures(), r.plainCpu);
        bench::report({name + ": torn pictures shown", "pictures", double(r.link.torn), std::nullopt, "= 0",
                       r.link.torn == 0});
        bench::report({name + ": pictures whose number did not read back", "pictures", double(r.link.unread),
                       std::nullopt, "= 0", r.link.unread == 0});
        // At 15 a second every other picture written is shown.
        const double expected = r.written * std::min(1.0, double(c.rate) / 30.0);
        const double shown = expected > 0 ? double(r.link.whole) / expected : 0;
        bench::report({name + ": pictures shown / pictures due", "", shown, std::nullopt, ">= 0.95", shown >= 0.95});
        if (!r.link.latencies.empty()) {
            const double median = bench::percentile(r.link.latencies, 0.5);
            const double p90 = bench::percentile(r.link.latencies, 0.9);
            const double longest = bench::percentile(r.link.latencies, 1.0);
            std::printf("%s: link write to consumer over %zu: median %.1f ms, 90th percentile %.1f ms, max %.1f ms\n",
                        name.c_str(), r.link.latencies.size(), median, p90, longest);
            bench::reportAtMost(name + ": link write to consumer, median", "ms", median, std::nullopt, 40);
            bench::report({name + ": link write to consumer, 90th percentile", "ms", p90, std::nullopt, "", std::nullopt});
            bench::reportAtMost(name + ": link write to consumer, max", "ms", longest, std::nullopt, 100);
        }
        const double perPicture = r.link.whole ? r.cameraCpu * 1000 / r.link.whole : 0;
        if (r.plain.pictures() > 0)
            bench::reportRatioAtMost(name + ": camera host CPU per picture", "ms", perPicture,
                                     r.plainCpu * 1000 / r.plain.pictures(), 1.5);
        else
            bench::report({name + ": camera host CPU per picture", "ms", perPicture, std::nullopt, "<= 1.50 x baseline",
                           std::nullopt});
    }
    bench::reportLongestPause(machine, "the cases");
    return 0;
}
