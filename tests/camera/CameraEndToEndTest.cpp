// tessura-camera as applications meet it: the real program on PipeWire daemons of the test's own,
// GStreamer consumers of its node, and a scripted client serving the video link.
#include "platform/camerahost/CameraPropertiesBus.h"
#include "platform/paths/Paths.h"
#include "platform/resources/Resources.h"
#include "tests/camera/BrowserConsumer.h"
#include "tests/camera/CameraConsumer.h"
#include "tests/camera/LinkWriter.h"
#include "tests/camera/NotificationRecorder.h"
#include "tests/camera/PrivateBus.h"
#include "tests/support/HelperLifetime.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/support/TestSupport.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QCoreApplication>
#include <QProcess>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace tessura;
using videolink::FrameSize;
using camerahost::PictureFormat;
using camerahost::PictureSize;

namespace {

using Clock = std::chrono::steady_clock;
using test::Consumer;
using test::Seen;
using test::classify;

class CameraEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override
    {
        daemons = &test::PipeWireDaemons::start(false);
        ASSERT_TRUE(daemons->isRunning()) << "the PipeWire daemons did not start:\n" << daemons->logTail();
        bus = std::make_unique<test::PrivateBus>("camera-end-to-end");
        ASSERT_TRUE(bus->isConnected());
        notifications = std::make_unique<test::NotificationRecorder>(bus->connection());
        ASSERT_TRUE(notifications->isConnected());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus->address());
        prepare(env);
        camera.setProcessEnvironment(env);
        camera.setProcessChannelMode(QProcess::MergedChannels);
        test::followTestProgram(camera);
        camera.start(QString::fromStdString(test::binaryDir() + "/VirtualCamera/tessura-camera"), {});
        ASSERT_TRUE(camera.waitForStarted(5000));
        // A consumer started before the node exists would be dropped and then wait forever.
        ASSERT_TRUE(test::waitUntil([&] { return daemons->pwCli("ls Node").find("tessura-camera") != std::string::npos; },
                                    10000));
        ASSERT_TRUE(test::waitUntil([&] { return notifications->count("zvrnet.plugin.message.init") == 1; }));
    }

    void TearDown() override
    {
        camera.terminate();
        camera.waitForFinished(10000);
        log += camera.readAll().toStdString();
        if (HasFailure()) std::fprintf(stderr, "tessura-camera said:\n%s\n", log.c_str());
    }

    // What a test changes of the camera host's environment before it starts.
    virtual void prepare(QProcessEnvironment&) {}

    QDBusMessage setLinkAddress(std::uint32_t address)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(camerahost::CameraPropertiesBus::kService,
                                                           camerahost::CameraPropertiesBus::kObject,
                                                           "org.freedesktop.DBus.Properties", "Set");
        call << QString(camerahost::CameraPropertiesBus::kInterface) << QString("LinkAddress")
             << QVariant::fromValue(QDBusVariant(QVariant::fromValue(address)));
        return bus->connection().call(call, QDBus::Block, 5000);
    }

    QVariant property(const char* name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(camerahost::CameraPropertiesBus::kService,
                                                           camerahost::CameraPropertiesBus::kObject,
                                                           "org.freedesktop.DBus.Properties", "Get");
        call << QString(camerahost::CameraPropertiesBus::kInterface) << QString(name);
        const QDBusMessage reply = bus->connection().call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    }

    std::string cameraLog()
    {
        log += camera.readAll().toStdString();
        return log;
    }

    std::size_t logged(const std::string& line)
    {
        const std::string text = cameraLog();
        std::size_t count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    }

    // Pulls pictures until one is a whole writer picture of the colour; false after seconds.
    template <typename Pulling>
    bool waitForWriter(Pulling& consumer, std::uint8_t colour, double seconds, std::optional<test::Sample>* last = nullptr)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            QCoreApplication::processEvents();
            auto sample = consumer.pull(1);
            if (!sample) continue;
            const Seen seen = classify(*sample);
            if (last) *last = std::move(sample);
            if (seen.writer && seen.colour == colour) return true;
        }
        return false;
    }

    test::TempHome home;
    test::PipeWireDaemons* daemons = nullptr;
    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<test::NotificationRecorder> notifications;
    QProcess camera;
    std::string log;
};

