// tessura-camera as applications meet it: the real program on PipeWire daemons of the test's own,
// GStreamer consumers of its node, and a scripted client serving the video link.
#include "platform/camerahost/CameraPropertiesBus.h"
#include "platform/paths/Paths.h"
#include "platform/resources/Resources.h"
#include "tests/camera/CameraConsumer.h"
#include "tests/camera/LinkWriter.h"
#include "tests/camera/NotificationRecorder.h"
#include "tests/camera/PrivateBus.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/support/TestSupport.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QCoreApplication>
#include <QProcess>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace tessura;
using videolink::FrameSize;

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
