// The camera under load: tessura-camera on PipeWire daemons of its own, fed by a link writer at 30
// pictures a second, and watched for a while by a pipewiresrc consumer asking for one format, size
// and rate at a time.
//
// Every link picture carries its number as black and white blocks (tests/camera/PictureNumber.h),
// which the YUV formats keep; the consumer reads it back from each picture. For each case: torn
// pictures, pictures of the link whose number did not read back (unclear, failing its check, never
// written, or not after the one before), pictures not of the link (the placeholder), pictures shown
// against pictures due (those written while the consumer was watched), the time from the start of
// a picture's writing into the link to the consumer having it (median, 90th percentile, longest:
// the camera host's share of the room's video on its way to an application), and the camera host's
// CPU time per picture shown. Those count only once the host has run for a second: the first
// pictures wait while the host, PipeWire and the consumer start, and then come all at once; the
// first one's delay is a figure of its own.
//
// The CPU baseline is tessura-camera-copy: the camera host itself, built with its picture making
// switched off, so it reads the same link with the same reader and pool and hands each picture to
// the same PipeWire stream, copying the link's bytes into the negotiated buffer instead of
// cropping, scaling and converting. Each case runs the host and the baseline in turns, each freshly
// started, on the same link and consumer request, several times: one window of a few seconds per
// program moves with the load of a shared machine as much as the difference being measured, so the
// figures are the medians over the runs, with their range, and the ratio the median of each pair's.
// Beside them, the cost of the picture making alone against libyuv's direct BT.601 conversion in
// this process, and the longest wait of a real-time thread beyond its wake-up over the run: the
// machine's own pauses, which a busy virtual machine makes longer than the 100 ms bound.
//
//   camera_bench [seconds per case and program] [runs]    (default 10 s in 5 runs of each program;
//                                                          TESSURA_BINARY_DIR names the build tree)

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

// What the consumer showed of the link while the camera host ran, over all the runs of a case.
struct LinkTally {
    std::vector<double> latencies;  // of the pictures due that were shown: writing began -> the consumer had it, ms
    int due = 0;     // pictures written while the consumer was watched, but for those the camera may leave out
    int shown = 0;   // of those, pictures whose number read back, each after the one before
    int unread = 0;  // a link picture whose number did not read back, was never written or went back
    int torn = 0;    // the link's colours, but not one whole picture
    int other = 0;   // not a picture of the link (the camera's placeholder)
};

// Classifies and times the link pictures a consumer is handed, numbered mod 65536 from the first
// one written after the watch began. Those written while it watches are due, but for the ones the
// camera's rate lets it leave out: at half the link's rate it shows a picture when the last one
// shown is far enough behind, which is one of every two in a row while the link keeps its pace and
// may be two in a row when it does not; a picture is missing only where two in a row did not come.
class LinkWatch {
public:
    // `skippable`: pictures in a row the camera may leave out (0 at the link's rate, 1 at half).
    LinkWatch(const test::LinkWriter& writer, std::uint8_t colour, int skippable, LinkTally& tally)
        : _writer(writer), _colour(colour), _skippable(skippable), _tally(tally), _first(writer.picturesBegun())
    {
    }

    // Looks at one picture; its number's place after the watch began (negative: before) when it
    // is a whole link picture in turn.
    std::optional<int> take(const test::Sample& sample)
    {
        const test::Seen seen = test::classify(sample);
        if (!seen.writer || seen.colour != _colour) {
            if (seen.colour != 0) ++_tally.torn;
            else ++_tally.other;
            return std::nullopt;
        }
        const test::PictureNumberRead read =
            test::readPictureNumber(sample.pixels.data(), sample.width, sample.height);
        const auto began = read.result == test::PictureNumberRead::Result::Read ? _writer.writingBegan(read.number)
                                                                                : std::nullopt;
        // Numbers only go forward (mod 65536): a picture shown twice or out of turn is a fault.
        const bool forward = !_any || static_cast<std::int16_t>(read.number - _last) > 0;
        if (!began || !forward) {
            ++_tally.unread;
            return std::nullopt;
        }
        _any = true;
        _last = read.number;
        const int place = static_cast<std::int16_t>(read.number - static_cast<std::uint16_t>(_first));
        if (place >= 0 && (!_end || place < *_end)) {
            _tally.due += 1 + missingBefore(place);
            ++_tally.shown;
            _lastShown = place;
            _tally.latencies.push_back(std::chrono::duration<double, std::milli>(sample.arrived - *began).count());
        }
        return place;
    }

    // The watch ends: no picture written from now on is due. Those written before are still taken
    // until one written later comes (then every one before it came or was dropped), for a second
    // at most.
    void finish(test::Consumer& consumer)
    {
        _end = static_cast<int>(_writer.picturesBegun() - _first);
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < deadline)
            if (const auto sample = consumer.pull(0.1))
                if (const auto place = take(*sample); place && *place >= *_end) break;
        _tally.due += missingBefore(*_end);
    }

