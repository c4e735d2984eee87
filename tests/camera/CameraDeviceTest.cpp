// The camera device and its frame feed on the recording camera: client counting and the
// notifications, the link address and version on the bus, the tick's placeholder and link probes,
// and pictures from a live link.
#include "VirtualCamera/VirtualCameraProviderSource.h"
#include "platform/camerahost/CameraPropertiesBus.h"
#include "platform/camerahost/RecordingCameraHost.h"
#include "platform/paths/Paths.h"
#include "platform/resources/Resources.h"
#include "tests/camera/LinkWriter.h"
#include "tests/camera/PrivateBus.h"
#include "tests/support/TestSupport.h"

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <thread>

using namespace tessura;
using namespace tessura::camera;
using camerahost::RecordingCameraHost;
using videolink::FrameSize;

namespace {

struct Posts {
    std::mutex mutex;
    std::vector<std::string> names;
    void add(const std::string& name)
    {
        std::lock_guard lock(mutex);
        names.push_back(name);
    }
    long count(const std::string& name)
    {
        std::lock_guard lock(mutex);
        return std::count(names.begin(), names.end(), name);
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return names;
    }
};

std::string placeholderFile(int height)
{
    return resources::path(height == 1080 ? "frame_1080p" : "frame_720p", "bgra");
}

// The log from here on, looked at while it is still written.
class CapturedLog {
public:
    explicit CapturedLog(std::string path) : _path(std::move(path)), _capture(_path) {}
    bool holds(const char* line) const
    {
        std::string text;
        return paths::readFile(_path, text, 64u << 20) && text.find(line) != std::string::npos;
    }
    // Ends the capture.
    std::string text() { return _capture.text(); }

private:
    std::string _path;
    test::StderrCapture _capture;
};

class CameraDeviceTest : public ::testing::Test {
protected:
    DeviceSourceDeps deps(bool withPlaceholder = true)
    {
        DeviceSourceDeps d;
        d.host = &host;
        d.post = [this](const std::string& name) { posts.add(name); };
        if (withPlaceholder) d.placeholderPath = placeholderFile;
        d.version = [] { return std::string("2.3.0.0"); };
        return d;
    }

