// The video link end to end: video in against the simulated hub's sender, a camera-host stand-in
// on the session bus that records the link number the engine hands over, and a reader that
// connects to "video.<number>" like the camera host and checks every frame it receives: the marker
// and its size index, the frame's length, and the hub's four colours.

#include "common/Keys.h"
#include "common/VideoLinkFormat.h"
#include "media/GathryHubController.h"
#include "media/GstRef.h"
#include "platform/camerahost/CameraHostProperties.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/Paths.h"
#include "platform/surface/VideoSurface.h"
#include "tests/media/HubEngineFixture.h"
#include "tests/support/HubPicture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VideoLinkPeers.h"


#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <atomic>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessura::media {

// The camera host's name is taken by the stand-in on a bus of this program's own.
[[maybe_unused]] const auto* const ownSessionBus = ::testing::AddGlobalTestEnvironment(new tessura::test::OwnSessionBus);

namespace {

using json = nlohmann::json;
using test::DelegateRecorder;
using videolink::FrameSize;
using test::CameraHostRegistration;
using test::LinkReader;

constexpr std::uint32_t kVideoIn = VideoSubsystemVideoIn;

std::array<int, 3> rgbAt(const LinkReader::Frame& frame, int x, int y) { return LinkReader::rgbAt(frame, x, y); }

// Where the colour changes along the row at a quarter of the height: "x:r,g,b" for each change.
std::string rowProfile(const LinkReader::Frame& frame)
{
    std::string out;
    std::array<int, 3> before{-100, -100, -100};
    for (int x = 0; x < frame.size.width; ++x) {
        auto rgb = rgbAt(frame, x, frame.size.height / 4);
        if (std::abs(rgb[0] - before[0]) + std::abs(rgb[1] - before[1]) + std::abs(rgb[2] - before[2]) > 60) {
            out += " " + std::to_string(x) + ":" + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," +
                   std::to_string(rgb[2]);
            before = rgb;
        }
    }
    return out;
}

::testing::AssertionResult showsQuadrants(const LinkReader::Frame& frame, int pictureLeft, int pictureWidth)
{
    const int w = pictureWidth, h = frame.size.height;
    const int points[4][2] = {{pictureLeft + w / 4, h / 4}, {pictureLeft + w * 3 / 4, h / 4},
                              {pictureLeft + w / 4, h * 3 / 4}, {pictureLeft + w * 3 / 4, h * 3 / 4}};
    for (int i = 0; i < 4; ++i) {
        auto rgb = rgbAt(frame, points[i][0], points[i][1]);
        if (!test::isHubColour(i, rgb[0], rgb[1], rgb[2]))
            return ::testing::AssertionFailure()
                   << "quadrant " << i << " is " << rgb[0] << "," << rgb[1] << "," << rgb[2];
    }
    return ::testing::AssertionSuccess();
}

class VideoLinkHub : public test::HubEngineFixture {
protected:
    void startHub(const std::string& address)
    {
        ASSERT_TRUE(camera.registered()) << "the camera-host stand-in could not take its name";
        ASSERT_NO_FATAL_FAILURE(startSimulatedHub(address, {"--router", "--heart-beat", "0", "--video-in"}));
        ASSERT_NO_FATAL_FAILURE(joinWithEngine(address, {}));
        // The served size starts as the settings' 720p.
        settings = {{settings::HubIp, address},
                    {settings::SizeType, SizeType720p},
                    {settings::CodecType, 0},
                    {settings::BitrateType, 2500},
                    {settings::Framerate, 30},
                    {settings::VideoInView, handle}};
        sizeToken = NotificationCenter::defaultCenter().addObserver(
            notes::NewFrameSizeEvent, nullptr, [this](const Notification& n) {
                std::lock_guard lock(sizeLock);
                sizeEvents.push_back(n.userInfo);
            });
    }

    void TearDown() override
    {
        if (sizeToken) NotificationCenter::defaultCenter().removeObserver(sizeToken);
        if (engine) {
            engine->setState(VideoSubsystemStateStopped, kVideoIn, std::nullopt);
            test::waitUntil([&] { return engine->pipelineOf(kVideoIn).get() == nullptr; }, 10000);
        }
        HubEngineFixture::TearDown();
    }

