// The v4l2loopback writer against a scripted loopback device (the module cannot be loaded where
// the tests run): the format it fixes, the picture that lets readers in, and who reads, as the
// driver tells it by its client-usage event or, where the driver cannot, for the writer's whole
// life.
#include "platform/camerahost/V4l2LoopbackCameraHost.h"
#include "tests/camera/CameraConsumer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace tessura;
using namespace tessura::camerahost;

namespace {

// A loopback device: its descriptor is an eventfd that is readable while events wait.
struct ScriptedDevice {
    bool tellsReaders = true;
    std::uint32_t keptFormat = 0;  // a format another writer fixed, answered to every S_FMT

    std::mutex mutex;
    int fd = -1;
    std::deque<std::uint32_t> events;  // reader counts
    std::optional<v4l2_format> format;
    std::vector<std::vector<std::uint8_t>> written;

    void readersNow(std::uint32_t count)
    {
        std::lock_guard lock(mutex);
        events.push_back(count);
        const std::uint64_t one = 1;
        if (::write(fd, &one, sizeof one) < 0) ADD_FAILURE() << "eventfd";
    }
    std::size_t writes()
    {
        std::lock_guard lock(mutex);
        return written.size();
    }

    LoopbackDeviceCalls calls()
    {
        LoopbackDeviceCalls c;
        c.open = [this](const std::string&) {
            fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            return fd;
        };
        c.ioctl = [this](int, unsigned long request, void* argument) -> int {
            std::lock_guard lock(mutex);
            switch (request) {
            case VIDIOC_S_FMT: {
                auto* f = static_cast<v4l2_format*>(argument);
                if (keptFormat) f->fmt.pix.pixelformat = keptFormat;
                format = *f;
                return 0;
            }
            case VIDIOC_S_PARM: return 0;
            case VIDIOC_SUBSCRIBE_EVENT: {
                const auto* sub = static_cast<v4l2_event_subscription*>(argument);
                if (!tellsReaders || sub->type != kLoopbackClientUsageEvent) {
                    errno = EINVAL;
                    return -1;
                }
                // The driver's first answer: nobody reads yet.
                if (sub->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) {
                    events.push_back(0);
                    const std::uint64_t one = 1;
                    if (::write(fd, &one, sizeof one) < 0) return -1;
                }
                return 0;
            }
            case VIDIOC_DQEVENT: {
                if (events.empty()) {
                    errno = ENOENT;
                    return -1;
                }
                auto* event = static_cast<v4l2_event*>(argument);
                *event = {};
                event->type = kLoopbackClientUsageEvent;
                std::memcpy(event->u.data, &events.front(), sizeof(std::uint32_t));
                events.pop_front();
                event->pending = static_cast<std::uint32_t>(events.size());
                std::uint64_t drained;
                if (events.empty() && ::read(fd, &drained, sizeof drained) < 0) return -1;
                return 0;
            }
            default: errno = ENOTTY; return -1;
            }
        };
        c.poll = [this](pollfd* fds, nfds_t count, int timeout) {
            // The device's urgent events are the eventfd's readiness.
            std::vector<pollfd> real(fds, fds + count);
            for (pollfd& p : real)
                if (p.fd == fd) p.events = POLLIN;
            const int ready = ::poll(real.data(), count, timeout);
            for (nfds_t i = 0; i < count; ++i)
                fds[i].revents = fds[i].fd == fd ? ((real[i].revents & POLLIN) ? POLLPRI : 0) : real[i].revents;
            return ready;
        };
        c.write = [this](int, const void* data, std::size_t bytes) {
            std::lock_guard lock(mutex);
            const auto* p = static_cast<const std::uint8_t*>(data);
            written.emplace_back(p, p + bytes);
            return static_cast<long>(bytes);
        };
        c.close = [](int descriptor) { return ::close(descriptor); };
        return c;
    }
};

struct Delegate {
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    CameraHostDelegate make()
    {
        CameraHostDelegate d;
        d.streamingStarted = [this] { ++started; };
        d.streamingStopped = [this] { ++stopped; };
        return d;
    }
};

// A flat BGRA picture of the colour.
Pixels flat(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
        (*pixels)[i] = b;
        (*pixels)[i + 1] = g;
        (*pixels)[i + 2] = r;
        (*pixels)[i + 3] = 255;
    }
    return pixels;
}