    test::TempHome home;
    RecordingCameraHost host;
    Posts posts;
};

TEST_F(CameraDeviceTest, FirstConsumerStartsAndLastOneStops)
{
    VirtualCameraProviderSource provider(host, deps());
    provider.deviceSource().setDeviceProperties(0u);  // no link address: the tick probes nothing
    ASSERT_TRUE(provider.connect());
    EXPECT_EQ(posts.all(), std::vector<std::string>{"zvrnet.plugin.message.init"});

    host.consumerLinked();
    host.consumerLinked();
    ASSERT_TRUE(test::waitUntil([&] { return provider.consumers() == 2; }));
    EXPECT_EQ(provider.deviceSource().streamingCounter(), 1u);
    EXPECT_EQ(posts.count("zvrnet.plugin.message.start"), 1);
    // The placeholder flows while the consumers stream.
    EXPECT_TRUE(host.waitForPictures(3, 5));

    host.consumerLeft();
    ASSERT_TRUE(test::waitUntil([&] { return provider.consumers() == 1; }));
    EXPECT_EQ(posts.count("zvrnet.plugin.message.stop"), 0);
    host.consumerLeft();
    ASSERT_TRUE(test::waitUntil([&] { return posts.count("zvrnet.plugin.message.stop") == 1; }));
    EXPECT_EQ(provider.deviceSource().streamingCounter(), 0u);
    // The timer is gone: no more pictures. Several of its intervals pass; the time is the point
    // here, as a stopped timer sends nothing however long the wait.
    const std::size_t after = host.pictureCount();
    test::spin(200);
    EXPECT_EQ(host.pictureCount(), after);
}

TEST_F(CameraDeviceTest, ClientCountFollowsStartsAndStops)
{
    VirtualCameraDeviceSource device("Tessura", deps());
    device.setDeviceProperties(0u);
    device.stopStreaming();  // a stop without a start
    EXPECT_EQ(device.streamingCounter(), 0u);
    EXPECT_EQ(posts.count("zvrnet.plugin.message.stop"), 1);
    device.startStreaming();
    device.startStreaming();
    EXPECT_EQ(device.streamingCounter(), 2u);
    EXPECT_EQ(posts.count("zvrnet.plugin.message.start"), 2);
    device.stopStreaming();
    EXPECT_EQ(device.streamingCounter(), 1u);
    EXPECT_EQ(posts.count("zvrnet.plugin.message.stop"), 1);
    device.stopStreaming();
    EXPECT_EQ(device.streamingCounter(), 0u);
    EXPECT_EQ(posts.count("zvrnet.plugin.message.stop"), 2);
}

TEST_F(CameraDeviceTest, TickLooksForTheLinkOnceASecondByTheClock)
{
    struct Case {
        const char* name;
        bool placeholder;
        std::uint32_t port;
        long probes;
        std::size_t pictures;
    };
    // 90 ticks at 30 a second: three seconds.
    for (const Case& c : {Case{"with placeholder", true, 40000, 3, 90}, Case{"without placeholder", false, 40000, 3, 0},
                          Case{"no link address", true, 0, 0, 90}}) {
        SCOPED_TRACE(c.name);
        Posts local;
        DeviceSourceDeps d = deps(c.placeholder);
        d.post = [&](const std::string& name) { local.add(name); };
        host.clear();
        VirtualCameraDeviceSource device("Tessura", d);
        device.setDeviceProperties(c.port);
        const auto start = VirtualCameraDeviceSource::Clock::now();
        for (int i = 0; i < 90; ++i)
            device.tick(start + std::chrono::duration_cast<VirtualCameraDeviceSource::Clock::duration>(
                                    std::chrono::duration<double>(i / 30.0)));
        EXPECT_EQ(local.count("zvrnet.plugin.message.start"), c.probes);
        EXPECT_EQ(host.pictureCount(), c.pictures);
    }
}

TEST_F(CameraDeviceTest, PlaceholderPicturesStayWholeWhileTheSizeChangesUnderTheTick)
{
    host.setKeptBytes(0);
    VirtualCameraDeviceSource device("Tessura", deps());
    device.setDeviceProperties(0u);
    std::string p720, p1080;
    ASSERT_TRUE(paths::readFile(placeholderFile(720), p720, 64u << 20));
    ASSERT_TRUE(paths::readFile(placeholderFile(1080), p1080, 64u << 20));
    const auto sum = [](const std::string& s) {
        return camerahost::pictureChecksum(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };

    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) device.tick(VirtualCameraDeviceSource::Clock::now());
    });
    const FrameSize sizes[] = {{1920, 1080}, {640, 360}, {1280, 720}, {960, 540}};
    for (int i = 0; i < 24; ++i) device.setRequestedSize(sizes[i % 4]);
    done = true;
    ticker.join();

    const auto pictures = host.pictures();
    ASSERT_FALSE(pictures.empty());
    for (const auto& picture : pictures) {
        if (picture.height == 1080) EXPECT_EQ(picture.checksum, sum(p1080));
        else if (picture.height == 720) EXPECT_EQ(picture.checksum, sum(p720));
        else ADD_FAILURE() << "a placeholder of " << picture.width << "x" << picture.height;
    }
    // At 360 and 540 lines the last placeholder stays, whole.
    device.setRequestedSize({640, 360});
    ASSERT_TRUE(device.logoFrame());
    EXPECT_EQ(device.logoFrame()->height, 720);
}

TEST_F(CameraDeviceTest, ReadsTheLinkAndFallsBackToThePlaceholderWhenItCloses)
{
    host.setKeptBytes(16);
    VirtualCameraDeviceSource device("Tessura", deps());
    device.setDeviceProperties(71u);
    auto writer = std::make_unique<test::LinkWriter>(71);
    writer->startStream({1280, 720}, 30);
    device.startStreaming();
    ASSERT_TRUE(test::waitUntil([&] { return device.isReading(); }, 5000));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto pictures = host.pictures();
        return !pictures.empty() && pictures.back().bytes[0] == 0xDE;
    }));
    writer->setSize({1920, 1080});
    ASSERT_TRUE(test::waitUntil([&] { return device.requestedSize() == FrameSize{1920, 1080}; }));
    ASSERT_TRUE(test::waitUntil([&] { return device.logoFrame() && device.logoFrame()->height == 1080; }));

    // The client's video in stops: its link goes away.
    writer.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !device.isReading(); }, 5000));
    host.clear();
    ASSERT_TRUE(host.waitForPictures(5, 3));
    EXPECT_NE(host.pictures().back().bytes[0], 0xDE) << "the placeholder is back";
    EXPECT_EQ(host.pictures().back().height, 1080);

    writer = std::make_unique<test::LinkWriter>(71);
    writer->startStream({640, 360}, 30);
    ASSERT_TRUE(test::waitUntil([&] { return device.isReading(); }, 8000));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto pictures = host.pictures();
        return !pictures.empty() && pictures.back().height == 360 && pictures.back().bytes[0] == 0xDE;
    }));
    device.stopStreaming();
    ASSERT_TRUE(test::waitUntil([&] { return !device.isReading(); }, 3000));
}

