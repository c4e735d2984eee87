// tessura-camera as applications meet it: the real program on PipeWire daemons of the test's own,
// GStreamer consumers of its node, and a scripted client serving the video link.
#include "platform/camerahost/CameraPropertiesBus.h"
#include "platform/paths/Paths.h"
#include "platform/resources/Resources.h"
#include "tests/camera/LinkWriter.h"
#include "tests/camera/NotificationRecorder.h"
#include "tests/camera/PrivateBus.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/support/TestSupport.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QCoreApplication>
#include <QProcess>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace tessura;
using videolink::FrameSize;

namespace {

using Clock = std::chrono::steady_clock;

// A camera consumer: pipewiresrc on our node, converted to BGRx, pulled picture by picture.
class Consumer {
public:
    Consumer()
    {
        GError* error = nullptr;
        _pipeline = gst_parse_launch("pipewiresrc target-object=tessura-camera ! video/x-raw ! videoconvert ! "
                                     "video/x-raw,format=BGRx ! appsink name=sink max-buffers=4 drop=true sync=false",
                                     &error);
        if (error) g_error_free(error);
        if (!_pipeline) return;
        _sink = gst_bin_get_by_name(GST_BIN(_pipeline), "sink");
        gst_element_set_state(_pipeline, GST_STATE_PLAYING);
    }
    ~Consumer() { stop(); }
    void stop()
    {
        if (!_pipeline) return;
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        if (_sink) gst_object_unref(_sink);
        gst_object_unref(_pipeline);
        _pipeline = nullptr;
        _sink = nullptr;
    }

    // The pipeline's first error, if any ("" when none).
    std::string error()
    {
        if (!_pipeline) return "no pipeline";
        GstBus* bus = gst_element_get_bus(_pipeline);
        std::string text;
        while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            if (text.empty()) text = std::string(error ? error->message : "") + " (" + (debug ? debug : "") + ")";
            if (error) g_error_free(error);
            g_free(debug);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        return text;
    }

    struct Sample {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;  // BGRx rows without gaps
        const std::uint8_t* at(int x, int y) const { return pixels.data() + (std::size_t(y) * width + x) * 4; }
    };

    std::optional<Sample> pull(double seconds)
    {
        if (!_sink) return std::nullopt;
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), GstClockTime(seconds * GST_SECOND));
        if (!sample) return std::nullopt;
        GstVideoInfo info;
        Sample result;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            result.width = GST_VIDEO_FRAME_WIDTH(&frame);
            result.height = GST_VIDEO_FRAME_HEIGHT(&frame);
            result.pixels.resize(std::size_t(result.width) * result.height * 4);
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
            const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            for (int y = 0; y < result.height; ++y)
                std::memcpy(result.pixels.data() + std::size_t(y) * result.width * 4, data + std::size_t(y) * stride,
                            std::size_t(result.width) * 4);
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
        return result;
    }

private:
    GstElement* _pipeline = nullptr;
    GstElement* _sink = nullptr;
};

// What a consumer's picture shows: a whole picture of the writer (its size colour and counter,
// the same counter at the top, the left and the bottom), or something else. Scaling may move a
// flat colour by a step or two.
struct Seen {
    bool writer = false;
    std::uint8_t colour = 0;
    std::uint8_t counter = 0;
};

bool near(int a, int b) { return std::abs(a - b) <= 2; }

std::uint8_t tableColour(std::uint8_t value)
{
    for (std::uint8_t colour : {0x30, 0x60, 0x90, 0xC0})
        if (near(value, colour)) return colour;
    return 0;
}

Seen classify(const Consumer::Sample& sample)
{
    const std::uint8_t* top = sample.at(sample.width / 2, sample.height / 8);
    const std::uint8_t* bottom = sample.at(sample.width / 2, sample.height * 7 / 8);
    const std::uint8_t* left = sample.at(sample.width / 8, sample.height / 2);
    Seen seen;
    seen.colour = tableColour(top[2]);
    seen.counter = top[0];
    seen.writer = seen.colour != 0 && near(bottom[2], top[2]) && near(left[2], top[2]) && near(bottom[0], top[0]) &&
                  near(left[0], top[0]);
    return seen;
}

class CameraEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override
    {
        daemons = &test::PipeWireDaemons::start(false);
        ASSERT_TRUE(daemons->isRunning());
        bus = std::make_unique<test::PrivateBus>("camera-end-to-end");
        ASSERT_TRUE(bus->isConnected());
        notifications = std::make_unique<test::NotificationRecorder>(bus->connection());
        ASSERT_TRUE(notifications->isConnected());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus->address());
        camera.setProcessEnvironment(env);
        camera.setProcessChannelMode(QProcess::MergedChannels);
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

    // Pulls pictures until one is a whole writer picture of the colour; false after seconds.
    bool waitForWriter(Consumer& consumer, std::uint8_t colour, double seconds)
    {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            QCoreApplication::processEvents();
            const auto sample = consumer.pull(1);
            if (!sample) continue;
            const Seen seen = classify(*sample);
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
        // A counter may read one lower after scaling: a step back of one is no step back.
        if (last && std::uint8_t(seen.counter - *last + 2) > 17) rising = false;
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