    // Ready and play; true once the play step reported playing and handed a new number over.
    bool play()
    {
        const std::size_t handedOver = camera.standIn().written().size();
        delegate.clear();
        engine->setState(VideoSubsystemStatePlaying, kVideoIn, settings);
        if (!test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kVideoIn, 1)); }, 8000))
            return false;
        engine->setState(VideoSubsystemStatePlaying, kVideoIn, std::nullopt);
        return test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kVideoIn, 3)) &&
                                            camera.standIn().written().size() > handedOver; },
                               8000);
    }
    std::uint32_t linkNumber() { return camera.standIn().written().back(); }
    bool receives(LinkReader& reader, std::uint8_t index, std::size_t since, int frames = 5)
    {
        return test::waitUntil([&] { return reader.framesOfIndexSince(index, since) >= std::size_t(frames); }, 10000);
    }
    std::vector<std::uint64_t> postedSizes()
    {
        std::lock_guard lock(sizeLock);
        std::vector<std::uint64_t> out;
        for (const json& e : sizeEvents) out.push_back(e.at("sizeType").get<std::uint64_t>());
        return out;
    }

    test::TempHome home;
    CameraHostRegistration camera;
    std::shared_ptr<surface::VideoSurface> surface = std::make_shared<surface::VideoSurface>();
    surface::SurfaceHandle handle = surface::registerSurface(surface);
    json settings;
    std::mutex sizeLock;
    std::vector<json> sizeEvents;
    NotificationCenter::Token sizeToken = 0;
};

// One stream per size (the hub's encoder starts at that size): every frame whole and marked, the
// picture in the hub's colours, and the served size announced once per stream when it differs from
// the settings' 720p.
TEST_F(VideoLinkHub, ServesWholeMarkedFramesAtEverySizeAndAnnouncesTheServedSizeOnce)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.15.11"));
    struct Case {
        int width, height;              // what the hub sends
        std::uint8_t index;             // what the marker says
        FrameSize served;               // what the reader gets
        int pictureLeft, pictureWidth;  // where the hub's picture stands in it
        std::vector<std::uint64_t> announced;
    };
    const std::vector<Case> cases = {
        {640, 360, 0, {640, 360}, 0, 640, {SizeType360p}},
        {1280, 720, 3, {1280, 720}, 0, 1280, {}},
        {1920, 1080, 4, {1920, 1080}, 0, 1920, {SizeType1080p}},
        // Off the table: fitted into the 1280 x 720 it is announced as, black at both sides.
        {1024, 768, 3, {1280, 720}, 160, 960, {}},
        {960, 540, 2, {960, 540}, 0, 960, {SizeType540p}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        hub->command("videoin_size", {{"width", c.width}, {"height", c.height}});
        {
            std::lock_guard lock(sizeLock);
            sizeEvents.clear();
        }
        ASSERT_TRUE(play()) << hub->logTail();
        LinkReader reader;
        ASSERT_TRUE(reader.connect(linkNumber())) << videolink::socketName(linkNumber());
        ASSERT_TRUE(receives(reader, c.index, 0, 10))
            << reader.error() << (reader.closed() ? " closed" : "") << " after " << reader.frames() << " frames";
        // The hub's RTP comes over UDP: on a loaded machine a lost packet spoils the pictures up
        // to the next key frame, so the link is asked to carry the hub's picture soon, not at once.
        LinkReader::Frame frame;
        test::waitUntil([&] {
            frame = reader.last();
            return frame.size == c.served && showsQuadrants(frame, c.pictureLeft, c.pictureWidth);
        }, 10000);
        EXPECT_EQ(frame.size, c.served);
        EXPECT_EQ(frame.index, c.index);
        EXPECT_EQ(frame.bytes.size(), c.served.bytes());
        EXPECT_EQ(frame.bytes.size() % videolink::kReadSize, 0u);
        EXPECT_TRUE(showsQuadrants(frame, c.pictureLeft, c.pictureWidth)) << rowProfile(frame);
        for (int x : {2, c.pictureLeft - 2, c.served.width - c.pictureLeft + 2, c.served.width - 3}) {
            if (c.pictureLeft == 0) break;
            auto border = rgbAt(frame, x, c.served.height / 2);
            EXPECT_LT(border[0] + border[1] + border[2], 30) << "the border at " << x << " is black";
        }
        EXPECT_EQ(reader.error(), "");
        EXPECT_EQ(postedSizes(), c.announced) << "every frame passes the probe; only a new size is announced";

        engine->setState(VideoSubsystemStateStopped, kVideoIn, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->pipelineOf(kVideoIn).get() == nullptr; }, 10000));
    }
    EXPECT_EQ(camera.standIn().written().size(), cases.size()) << "one number per play";
    EXPECT_FALSE(delegate.contains(DelegateRecorder::failed(kVideoIn)));
}