TEST_F(CameraEndToEndTest, TwoConsumersLinkOnceStartedAndTheLastOneStops)
{
    // No link address: the camera looks for no link, so every start comes from its consumers.
    ASSERT_EQ(setLinkAddress(0).type(), QDBusMessage::ReplyMessage);
    Consumer first;
    ASSERT_TRUE(first.pull(10)) << "the first consumer gets pictures";
    Consumer second;
    ASSERT_TRUE(second.pull(10)) << "the second consumer gets pictures";
    ASSERT_TRUE(test::waitUntil([&] { return cameraLog().find("consumers linked: 2") != std::string::npos; }, 5000));
    EXPECT_EQ(notifications->count("zvrnet.plugin.message.start"), 1);

    first.stop();
    ASSERT_TRUE(test::waitUntil([&] {
        const std::string text = cameraLog();
        return text.rfind("consumers linked: 1") > text.rfind("consumers linked: 2");
    }, 5000));
    // The sound server pauses a stream that lost its consumers on its own time, with nothing of
    // ours to wait for: a while passes in which a stop would come. The time is the point here; a
    // camera that keeps streaming for its last consumer sends none however long the wait.
    test::spin(300);
    EXPECT_EQ(notifications->count("zvrnet.plugin.message.stop"), 0);
    second.stop();
    EXPECT_TRUE(test::waitUntil([&] { return notifications->count("zvrnet.plugin.message.stop") == 1; }, 5000));
    EXPECT_EQ(notifications->count("zvrnet.plugin.message.start"), 1);
}

TEST_F(CameraEndToEndTest, ConsumersSeeTheLinkWholeAndThePlaceholderWhileItIsAway)
{
    std::string version;
    ASSERT_TRUE(paths::readFile(resources::path("versions/tessura-camera", "version"), version));
    EXPECT_EQ(property("Version").toString().toStdString() + "\n", version);
    EXPECT_EQ(property("LinkAddress").toUInt(), 40000u);

    auto writer = std::make_unique<test::LinkWriter>(700);
    writer->startStream({1920, 1080}, 30);
    ASSERT_EQ(setLinkAddress(700).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(property("LinkAddress").toUInt(), 700u);

    Consumer consumer;
    ASSERT_TRUE(waitForWriter(consumer, 0xC0, 10)) << "1080p pictures from the link " << consumer.error();

    // A stretch of 1080p pictures: each one whole, the counters rising.
    int whole = 0, torn = 0;
    std::optional<std::uint8_t> last;
    bool rising = true;
    for (int i = 0; i < 45; ++i) {
        const auto sample = consumer.pull(2);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->width, 1280);
        EXPECT_EQ(sample->height, 720);
        const Seen seen = classify(*sample);
        if (!seen.writer || seen.colour != 0xC0) {
            ++torn;
            continue;
        }
        ++whole;
        // A counter may read a little lower after scaling and YUV: a small step back is no step back.
        if (last && std::uint8_t(seen.counter - *last + 4) > 19) rising = false;
        last = seen.counter;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_GE(whole, 45);
    EXPECT_TRUE(rising);

    writer->setSize({640, 360});
    EXPECT_TRUE(waitForWriter(consumer, 0x30, 5)) << "360p pictures, scaled to the camera's size";
    writer->setSize({1280, 720});
    EXPECT_TRUE(waitForWriter(consumer, 0x90, 5)) << "720p pictures";

    // The client stops serving: the placeholder comes back.
    std::string placeholder;
    ASSERT_TRUE(paths::readFile(resources::path("frame_720p", "bgra"), placeholder, 64u << 20));
    const auto isPlaceholder = [&](const Consumer::Sample& sample) {
        for (const auto& [x, y] : {std::pair{640, 360}, std::pair{100, 100}, std::pair{1100, 600}}) {
            const auto* want = reinterpret_cast<const std::uint8_t*>(placeholder.data()) + (std::size_t(y) * 1280 + x) * 4;
            const auto* got = sample.at(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(want[c]) - int(got[c])) > 2) return false;
        }
        return true;
    };
    writer.reset();
    const auto stopped = Clock::now();
    bool back = false;
    while (!back && Clock::now() - stopped < std::chrono::seconds(5)) {
        const auto sample = consumer.pull(1);
        back = sample && isPlaceholder(*sample);
    }
    EXPECT_TRUE(back);
    const double seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
    std::printf("placeholder back %.2f s after the link went away\n", seconds);

    writer = std::make_unique<test::LinkWriter>(700);
    writer->startStream({1280, 720}, 30);
    EXPECT_TRUE(waitForWriter(consumer, 0x90, 10)) << "pictures again once the link is back";
}

}  // namespace

