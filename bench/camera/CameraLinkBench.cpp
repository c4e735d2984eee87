// The camera under load: tessura-camera on PipeWire daemons of its own, fed by a link writer at 30
// pictures a second, and watched for a while by a pipewiresrc consumer asking for one format, size
// and rate at a time.
//
// Every link picture carries its number as black and white blocks (tests/camera/PictureNumber.h),
// which the YUV formats keep; the consumer reads it back from each picture. For each case: torn
// pictures, pictures of the link whose number did not read back (unclear, failing its check, never
// written, or not after the one before), pictures shown against pictures due, the time from the
// start of a picture's writing into the link to the consumer having it (median, 90th percentile,
// longest: the camera host's share of the room's video on its way to an application), and the
// camera host's CPU time per picture shown.
//
// The CPU baseline is tessura-camera-copy: the camera host itself, built with its picture making
// switched off, so it reads the same link with the same reader and pool and hands each picture to
// the same PipeWire stream, copying the link's bytes into the negotiated buffer instead of
// cropping, scaling and converting. Each case runs the host and then the baseline, each freshly
// started, on the same link and consumer request; the ratio is what making the picture costs.
// Beside them, the cost of the picture making alone against libyuv's direct BT.601 conversion in
// this process, and the longest wait of a real-time thread beyond its wake-up over the run: the
// machine's own pauses, which a busy virtual machine makes longer than the 100 ms bound.
//
//   camera_bench [seconds per case]       (default 10; TESSURA_BINARY_DIR names the build tree)

#include "bench/BenchFigure.h"
#include "bench/MachinePauses.h"
#include "bench/ProcessCpu.h"
#include "bench/Statistics.h"
#include "platform/camerahost/CameraHost.h"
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

#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace tessura;
using camerahost::PictureFormat;
using camerahost::PictureSize;
using Clock = std::chrono::steady_clock;
using bench::cpuSeconds;

namespace {

constexpr std::uint32_t kLink = 900;

bool hasNode(const test::PipeWireDaemons& daemons, const std::string& name)
{
    return daemons.pwCli("ls Node").find("\"" + name + "\"") != std::string::npos;
}

bool waitForNode(const test::PipeWireDaemons& daemons, const std::string& name, bool present, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (hasNode(daemons, name) == present) return true;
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

// One camera host program, started on the private bus and pointed at the link.
class HostProcess {
public:
    HostProcess(const std::string& program, test::PipeWireDaemons& daemons, test::PrivateBus& bus)
        : _daemons(daemons)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QString::fromStdString(program), {});
        if (!_process.waitForStarted(5000) || !waitForNode(daemons, camerahost::kNodeName, true, 10)) {
            std::fprintf(stderr, "camera_bench: %s did not publish its camera\n", program.c_str());
            return;
        }
        QDBusMessage set = QDBusMessage::createMethodCall(camerahost::CameraPropertiesBus::kService,
                                                          camerahost::CameraPropertiesBus::kObject,
                                                          "org.freedesktop.DBus.Properties", "Set");
        set << QString(camerahost::CameraPropertiesBus::kInterface) << QString("LinkAddress")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(kLink)));
        _ready = bus.connection().call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }
    ~HostProcess()
    {
        _process.terminate();
        _process.waitForFinished(10000);
        // The node and the bus name must be gone before the next host takes them.
        waitForNode(_daemons, camerahost::kNodeName, false, 5);
    }
    bool ready() const { return _ready; }
    double cpu() const { return cpuSeconds(static_cast<pid_t>(_process.processId())); }

private:
    test::PipeWireDaemons& _daemons;
    QProcess _process;
    bool _ready = false;
};

struct Watch {
    // Writing of a whole picture began -> the consumer had it, in ms.
    std::vector<double> latencies;
    int whole = 0;      // a link picture whose number read back
    int unread = 0;     // a link picture whose number did not
    int torn = 0;
    int other = 0;
    int pictures() const { return whole + unread + torn + other; }
};

// The link's pictures the consumer is handed for `seconds`, checked and timed by their numbers.
Watch watchLink(test::Consumer& consumer, double seconds, const test::LinkWriter& writer, std::uint8_t colour)
{
    Watch result;
    std::optional<std::uint16_t> last;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const auto sample = consumer.pull(1);
        if (!sample) continue;
        const test::Seen seen = test::classify(*sample);
        if (!seen.writer || seen.colour != colour) {
            if (seen.colour != 0) ++result.torn;  // the link's colours, but not one whole picture
            else ++result.other;
            continue;
        }
        const test::PictureNumberRead read =
            test::readPictureNumber(sample->pixels.data(), sample->width, sample->height);
        const auto began = read.result == test::PictureNumberRead::Result::Read ? writer.writingBegan(read.number)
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
    return result;
}

// Every picture the consumer is handed for `seconds` (the baseline's YUV is the link's bytes, which
// show nothing readable).
Watch watchAny(test::Consumer& consumer, double seconds)
{
    Watch result;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end)
        if (consumer.pull(1)) ++result.other;
    return result;
}

// Waits until the consumer has link pictures with a number.
bool warmUpLink(test::Consumer& consumer, std::uint8_t colour)
{
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        const auto sample = consumer.pull(1);
        if (!sample) continue;
        const test::Seen seen = test::classify(*sample);
        if (seen.writer && seen.colour == colour &&
            test::readPictureNumber(sample->pixels.data(), sample->width, sample->height).result ==
                test::PictureNumberRead::Result::Read)
            return true;
    }
    return false;
}