// The link appears while the start's reader waits to try again, and the tick finds it too: one
// reader comes of it, over one connection (a probe that connected and closed would show in the
// client's log as a reader), and once the last application has stopped the camera nothing reads
// the link any more.
TEST_F(CameraDeviceTest, OneReaderReadsTheLinkOnlyWhileAnApplicationStreams)
{
    host.setKeptBytes(16);
    VirtualCameraDeviceSource device("Tessura", deps());
    device.setDeviceProperties(91u);
    device.startStreaming();  // no link yet: the start's reader waits a second before it tries again
    test::LinkWriter writer(91);
    writer.startStream({1280, 720}, 30);
    // A tick that would look for the link now (its once-a-second clock moved on).
    device.tick(VirtualCameraDeviceSource::Clock::now() + std::chrono::seconds(2));
    ASSERT_TRUE(test::waitUntil([&] { return device.isReading(); }, 8000));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto pictures = host.pictures();
        return !pictures.empty() && pictures.back().bytes[0] == 0xDE;
    }));

    device.stopStreaming();
    ASSERT_TRUE(device.drainReadingQueue(8)) << "a reader still runs after the last application stopped the camera";
    EXPECT_FALSE(device.isReading());
    EXPECT_TRUE(test::waitUntil([&] { return writer.readers() == 0; })) << writer.readers() << " readers left";
    EXPECT_EQ(writer.accepted(), 1u) << "connections to the link";
}

// The client's new link address reaches a reader still trying the old one: it gives up there at
// once (no five failed tries and no "Connection error"), and the next probe reads the new link.
TEST_F(CameraDeviceTest, ANewLinkAddressStopsAReaderStillConnectingToTheOld)
{
    const std::string logFile = home.path() + "/camera.log";
    test::StderrCapture log(logFile);
    host.setKeptBytes(16);
    VirtualCameraDeviceSource device("Tessura", deps());
    device.setDeviceProperties(93u);  // nothing listens there
    device.startStreaming();
    test::LinkWriter writer(94);
    writer.startStream({640, 360}, 30);
    device.setDeviceProperties(94u);
    ASSERT_TRUE(test::waitUntil([&] { return writer.readers() == 1 && device.isReading(); }, 10000));
    device.stopStreaming();
    ASSERT_TRUE(device.drainReadingQueue(8));
    const std::string text = log.text();
    EXPECT_EQ(text.find("Connection error"), std::string::npos) << text;
}

// Out of descriptors, the reader cannot make its socket: it says so and goes idle at once instead
// of trying again; with descriptors free again, the next probe reads the link.
TEST_F(CameraDeviceTest, AReaderThatCannotMakeItsSocketSaysSoAndGoesIdle)
{
    CapturedLog log(home.path() + "/camera.log");
    const auto logged = [&](const char* line) { return log.holds(line); };
    host.setKeptBytes(16);
    VirtualCameraDeviceSource device("Tessura", deps());
    device.setDeviceProperties(96u);

    // Every descriptor number below a lowered limit taken.
    int highest = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(fds)) highest = std::max(highest, std::atoi(entry->d_name));
        ::closedir(fds);
    }
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    rlimit lowered = limits;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(2)) >= 0;) taken.push_back(fd);

    device.startStreaming();
    // The start's reader has ended (reading the log would need a descriptor too).
    const bool ended = device.drainReadingQueue(8);
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(logged("[VirtualCameraProvider StartReadingFromGathryHubApp] Could not create socket"));
    EXPECT_FALSE(logged("Retrying connection"));
    EXPECT_FALSE(device.isConnecting() || device.isReading());

    test::LinkWriter writer(96);
    writer.startStream({640, 360}, 30);
    device.tick(VirtualCameraDeviceSource::Clock::now() + std::chrono::seconds(2));
    EXPECT_TRUE(test::waitUntil([&] { return device.isReading(); }, 8000));
    device.stopStreaming();
    ASSERT_TRUE(device.drainReadingQueue(8));
}