namespace {

// Every format at every size, at 30 and at 15 pictures a second in turn, one consumer after the
// other: each gets what it asked for, and the link's pictures in it whole.
TEST_F(CameraEndToEndTest, EveryFormatAndSizeShowsTheLinkWhole)
{
    test::LinkWriter writer(710);
    writer.startStream({1280, 720}, 30);
    ASSERT_EQ(setLinkAddress(710).type(), QDBusMessage::ReplyMessage);
    int turn = 0;
    for (PictureFormat format : camerahost::kOfferedFormats) {
        for (PictureSize size : camerahost::kOfferedSizes) {
            const int rate = camerahost::kOfferedRates[turn++ % 2];
            SCOPED_TRACE(testing::Message() << camerahost::formatName(format) << " " << size.width << "x" << size.height
                                            << " at " << rate);
            Consumer consumer("tessura-camera", {format, size, rate});
            std::optional<test::Sample> last;
            ASSERT_TRUE(waitForWriter(consumer, 0x90, 10, &last))
                << (last ? "the last picture is not the link's" : "no picture: " + consumer.error()) << "\n"
                << cameraLog();
            EXPECT_EQ(last->format, camerahost::formatName(format));
            EXPECT_EQ(last->width, size.width);
            EXPECT_EQ(last->height, size.height);
            EXPECT_EQ(last->rate, rate);
        }
    }
}

// The room's colours as programs show them. The room: six flat patches of strong colours and a
// grey over the middle that every size keeps, a white strip below. Every YUV format at every size is
// made BGRx by GStreamer's own videoconvert (GStreamer programs, which are told no matrix and assume
// one by the size), and every format is read at the full size by a PipeWire consumer that goes by
// the matrix the camera announces. Each patch must come within 8 steps of what was sent: YUV
// written with one matrix and read with the other is up to 33 steps off in the green.
TEST_F(CameraEndToEndTest, ProgramsShowTheRoomsColours)
{
    using Rgb = std::array<int, 3>;
    struct Patch {
        int column, row;
        Rgb rgb;
    };
    const Patch patches[] = {{0, 0, {30, 220, 40}},  {1, 0, {230, 30, 30}},  {2, 0, {200, 60, 200}},
                             {0, 1, {40, 60, 200}},  {1, 1, {60, 200, 210}}, {2, 1, {128, 128, 128}}};
    constexpr PictureSize kRoom{1280, 720};
    // The 4:3 sizes keep the room's 960 middle columns.
    constexpr int kLeft = 160, kCell = 320, kRow = 300;
    std::vector<std::uint8_t> room(std::size_t(kRoom.width) * kRoom.height * 4, 0);
    for (int y = 0; y < kRoom.height; ++y)
        for (int x = kLeft; x < kRoom.width - kLeft; ++x) {
            const Rgb rgb = y >= 2 * kRow ? Rgb{255, 255, 255} : patches[(y / kRow) * 3 + (x - kLeft) / kCell].rgb;
            std::uint8_t* p = room.data() + (std::size_t(y) * kRoom.width + x) * 4;
            p[0] = std::uint8_t(rgb[2]);
            p[1] = std::uint8_t(rgb[1]);
            p[2] = std::uint8_t(rgb[0]);
            p[3] = 255;
        }
    test::LinkWriter writer(750);
    writer.setPicture(room);
    writer.startStream({kRoom.width, kRoom.height}, 30);
    ASSERT_EQ(setLinkAddress(750).type(), QDBusMessage::ReplyMessage);

    // Where a point of the room lands in a picture of the camera.
    const auto at = [&](const test::Sample& sample, int x, int y) {
        const camerahost::CropRect crop = camerahost::cropFor(kRoom.width, kRoom.height, {sample.width, sample.height});
        return sample.at((x - crop.x) * sample.width / crop.width, (y - crop.y) * sample.height / crop.height);
    };
    const auto near = [](const std::uint8_t* bgrx, const Rgb& rgb) {
        return std::abs(bgrx[2] - rgb[0]) <= 8 && std::abs(bgrx[1] - rgb[1]) <= 8 && std::abs(bgrx[0] - rgb[2]) <= 8;
    };
    // The room rather than the placeholder: the grey and the white keep their values whatever the
    // matrix.
    const auto isRoom = [&](const test::Sample& sample) {
        return near(at(sample, kLeft + 5 * kCell / 2, kRow * 3 / 2), patches[5].rgb) &&
               near(at(sample, kRoom.width / 2, kRoom.height - 30), {255, 255, 255});
    };
    const auto expectColours = [&](auto& consumer, auto fault) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::optional<test::Sample> sample;
        while (Clock::now() < deadline && !(sample && isRoom(*sample))) {
            QCoreApplication::processEvents();
            if (auto pulled = consumer.pull(1)) sample = std::move(pulled);
        }
        ASSERT_TRUE(sample && isRoom(*sample)) << (sample ? "the room never came" : "no picture: " + fault()) << "\n"
                                               << cameraLog();
        for (const Patch& patch : patches) {
            const std::uint8_t* seen = at(*sample, kLeft + patch.column * kCell + kCell / 2, patch.row * kRow + kRow / 2);
            EXPECT_TRUE(near(seen, patch.rgb))
                << sample->width << "x" << sample->height << ": " << patch.rgb[0] << "," << patch.rgb[1] << ","
                << patch.rgb[2] << " shows as " << int(seen[2]) << "," << int(seen[1]) << "," << int(seen[0]);
        }
    };