// Waits until the host reads the link (a connection after the `accepted` the writer had taken
// before it started) and the consumer has had a second of its pictures.
bool warmUpReading(test::Consumer& consumer, const test::LinkWriter& writer, std::uint64_t accepted)
{
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline && writer.accepted() == accepted) consumer.pull(0.1);
    if (writer.accepted() == accepted) return false;
    watchAny(consumer, 1);
    return true;
}

test::Request requestOf(const Case& c) { return {c.format, c.size, c.rate}; }

// The picture making alone, in this process: the camera host's converter against libyuv's direct
// conversion (BT.601, no crop or scale) of the same 1280 x 720 picture, in ms a picture.
struct ConversionCost {
    double ours = 0;
    double direct = 0;
};
ConversionCost conversionCost(PictureFormat format, int rounds)
{
    const videolink::FrameSize link{1280, 720};
    const PictureSize size{1280, 720};
    const std::vector<std::uint8_t> picture = test::makePicture(link, 1);
    std::vector<std::uint8_t> out(camerahost::pictureLayout(format, size).bytes);
    camerahost::PictureConverter converter;
    const int w = size.width, h = size.height;
    std::uint8_t* y = out.data();
    const auto direct = [&] {
        switch (format) {
        case PictureFormat::I420:
            libyuv::ARGBToI420(picture.data(), w * 4, y, w, y + w * h, w / 2, y + w * h * 5 / 4, w / 2, w, h);
            break;
        case PictureFormat::NV12: libyuv::ARGBToNV12(picture.data(), w * 4, y, w, y + w * h, w, w, h); break;
        case PictureFormat::YUY2: libyuv::ARGBToYUY2(picture.data(), w * 4, y, w * 2, w, h); break;
        case PictureFormat::UYVY: libyuv::ARGBToUYVY(picture.data(), w * 4, y, w * 2, w, h); break;
        case PictureFormat::BGRx: libyuv::ARGBCopy(picture.data(), w * 4, y, w * 4, w, h); break;
        }
    };
    const auto ours = [&] { converter.convert(picture.data(), w, h, format, size, out.data(), out.size()); };
    const auto time = [rounds](const auto& work) {
        work();  // scratch buffers made, caches warm
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) work();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
    };
    // Alternated, so a change of the machine's load falls on both.
    ConversionCost cost;
    for (int i = 0; i < 3; ++i) {
        cost.ours += time(ours) / 3;
        cost.direct += time(direct) / 3;
    }
    return cost;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const char* binaryDir = std::getenv("TESSURA_BINARY_DIR");
    const std::string build = std::string(binaryDir ? binaryDir : ".");
    const std::string hostProgram = build + "/VirtualCamera/tessura-camera";
    const std::string copyProgram = build + "/bench/camera/tessura-camera-copy";

    std::printf("camera_bench: CPU baseline: tessura-camera-copy, the camera host built with its picture making "
                "switched off (the same link reader, pool and PipeWire stream; each picture goes out as the link's "
                "bytes, copied into the negotiated buffer, not cropped, scaled or converted)\n");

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

    test::LinkWriter writer(kLink, test::LinkWriter::Numbering::Blocks);
    writer.startStream(cases.front().link, 30);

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
            HostProcess host(hostProgram, daemons, bus);
            test::Consumer consumer(camerahost::kNodeName, requestOf(c));
            if (!host.ready() || !warmUpLink(consumer, colour))
                std::fprintf(stderr, "camera_bench: %s: no link pictures\n", c.name().c_str());
            const std::uint64_t written0 = writer.picturesWritten();
            const double cpu0 = host.cpu();
            r.link = watchLink(consumer, seconds, writer, colour);
            r.cameraCpu = host.cpu() - cpu0;
            r.written = writer.picturesWritten() - written0;
        }
        {
            const std::uint64_t accepted = writer.accepted();
            HostProcess copy(copyProgram, daemons, bus);
            test::Consumer consumer(camerahost::kNodeName, requestOf(c));
            if (!copy.ready() || !warmUpReading(consumer, writer, accepted))
                std::fprintf(stderr, "camera_bench: %s: the baseline read no link\n", c.name().c_str());
            const double cpu0 = copy.cpu();
            r.plain = watchAny(consumer, seconds);
            r.plainCpu = copy.cpu() - cpu0;
        }
        results.push_back(r);
    }
    writer.stopStream();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        const std::string name = c.name();
        std::printf("%s: %d whole, %d number not read back, %d torn, %d other shown; %llu written; camera host %.2f s "
                    "CPU; baseline (host copying) %d shown, %.2f s CPU\n",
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
        // What the host adds to a bare pass of the same pictures is its picture making: a figure
        // to know, with no bound of its own.
        const double perPicture = r.link.whole ? r.cameraCpu * 1000 / r.link.whole : 0;
        std::optional<double> baseline;
        if (r.plain.pictures() > 0) baseline = r.plainCpu * 1000 / r.plain.pictures();
        bench::report({name + ": camera host CPU per picture, baseline the host copying", "ms", perPicture, baseline, "",
                       std::nullopt});
    }

    // The picture making alone at 1280 x 720 (BT.709 there), against libyuv's direct conversion.
    for (PictureFormat format : {PictureFormat::I420, PictureFormat::NV12, PictureFormat::YUY2, PictureFormat::UYVY}) {
        const ConversionCost cost = conversionCost(format, 200);
        bench::report({std::string("conversion ") + camerahost::formatName(format) +
                           " 1280x720 BT.709 per picture, baseline libyuv's direct BT.601",
                       "ms", cost.ours, cost.direct, "", std::nullopt});
    }
    bench::reportLongestPause(machine, "the cases");
    return 0;
}