private:
    // Pictures due between the last one shown and the one at `place`.
    int missingBefore(int place) const { return (place - _lastShown - 1) / (_skippable + 1); }

    const test::LinkWriter& _writer;
    const std::uint8_t _colour;
    const int _skippable;
    LinkTally& _tally;
    const std::uint64_t _first;
    bool _any = false;  // a link picture was taken
    std::uint16_t _last = 0;
    int _lastShown = -1;       // place of the last picture due that was shown
    std::optional<int> _end;  // place of the first picture written after the watch ended
};

// Pictures the consumer had for `seconds`, seen by `look` (each one, as it comes).
template <typename Look>
int watch(test::Consumer& consumer, double seconds, Look look)
{
    int pictures = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (auto sample = consumer.pull(std::min(0.1, std::chrono::duration<double>(end - Clock::now()).count()))) {
            ++pictures;
            look(*sample);
        }
    }
    return pictures;
}

// What a camera host shows before this is not counted: what queued in PipeWire and the consumer
// while both started comes out late, all at once, and tells nothing of the host's pace.
void settle(test::Consumer& consumer) { watch(consumer, 1.0, [](const test::Sample&) {}); }

// The first link picture with a number the consumer has: the time from its writing to the
// consumer having it, which takes in the start of the host's reading, of the PipeWire stream and
// of the consumer.
std::optional<double> firstLinkPicture(test::Consumer& consumer, const test::LinkWriter& writer, std::uint8_t colour)
{
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        const auto sample = consumer.pull(1);
        if (!sample) continue;
        const test::Seen seen = test::classify(*sample);
        if (!seen.writer || seen.colour != colour) continue;
        const test::PictureNumberRead read =
            test::readPictureNumber(sample->pixels.data(), sample->width, sample->height);
        if (read.result != test::PictureNumberRead::Result::Read) continue;
        if (const auto began = writer.writingBegan(read.number))
            return std::chrono::duration<double, std::milli>(sample->arrived - *began).count();
    }
    return std::nullopt;
}

// Waits until the host reads the link (a connection after the `accepted` the writer had taken
// before it started).
bool waitForReading(test::Consumer& consumer, const test::LinkWriter& writer, std::uint64_t accepted)
{
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline && writer.accepted() == accepted) consumer.pull(0.1);
    return writer.accepted() != accepted;
}

test::Request requestOf(const Case& c) { return {c.format, c.size, c.rate}; }