TEST_F(VideoLinkHub, StoppingEndsTheFramesAndTheNextPlayServesOnANewNumber)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.15.12"));
    ASSERT_TRUE(play()) << hub->logTail();
    const std::uint32_t first = linkNumber();
    const std::string firstPath = localsocket::path(videolink::socketName(first));
    struct stat st {};
    ASSERT_EQ(::stat(firstPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        LinkReader reader;
        ASSERT_TRUE(reader.connect(first));
        ASSERT_TRUE(receives(reader, 0, 0)) << reader.error();

        engine->setState(VideoSubsystemStateStopped, kVideoIn, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return reader.closed(); }, 8000)) << "the reader was not let go";
        EXPECT_EQ(reader.error(), "") << "the stream ended between frames";
    }
    EXPECT_NE(::stat(firstPath.c_str(), &st), 0) << "the socket file went with the stream";
    EXPECT_LT(localsocket::connect(videolink::socketName(first)), 0);

    ASSERT_TRUE(play()) << hub->logTail();
    const std::uint32_t second = linkNumber();
    EXPECT_NE(second, first);
    EXPECT_EQ(camera.standIn().written(), (std::vector<uint>{first, second}));
    LinkReader again;
    ASSERT_TRUE(again.connect(second));
    EXPECT_TRUE(receives(again, 0, 0)) << again.error();
    // Each start begins from the settings' size (720p): 360p is announced again.
    EXPECT_EQ(postedSizes(), (std::vector<std::uint64_t>{SizeType360p, SizeType360p}));
}

// Nobody reading: the branch scales and converts nothing (the preview goes on); a reader gets
// frames from the next picture on; once it is gone the branch idles again.
TEST_F(VideoLinkHub, TheBranchConvertsPicturesOnlyWhileAReaderIsConnected)
{
    startHub("127.0.15.14");
    hub->command("videoin_size", {{"width", 1280}, {"height", 720}});
    ASSERT_TRUE(play()) << hub->logTail();
    ElementRef pipeline = engine->pipelineOf(kVideoIn);
    ASSERT_TRUE(pipeline);
    ElementRef convert = ElementRef::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "pretcpvideoconvert"));
    ElementRef sink = ElementRef::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    ASSERT_TRUE(convert && sink);
    std::atomic<int> converted{0};
    GstPad* pad = gst_element_get_static_pad(convert.get(), "src");
    const gulong probe = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            ++*static_cast<std::atomic<int>*>(data);
            return GST_PAD_PROBE_OK;
        },
        &converted, nullptr);
    const auto previewFrames = [&](std::uint64_t more) {
        const std::uint64_t from = surface->frameCount();
        return test::waitUntil([&] { return surface->frameCount() >= from + more; }, 8000);
    };

    EXPECT_TRUE(previewFrames(20));
    EXPECT_EQ(converted.load(), 0) << "converted while nobody read";
    {
        LinkReader reader;
        ASSERT_TRUE(reader.connect(linkNumber()));
        EXPECT_TRUE(receives(reader, 3, 0)) << reader.error();
        EXPECT_EQ(reader.error(), "");
        EXPECT_GE(converted.load(), 5);
    }
    ASSERT_TRUE(test::waitUntil([&] {
        guint readers = 1;
        g_object_get(sink.get(), "num-handles", &readers, nullptr);
        return readers == 0;
    })) << "the sink did not let the reader go";
    const int atLeave = converted.load();
    EXPECT_TRUE(previewFrames(20));
    // Past the drop point when the reader left: the picture under way and the one the branch's
    // queue held (it keeps one while the one before is converted).
    EXPECT_LE(converted.load() - atLeave, 2) << "at most the pictures already in the branch when the reader left";

    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
}