// An application that keeps every picture it was given takes the pool's buffers: later pictures
// find none, and after more than thirty such failures in a row the reader stops. Once it lets go,
// the next probe reads the link again.
TEST_F(CameraDeviceTest, AConsumerKeepingEveryPictureStopsTheReaderUntilItLetsGo)
{
    CapturedLog log(home.path() + "/camera.log");
    const auto logged = [&](const char* line) { return log.holds(line); };
    host.setKeptBytes(16);
    host.holdPictures(true);
    // No placeholder: every picture is the link's.
    VirtualCameraDeviceSource device("Tessura", deps(false));
    device.setDeviceProperties(92u);
    test::LinkWriter writer(92);
    writer.startStream({640, 360}, 30);
    device.startStreaming();
    ASSERT_TRUE(test::waitUntil([&] { return logged("[VirtualCameraProvider frameArrived] too many allocation errors 31"); },
                                10000));
    EXPECT_TRUE(logged("[VirtualCameraProvider frameArrived] out of pixel buffers 10"));
    EXPECT_EQ(host.pictureCount(), VirtualCameraDeviceSource::kPoolThreshold);

    host.holdPictures(false);
    EXPECT_TRUE(host.waitForPictures(VirtualCameraDeviceSource::kPoolThreshold + 10, 8))
        << "the link read again: " << host.pictureCount() << " pictures";
    device.stopStreaming();
    const std::string text = log.text();
    EXPECT_NE(text.find("[VirtualCameraProvider StartReadingFromGathryHubApp] exiting"), std::string::npos) << text;
}

TEST_F(CameraDeviceTest, LinkAddressOnTheBusMovesTheReaderAndRefusesMalformedValues)
{
    test::PrivateBus bus("camera-device-test");
    ASSERT_TRUE(bus.isConnected());
    host.setKeptBytes(16);
    VirtualCameraDeviceSource device("Tessura", deps());
    camerahost::CameraProperties properties;
    properties.linkAddress = [&] { return device.inetPort(); };
    properties.setLinkAddress = [&](std::uint32_t address) { device.setDeviceProperties(address); };
    properties.version = [&] { return device.versionProperty(); };
    camerahost::CameraPropertiesBus published(properties, bus.name());
    ASSERT_TRUE(published.publish());

    QDBusInterface camera(camerahost::CameraPropertiesBus::kService, camerahost::CameraPropertiesBus::kObject,
                          camerahost::CameraPropertiesBus::kInterface, bus.connection());
    EXPECT_EQ(camera.property("LinkAddress").toUInt(), 40000u);
    EXPECT_EQ(camera.property("Version").toString(), "2.3.0.0");

    const auto set = [&](const QVariant& value) {
        QDBusMessage call = QDBusMessage::createMethodCall(camerahost::CameraPropertiesBus::kService,
                                                           camerahost::CameraPropertiesBus::kObject,
                                                           "org.freedesktop.DBus.Properties", "Set");
        call << QString(camerahost::CameraPropertiesBus::kInterface) << QString("LinkAddress")
             << QVariant::fromValue(QDBusVariant(value));
        return bus.connection().call(call, QDBus::Block, 5000);
    };

    test::LinkWriter first(81), second(82);
    first.startStream({1280, 720}, 30);
    second.startStream({640, 360}, 30);
    EXPECT_EQ(set(QVariant::fromValue(81u)).type(), QDBusMessage::ReplyMessage);
    device.startStreaming();
    ASSERT_TRUE(test::waitUntil([&] { return first.readers() >= 1 && device.isReading(); }, 5000));

    for (const QVariant& malformed : {QVariant(QString("82")), QVariant(-3), QVariant(2.5)}) {
        EXPECT_EQ(set(malformed).type(), QDBusMessage::ErrorMessage) << malformed.typeName();
        EXPECT_EQ(device.inetPort(), 81u);
    }
    EXPECT_TRUE(device.isReading());

    ASSERT_EQ(set(QVariant::fromValue(82u)).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(camera.property("LinkAddress").toUInt(), 82u);
    // The old reader lets go of the first link; the next probe finds the second.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto pictures = host.pictures();
        return !pictures.empty() && pictures.back().height == 360;
    }, 8000));
    device.stopStreaming();
}

}  // namespace