    for (PictureFormat format : camerahost::kOfferedFormats) {
        if (format == PictureFormat::BGRx) continue;
        for (PictureSize size : camerahost::kOfferedSizes) {
            SCOPED_TRACE(testing::Message() << "GStreamer, " << camerahost::formatName(format) << " " << size.width
                                            << "x" << size.height);
            Consumer consumer("tessura-camera", {format, size, 30, true});
            expectColours(consumer, [&] { return consumer.error(); });
        }
        SCOPED_TRACE(testing::Message() << "PipeWire, " << camerahost::formatName(format));
        test::BrowserConsumer browser({camerahost::formatName(format)});
        ASSERT_EQ(browser.listCameras(), "");
        ASSERT_TRUE(browser.open("Tessura", {1280, 720}, 30));
        expectColours(browser, [&] { return browser.fault(); });
    }
}

// A browser lists the camera with every format it can take at every size, and opens it asking for
// its whole list or for one format at a time: pictures come in each, whole, with a header and of
// the format's exact length.
TEST_F(CameraEndToEndTest, ABrowserListsTheCameraAndGetsPicturesInEveryFormat)
{
    test::LinkWriter writer(720);
    writer.startStream({1280, 720}, 30);
    ASSERT_EQ(setLinkAddress(720).type(), QDBusMessage::ReplyMessage);
    {
        test::BrowserConsumer browser;
        ASSERT_EQ(browser.listCameras(), "");
        ASSERT_EQ(browser.cameras(), std::vector<std::string>{"Tessura"});
        std::vector<test::BrowserConsumer::Capability> expected;
        for (PictureFormat format : camerahost::kOfferedFormats)
            for (PictureSize size : camerahost::kOfferedSizes)
                if (format != PictureFormat::BGRx)
                    expected.push_back({camerahost::formatName(format), size.width, size.height, 30});
        EXPECT_EQ(browser.capabilities("Tessura"), expected);
    }

    struct Case {
        std::vector<std::string> formats;
        PictureSize preferred;
        const char* gets;
    };
    const std::vector<Case> cases = {
        {test::BrowserConsumer::browserFormats(), {640, 480}, "I420"},
        {test::BrowserConsumer::browserFormats(), {1280, 720}, "I420"},  // MJPG asked first
        {{"NV12"}, {640, 480}, "NV12"},
        {{"YUY2"}, {640, 480}, "YUY2"},
        {{"UYVY"}, {640, 480}, "UYVY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.formats.front() << (c.formats.size() > 1 ? " and the rest" : "") << " at "
                                        << c.preferred.width << "x" << c.preferred.height);
        test::BrowserConsumer browser(c.formats);
        ASSERT_EQ(browser.listCameras(), "");
        ASSERT_TRUE(browser.open("Tessura", c.preferred, 30));
        std::optional<test::Sample> last;
        ASSERT_TRUE(waitForWriter(browser, 0x90, 10, &last))
            << (last ? "the last picture is not the link's" : "no picture: " + browser.fault()) << "\n" << cameraLog();
        EXPECT_EQ(last->format, c.gets);
        EXPECT_EQ(browser.fault(), "");
    }
}