// Every name video in uses, hidden in a bin of the hub's text or at its top level, where a search
// through the bins once found the hub's element in place of the engine's: the names are the hub's
// own, the text plays, the reader gets marked frames and the microphone the room's sound at the
// level set. The two forms measured in the field lead the table: a sink "sink" that took the reader
// (which then got the hub's raw bytes) and an application sink "audioappsink" that took the room's
// sound to the microphone at full level; then a tee written as tees usually are, "tee name=t".
TEST_F(VideoLinkHub, ANameOfTheEnginesInAHubBinTakesNoneOfItsPlaces)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.15.16"));
    struct Sound {
        std::mutex lock;
        std::size_t samples = 0;
        float peak = 0;
    };
    auto sound = std::make_shared<Sound>();
    engine->setVideoInAudioSampleHandler([sound](GstSample* sample) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        std::lock_guard lock(sound->lock);
        const auto* values = reinterpret_cast<const float*>(map.data);
        for (std::size_t i = 0; i < map.size / sizeof(float); ++i) sound->peak = std::max(sound->peak, std::fabs(values[i]));
        sound->samples += map.size / sizeof(float);
        gst_buffer_unmap(buffer, &map);
    });
    std::vector<std::pair<std::string, std::string>> cases = {
        {"sink, fed by the hub", "bin.( udpsrc port=0 ! fakesink name=sink async=false )"},
        {"audioappsink, fed by the hub", "bin.( udpsrc port=0 ! appsink name=audioappsink )"},
        {"t, preview and sink at the top level",
         "udpsrc port=0 ! tee name=t ! queue ! fakesink name=preview async=false t. ! queue ! fakesink name=sink async=false"},
        {"volume at the top level",
         "udpsrc port=0 caps=audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2 ! volume name=volume ! "
         "fakesink async=false"},
    };
    for (const char* name : {"video_in_watchdog", "t", "preview", "linkvideoscale", "linkscalecaps",
                             "pretcpvideoconvert", "sink", "volume", "audioappsink", "video_in_video_tail",
                             "video_in_audio_tail", "video_in_video_joint", "video_in_audio_joint",
                             "screen_out_watchdog"})
        cases.emplace_back(name, std::string("bin.( identity name=") + name + " ! fakesink async=false )");
    for (const auto& [label, extra] : cases) {
        SCOPED_TRACE(label);
        hub->command("videoin_text", {{"extra", extra}});
        delegate.clear();
        const std::size_t handedOver = camera.standIn().written().size();
        test::StderrCapture log(home.path() + "/case.log");
        const std::optional<bool> refused = refusedOrReached(kVideoIn, settings, 1, 8000);
        ASSERT_TRUE(refused.has_value());
        const std::string logged = log.text();
        ASSERT_FALSE(*refused) << logged;
        engine->setState(VideoSubsystemStatePlaying, kVideoIn, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kVideoIn, 3)); }, 8000));
        // The reader: whole frames with the marker, from the link the engine handed over.
        if (test::waitUntil([&] { return camera.standIn().written().size() > handedOver; }, 8000)) {
            LinkReader reader;
            ASSERT_TRUE(reader.connect(linkNumber()));
            EXPECT_TRUE(receives(reader, 0, 0)) << reader.error();
        } else {
            ADD_FAILURE() << "no link handed over";
        }
        // The microphone: the room's sound at the level set, here none.
        if (ElementRef volume = engine->videoInAudioVolume()) g_object_set(volume.get(), "volume", 0.0, nullptr);
        else ADD_FAILURE() << "no level to set";
        // The sound already past the level when it changed comes first: half a second of sound
        // (counted in samples, whatever the time it takes) is let by before the measure.
        {
            std::lock_guard lock(sound->lock);
            sound->samples = 0;
        }
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(sound->lock);
            return sound->samples > 22050;
        }, 8000));
        {
            std::lock_guard lock(sound->lock);
            sound->samples = 0;
            sound->peak = 0;
        }
        EXPECT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(sound->lock);
            return sound->samples > 44100;
        }, 8000));
        {
            std::lock_guard lock(sound->lock);
            EXPECT_LT(sound->peak, 0.01f);
        }
        engine->setState(VideoSubsystemStateStopped, kVideoIn, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return engine->pipelineOf(kVideoIn).get() == nullptr; }, 10000));
    }
    engine->setVideoInAudioSampleHandler(nullptr);

    // The hub's own text still plays.
    hub->command("videoin_text", {{"extra", ""}});
    ASSERT_TRUE(play()) << hub->logTail();
    LinkReader reader;
    ASSERT_TRUE(reader.connect(linkNumber()));
    EXPECT_TRUE(receives(reader, 0, 0)) << reader.error();
}