// The colour of a written YUY2 picture's middle, read back as a V4L2 program would: with the
// matrix of the colour space the device was given.
std::array<int, 3> middleOf(const std::vector<std::uint8_t>& yuy2, const v4l2_format& format)
{
    const PictureMatrix matrix =
        format.fmt.pix.colorspace == V4L2_COLORSPACE_REC709 ? PictureMatrix::Bt709 : PictureMatrix::Bt601;
    test::Planes planes;
    planes.data[0] = yuy2.data();
    planes.stride[0] = 1280 * 2;
    test::Sample sample;
    if (!test::toBgrx(PictureFormat::YUY2, 1280, 720, planes, matrix, sample)) return {-1, -1, -1};
    const std::uint8_t* p = sample.at(640, 360);
    return {p[2], p[1], p[0]};
}

constexpr std::size_t kPictureBytes = 1280 * 720 * 2;

TEST(V4l2Loopback, WritesYuy2OnlyWhileAReaderStreams)
{
    ScriptedDevice device;
    Delegate delegate;
    V4l2LoopbackCameraHost host("/dev/video9", device.calls());
    ASSERT_TRUE(host.publish(delegate.make()));
    ASSERT_TRUE(device.format);
    EXPECT_EQ(device.format->fmt.pix.pixelformat, std::uint32_t(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(device.format->fmt.pix.width, 1280u);
    EXPECT_EQ(device.format->fmt.pix.height, 720u);
    EXPECT_EQ(device.format->fmt.pix.bytesperline, 2560u);
    // One black picture at once, so that readers can open the device at all.
    ASSERT_EQ(device.writes(), 1u);
    EXPECT_EQ(device.written[0].size(), kPictureBytes);
    EXPECT_EQ(middleOf(device.written[0], *device.format), (std::array<int, 3>{0, 0, 0}));

    // Nobody reads: nothing starts and nothing is written.
    host.sendFrame(flat(1280, 720, 200, 40, 40), 1280, 720);
    EXPECT_EQ(device.writes(), 1u);
    EXPECT_EQ(delegate.started, 0);

    device.readersNow(1);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.started == 1; }));
    host.sendFrame(flat(1920, 1080, 200, 40, 40), 1920, 1080);
    ASSERT_EQ(device.writes(), 2u);
    const auto red = middleOf(device.written[1], *device.format);
    EXPECT_NEAR(red[0], 200, 6);
    EXPECT_NEAR(red[1], 40, 6);
    EXPECT_NEAR(red[2], 40, 6);

    device.readersNow(0);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.stopped == 1; }));
    host.sendFrame(flat(1280, 720, 200, 40, 40), 1280, 720);
    EXPECT_EQ(device.writes(), 2u);

    host.unpublish();
    EXPECT_EQ(delegate.started, 1);
    EXPECT_EQ(delegate.stopped, 1);
}

TEST(V4l2Loopback, ADriverThatCannotTellWhoReadsCountsAsReadWhilePublished)
{
    ScriptedDevice device;
    device.tellsReaders = false;  // as v4l2loopback before 0.13 (Debian 12 has 0.12.7)
    Delegate delegate;
    V4l2LoopbackCameraHost host("/dev/video9", device.calls());
    ASSERT_TRUE(host.publish(delegate.make()));
    EXPECT_EQ(delegate.started, 1);
    host.sendFrame(flat(1280, 720, 40, 180, 60), 1280, 720);
    EXPECT_EQ(device.writes(), 2u);
}

TEST(V4l2Loopback, ADeviceAnotherWriterFixedInAnotherFormatIsNotTaken)
{
    ScriptedDevice device;
    device.keptFormat = V4L2_PIX_FMT_XBGR32;
    Delegate delegate;
    V4l2LoopbackCameraHost host("/dev/video9", device.calls());
    EXPECT_FALSE(host.publish(delegate.make()));
    EXPECT_EQ(device.writes(), 0u);
}

}  // namespace