// The picture making alone, in this process: the camera host's converter against libyuv's direct
// conversion (BT.601, no crop or scale) of the same 1280 x 720 picture, in ms of this thread's CPU
// a picture, `alternations` times each in turns.
struct ConversionCost {
    std::vector<double> ours;
    std::vector<double> direct;
};
ConversionCost conversionCost(PictureFormat format, int rounds, int alternations)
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
    const auto threadCpuMs = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    };
    const auto time = [&](const auto& work) {
        work();  // scratch buffers made, caches warm
        const double start = threadCpuMs();
        for (int i = 0; i < rounds; ++i) work();
        return (threadCpuMs() - start) / rounds;
    };
    ConversionCost cost;
    for (int i = 0; i < alternations; ++i) {
        cost.ours.push_back(time(ours));
        cost.direct.push_back(time(direct));
    }
    return cost;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    const char* binaryDir = std::getenv("TESSURA_BINARY_DIR");
    const std::string build = std::string(binaryDir ? binaryDir : ".");
    const std::string hostProgram = build + "/VirtualCamera/tessura-camera";
    const std::string copyProgram = build + "/bench/camera/tessura-camera-copy";

    std::printf("camera_bench: CPU baseline: tessura-camera-copy, the camera host built with its picture making "
                "switched off (the same link reader, pool and PipeWire stream; each picture goes out as the link's "
                "bytes, copied into the negotiated buffer, not cropped, scaled or converted); each case runs the "
                "host and the baseline in turns, %d times each for %.1f s\n",
                runs, seconds / runs);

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
        LinkTally link;
        std::vector<double> first;  // per run of the host: its first link picture's delay, ms
        // Per run, in turns: CPU ms a picture shown of the host and of the baseline.
        std::vector<double> hostCpu;
        std::vector<double> copyCpu;
    };
    std::vector<Result> results;
    const bench::MachinePauses machine;
    const double window = seconds / runs;
    for (const Case& c : cases) {
        Result r;
        writer.setSize(c.link);
        const std::uint8_t colour = test::sizeColour(c.link);
        for (int run = 0; run < runs; ++run) {
            std::optional<double> hostMs, copyMs;
            int hostPictures = 0, copyPictures = 0, shown = 0, due = 0;
            {
                HostProcess host(hostProgram, daemons, bus);
                test::Consumer consumer(camerahost::kNodeName, requestOf(c));
                const std::optional<double> first = host.ready() ? firstLinkPicture(consumer, writer, colour)
                                                                 : std::nullopt;
                if (!first) {
                    std::fprintf(stderr, "camera_bench: %s: no link pictures\n", c.name().c_str());
                    continue;
                }
                r.first.push_back(*first);
                settle(consumer);
                const int shownBefore = r.link.shown, dueBefore = r.link.due;
                LinkWatch link(writer, colour, c.rate < 30 ? 30 / c.rate - 1 : 0, r.link);
                const double cpu0 = host.cpu();
                hostPictures = watch(consumer, window, [&](const test::Sample& sample) { link.take(sample); });
                const double cpu = host.cpu() - cpu0;
                link.finish(consumer);
                shown = r.link.shown - shownBefore;
                due = r.link.due - dueBefore;
                if (hostPictures > 0) hostMs = cpu * 1000 / hostPictures;
            }
            {
                const std::uint64_t accepted = writer.accepted();
                HostProcess copy(copyProgram, daemons, bus);
                test::Consumer consumer(camerahost::kNodeName, requestOf(c));
                if (!copy.ready() || !waitForReading(consumer, writer, accepted)) {
                    std::fprintf(stderr, "camera_bench: %s: the baseline read no link\n", c.name().c_str());
                    continue;
                }
                settle(consumer);
                const double cpu0 = copy.cpu();
                // The baseline's YUV is the link's bytes, which show nothing readable: only counted.
                copyPictures = watch(consumer, window, [](const test::Sample&) {});
                const double cpu = copy.cpu() - cpu0;
                if (copyPictures > 0) copyMs = cpu * 1000 / copyPictures;
            }
            std::printf("%s: run %d: camera host: first link picture after %.0f ms, %d of %d due shown, %.2f ms CPU a "
                        "picture over %d; baseline: %.2f ms CPU a picture over %d\n",
                        c.name().c_str(), run + 1, r.first.back(), shown, due, hostMs.value_or(0), hostPictures,
                        copyMs.value_or(0), copyPictures);
            // Only a whole pair: its two runs saw the same load.
            if (hostMs && copyMs) {
                r.hostCpu.push_back(*hostMs);
                r.copyCpu.push_back(*copyMs);
            }
        }
        results.push_back(r);
    }
    writer.stopStream();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        const LinkTally& t = r.link;
        const std::string name = c.name();
        std::printf("%s: %d of %d due shown, %d number not read back, %d torn, %d not of the link\n", name.c_str(),
                    t.shown, t.due, t.unread, t.torn, t.other);
        bench::report({name + ": torn pictures shown", "pictures", double(t.torn), std::nullopt, "= 0", t.torn == 0});
        bench::report({name + ": pictures whose number did not read back", "pictures", double(t.unread), std::nullopt,
                       "= 0", t.unread == 0});
        bench::report({name + ": pictures not of the link shown", "pictures", double(t.other), std::nullopt, "= 0",
                       t.other == 0});
        const double shown = t.due > 0 ? double(t.shown) / t.due : 0;
        bench::report({name + ": pictures shown / pictures due", "", shown, std::nullopt, ">= 0.95", shown >= 0.95});
        if (!t.latencies.empty()) {
            const double median = bench::percentile(t.latencies, 0.5);
            const double p90 = bench::percentile(t.latencies, 0.9);
            const double longest = bench::percentile(t.latencies, 1.0);
            std::printf("%s: link write to consumer over %zu: median %.1f ms, 90th percentile %.1f ms, max %.1f ms\n",
                        name.c_str(), t.latencies.size(), median, p90, longest);
            bench::reportAtMost(name + ": link write to consumer, median", "ms", median, std::nullopt, 40);
            bench::report({name + ": link write to consumer, 90th percentile", "ms", p90, std::nullopt, "", std::nullopt});
            bench::reportAtMost(name + ": link write to consumer, max", "ms", longest, std::nullopt, 100);
        }
        bench::reportAlternated(name + ": first link picture, link write to consumer", "ms", r.first, {});
        // What the host adds to a bare pass of the same pictures is its picture making: a figure
        // to know, with no bound of its own.
        bench::reportAlternated(name + ": camera host CPU per picture, baseline the host copying", "ms", r.hostCpu,
                                r.copyCpu);
    }

    // The picture making alone at 1280 x 720 (BT.709 there), against libyuv's direct conversion.
    for (PictureFormat format : {PictureFormat::I420, PictureFormat::NV12, PictureFormat::YUY2, PictureFormat::UYVY}) {
        const ConversionCost cost = conversionCost(format, 100, 5);
        bench::reportAlternated(std::string("conversion ") + camerahost::formatName(format) +
                                    " 1280x720 BT.709 per picture, baseline libyuv's direct BT.601",
                                "ms", cost.ours, cost.direct);
    }
    bench::reportLongestPause(machine, "the cases");
    return 0;
}