// A reader running as another user is refused, even where the file system would let it reach the
// socket: the link checks the peer's credentials on every connection.
TEST_F(VideoLinkHub, AReaderOfAnotherUserGetsNothing)
{
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a reader as another user";
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.15.13"));
    ASSERT_TRUE(play()) << hub->logTail();
    const std::string path = localsocket::path(videolink::socketName(linkNumber()));
    // Open the way to the socket for everyone: the folders of the temporary home and the socket.
    for (std::string dir = path.substr(0, path.rfind('/')); dir.size() > home.path().size();
         dir = dir.substr(0, dir.rfind('/')))
        ::chmod(dir.c_str(), 0711);
    ::chmod(home.path().c_str(), 0711);
    ::chmod(path.c_str(), 0666);

    LinkReader own;
    ASSERT_TRUE(own.connect(linkNumber()));
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        ::_exit(n == 0 ? 0 : n > 0 ? 12 : 13);  // 0: closed without a byte
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_TRUE(test::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: could not connect, 12: got frames, 13: not closed";
    // Our own reader is served all along.
    EXPECT_TRUE(receives(own, 0, 0)) << own.error();
}

// The hand-over and the version read without a stream.
TEST(CameraHostProperties, WritesTheLinkAddressAndReadsTheVersionOnlyWhereACameraHostRuns)
{
    {
        CameraHostRegistration camera;
        ASSERT_TRUE(camera.registered());
        auto engine = GathryHubController::make();
        std::thread caller([&] { engine->setVideoDriverPort(40123); });
        ASSERT_TRUE(test::waitUntil([&] { return !camera.standIn().written().empty(); }));
        caller.join();
        EXPECT_EQ(camera.standIn().written(), std::vector<uint>{40123});
        std::optional<std::string> version;
        std::thread reader([&] { version = camerahost::readVersion(); });
        ASSERT_TRUE(test::waitUntil([&] { return version.has_value(); }));
        reader.join();
        EXPECT_EQ(version, "3.4.1");
    }
    // Nobody owns the name: nothing is written and nothing read, without waiting for a time-out.
    camerahost::WriteResult result = camerahost::setLinkAddress(7);
    EXPECT_EQ(result.outcome, camerahost::WriteResult::NoCameraHost) << result.error;
    EXPECT_FALSE(camerahost::readVersion());
}

// A camera host on the bus answering the version's read as it will.
class VersionAnswer : public QDBusVirtualObject {
public:
    explicit VersionAnswer(std::function<QDBusMessage(const QDBusMessage&)> answer) : _answer(std::move(answer))
    {
        _bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "version-answer");
        _registered = _bus.registerService(camerahost::kService) && _bus.registerVirtualObject(camerahost::kPath, this);
    }
    ~VersionAnswer() override
    {
        _bus.unregisterObject(camerahost::kPath);
        _bus.unregisterService(camerahost::kService);
        QDBusConnection::disconnectFromBus("version-answer");
    }
    bool registered() const { return _registered; }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        connection.send(_answer(message));
        return true;
    }

private:
    std::function<QDBusMessage(const QDBusMessage&)> _answer;
    QDBusConnection _bus{QString()};
    bool _registered = false;
};

// The installed camera host's version as the client reads it (what decides the update banner):
// a camera host that answers no version is logged, one that is not there is not.
TEST(CameraHostProperties, TheVersionReadLogsAnAnswerThatIsNoVersion)
{
    struct Case {
        const char* name;
        std::function<QDBusMessage(const QDBusMessage&)> answer;  // none: no camera host
        std::optional<std::string> version;
        const char* logged;  // "" : no line of the read
    };
    const auto value = [](QVariant v) {
        return [v](const QDBusMessage& m) { return m.createReply(QVariant::fromValue(QDBusVariant(v))); };
    };
    const std::vector<Case> cases = {
        {"a version", value(QString("3.4.1")), "3.4.1", ""},
        {"an error", [](const QDBusMessage& m) { return m.createErrorReply("org.freedesktop.DBus.Error.Failed", "broken"); },
         std::nullopt,
         "[AppHelpers installedCameraExtensionVersion] error getting property property data size "
         "(org.freedesktop.DBus.Error.Failed: broken)"},
        {"a number", value(QVariant::fromValue(7u)), std::nullopt,
         "[AppHelpers installedCameraExtensionVersion] error setting property property data (uint)"},
        {"no camera host", nullptr, std::nullopt, ""},
    };
    test::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VersionAnswer> camera;
        if (c.answer) {
            camera = std::make_unique<VersionAnswer>(c.answer);
            ASSERT_TRUE(camera->registered());
        }
        test::StderrCapture log(home.path() + "/read.log");
        std::optional<std::optional<std::string>> read;
        std::thread reader([&] { read = camerahost::readVersion(); });
        ASSERT_TRUE(test::waitUntil([&] { return read.has_value(); }));
        reader.join();
        const std::string text = log.text();
        EXPECT_EQ(*read, c.version);
        if (*c.logged) EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        else EXPECT_EQ(text.find("installedCameraExtensionVersion"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tessura::media