// Applications open and close the camera again and again: the camera host reads the link for
// each over one connection, and stops reading once the last has left.
TEST_F(CameraEndToEndTest, TheLinkIsReadOnlyWhileAnApplicationStreams)
{
    test::LinkWriter writer(730);
    writer.startStream({1280, 720}, 30);
    ASSERT_EQ(setLinkAddress(730).type(), QDBusMessage::ReplyMessage);
    constexpr int kRounds = 4;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        {
            Consumer consumer;
            ASSERT_TRUE(waitForWriter(consumer, 0x90, 10)) << consumer.error() << "\n" << cameraLog();
        }
        ASSERT_TRUE(test::waitUntil([&] { return notifications->count("zvrnet.plugin.message.stop") == round; }, 5000));
        ASSERT_TRUE(test::waitUntil(
            [&] { return logged("[VirtualCameraProvider StartReadingFromGathryHubApp] exiting") == std::size_t(round); },
            5000))
            << cameraLog();
    }
    // A reader queued behind the last one would connect as soon as it ended: a while passes in
    // which it would. The time is the point here; without one nothing connects however long.
    test::spin(500);
    EXPECT_EQ(writer.readers(), 0u);
    EXPECT_EQ(writer.accepted(), std::uint64_t(kRounds)) << "connections to the link";
}

// The sound server restarts under the camera: the camera comes back by itself, and says so once.
TEST_F(CameraEndToEndTest, TheCameraComesBackAfterPipeWireRestarts)
{
    test::LinkWriter writer(740);
    writer.startStream({1280, 720}, 30);
    ASSERT_EQ(setLinkAddress(740).type(), QDBusMessage::ReplyMessage);
    {
        Consumer consumer;
        ASSERT_TRUE(waitForWriter(consumer, 0x90, 10)) << consumer.error();
        ASSERT_TRUE(daemons->restart()) << "the PipeWire daemons did not come back";
    }
    ASSERT_TRUE(test::waitUntil([&] { return daemons->pwCli("ls Node").find("tessura-camera") != std::string::npos; },
                                15000))
        << cameraLog();
    Consumer consumer;
    EXPECT_TRUE(waitForWriter(consumer, 0x90, 10)) << consumer.error() << "\n" << cameraLog();
    EXPECT_EQ(camera.state(), QProcess::Running);
    EXPECT_EQ(logged("the PipeWire daemon went away"), 1u) << cameraLog();
    EXPECT_EQ(logged("published again as node"), 1u) << cameraLog();
    EXPECT_EQ(logged("[CameraHost PipeWire] error"), 0u) << cameraLog();
}

// The camera host's version is its own: a copy upgraded in place on disk does not change what the
// running one answers, so the client still sees that it is older.
class CameraUpgradedInPlace : public CameraEndToEndTest {
protected:
    void prepare(QProcessEnvironment& env) override
    {
        // The build's resources, but a version file of this test's own.
        namespace fs = std::filesystem;
        resources = home.path() + "/resources";
        fs::create_directories(resources + "/versions");
        for (const auto& entry : fs::directory_iterator(resources::root()))
            if (entry.path().filename() != "versions")
                fs::create_symlink(entry.path(), resources + "/" + entry.path().filename().string());
        fs::copy_file(resources::path("versions/tessura-camera", "version"), versionFile());
        env.insert("TESSURA_RESOURCES", QString::fromStdString(resources));
    }
    std::string versionFile() const { return resources + "/versions/tessura-camera.version"; }
    std::string resources;
};

TEST_F(CameraUpgradedInPlace, TheRunningCameraHostKeepsItsVersion)
{
    std::string carried;
    ASSERT_TRUE(paths::readFile(versionFile(), carried));
    ASSERT_FALSE(carried.empty());
    carried.pop_back();  // the line's end
    EXPECT_EQ(property("Version").toString().toStdString(), carried);
    std::ofstream(versionFile(), std::ios::trunc) << "99.0.0.0\n";
    EXPECT_EQ(property("Version").toString().toStdString(), carried);
}

}  // namespace
