// The capture layer: display lists, the picture conversion, the synthetic picture and its frame
// counter, capture sessions, and the X11 backing under the test display.

#include "platform/capture/Displays.h"
#include "platform/capture/FramePool.h"
#include "platform/capture/PixelConvert.h"
#include "platform/capture/PointerMonitor.h"
#include "platform/capture/ScreenCapture.h"
#include "platform/capture/SyntheticScreen.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
// After the test framework: Xlib defines macros (None, Bool) that collide with its names.
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace tessura::capture {
namespace {

TEST(Displays, SyntheticDescriptions)
{
    auto displays = parseSyntheticDisplays("1:1440x900@2, 7:1920x1080+1440+0,bad,3:0x10,9:800x600@x,4:640x480+1+2 tail");
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].id, 1u);
    EXPECT_EQ(displays[0].width, 1440);
    EXPECT_EQ(displays[0].height, 900);
    EXPECT_DOUBLE_EQ(displays[0].backingScale, 2.0);
    EXPECT_TRUE(displays[0].isMain);
    EXPECT_EQ(displays[1].id, 7u);
    EXPECT_EQ(displays[1].x, 1440);
    EXPECT_EQ(displays[1].y, 0);
    EXPECT_FALSE(displays[1].isMain);
}

TEST(PixelConvert, ColoursAndScaling)
{
    // One row of four pixels: white, white, black, black (B, G, R, x).
    const std::uint8_t row[] = {255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint8_t same[8];
    bgrxToUyvy({row, 4, 1, 16}, same, 4, 1, 8);
    EXPECT_EQ(std::vector<int>(same, same + 8), (std::vector<int>{128, 235, 128, 235, 128, 16, 128, 16}));

    // Halved: each output pixel is the average of its two source pixels.
    std::uint8_t half[4];
    bgrxToUyvy({row, 4, 1, 16}, half, 2, 1, 4);
    EXPECT_EQ(std::vector<int>(half, half + 4), (std::vector<int>{128, 235, 128, 16}));

    // Two rows averaged into one: white over black gives mid grey.
    const std::uint8_t twoRows[] = {255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint8_t grey[4];
    bgrxToUyvy({twoRows, 2, 2, 8}, grey, 2, 1, 4);
    EXPECT_NEAR(grey[1], (235 + 16) / 2, 1);

    // BT.709 limited range: pure red and blue within one step of the standard values.
    Yuv red = rgbToYuv(255, 0, 0);
    EXPECT_NEAR(red.y, 63, 1);
    EXPECT_NEAR(red.u, 102, 1);
    EXPECT_NEAR(red.v, 240, 1);
    Yuv blue = rgbToYuv(0, 0, 255);
    EXPECT_NEAR(blue.y, 32, 1);
    EXPECT_NEAR(blue.u, 240, 1);
    EXPECT_NEAR(blue.v, 118, 1);
}

TEST(PixelConvert, CursorBlending)
{
    std::vector<std::uint8_t> picture(4 * 4 * 4, 100);
    const std::uint32_t cursor[] = {0xFF0000FF, 0x80000080, 0x00000000, 0xFFFFFFFF};  // premultiplied ARGB
    blendPremultipliedArgb(picture.data(), 4, 4, 16, cursor, 2, 2, 3, 3);  // only the top-left lands
    EXPECT_EQ(picture[(3 * 4 + 3) * 4 + 0], 255);  // opaque blue replaces
    EXPECT_EQ(picture[(3 * 4 + 3) * 4 + 2], 0);
    blendPremultipliedArgb(picture.data(), 4, 4, 16, cursor, 2, 1, 0, 0);
    EXPECT_EQ(picture[4 + 0], static_cast<std::uint8_t>(0x80 + (100 * 127 + 127) / 255));  // half blue over grey
    EXPECT_EQ(picture[4 + 1], static_cast<std::uint8_t>((100 * 127 + 127) / 255));
}

TEST(SyntheticScreen, TheFrameCounterReadsBack)
{
    const int width = 320, height = 180;
    const int stride = FramePool::alignedRowBytes(width);
    std::vector<std::uint8_t> frame(static_cast<size_t>(stride) * height);
    for (std::uint64_t sequence : {0ull, 1ull, 12345ull, 1048575ull}) {
        synthetic::drawFrame(frame.data(), width, height, stride, sequence, false, 0, 0);
        EXPECT_EQ(synthetic::readCounter(frame.data(), stride), sequence);
    }
    // The bar moves: two frames differ.
    std::vector<std::uint8_t> next(frame.size());
    synthetic::drawFrame(frame.data(), width, height, stride, 40, false, 0, 0);
    synthetic::drawFrame(next.data(), width, height, stride, 41, false, 0, 0);
    EXPECT_NE(std::vector<std::uint8_t>(frame.begin() + stride * 40, frame.begin() + stride * 41),
              std::vector<std::uint8_t>(next.begin() + stride * 40, next.begin() + stride * 41));
}

// Frames a session delivered, kept only as far as a test needs them.
struct Received {
    std::mutex mutex;
    std::vector<CapturedFrame> frames;  // copies of the descriptions; data pointers not kept
    std::vector<std::uint8_t> last;
    void add(const CapturedFrame& f)
    {
        std::lock_guard lock(mutex);
        frames.push_back(f);
        last.assign(f.data, f.data + f.size);
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

class SyntheticSession : public ::testing::Test {
protected:
    test::ScopedEnv backing{"TESSURA_CAPTURE", "synthetic"};
    test::ScopedEnv displays{"TESSURA_SYNTHETIC_DISPLAYS", "1:1440x900@2,2:1280x720+2880+0"};
};

TEST_F(SyntheticSession, DeliversScaledFramesInOrderFromRecycledMemory)
{
    auto received = std::make_shared<Received>();
    auto session = ScreenCaptureSession::make({1, false, 60, 0.6}, [received](const auto& f) { received->add(*f); });
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->isRunning());
    session->start();
    ASSERT_TRUE(test::waitUntil([&] { return received->count() >= 20; }));
    session->setScaleFactor(0.25);
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(received->mutex);
        return received->frames.back().width == 720;
    }));
    session->stop();
    size_t after = received->count();
    test::spin(100);
    EXPECT_EQ(received->count(), after);

    std::lock_guard lock(received->mutex);
    EXPECT_EQ(received->frames.front().width, 1728);  // 1440 points x 2 x 0.6
    EXPECT_EQ(received->frames.front().height, 1080);
    EXPECT_EQ(received->frames.front().bytesPerRow % 64, 0);
    for (size_t i = 1; i < received->frames.size(); ++i)
        EXPECT_EQ(received->frames[i].sequence, received->frames[i - 1].sequence + 1);
    EXPECT_EQ(synthetic::readCounter(received->last.data(), received->frames.back().bytesPerRow),
              received->frames.back().sequence);
    // Frames released at once come back to the pool: a handful of blocks serve every frame.
    EXPECT_LE(session->frameAllocations(), 4u);
}

TEST_F(SyntheticSession, UnknownDisplayAndHeldFrames)
{
    EXPECT_FALSE(ScreenCaptureSession::make({99, false, 30, 1.0}, [](const auto&) {}));
    auto received = std::make_shared<Received>();
    auto session = ScreenCaptureSession::make({2, false, 60, 0.5}, [received](const auto& f) { received->add(*f); });
    ASSERT_TRUE(session);
    synthetic::holdFrames(true);
    session->start();
    test::spin(200);
    EXPECT_EQ(received->count(), 0u);
    synthetic::holdFrames(false);
    EXPECT_TRUE(test::waitUntil([&] { return received->count() > 0; }));
    EXPECT_EQ(captureFrameSize(*displayWithId(2), 0.5), (PixelDims{640, 360}));
}

TEST_F(SyntheticSession, ScriptedPointerIsReportedOnTheMainQueue)
{
    std::vector<PointerLocation> seen;
    auto monitor = PointerMonitor::start([&](PointerLocation p) { seen.push_back(p); });
    ASSERT_TRUE(monitor);
    synthetic::movePointer(10, 20);
    synthetic::movePointer(30, 40);
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1], (PointerLocation{30, 40}));
    EXPECT_EQ(pointerLocation(), (PointerLocation{30, 40}));
    monitor.reset();
    synthetic::movePointer(50, 60);
    test::spin(100);
    EXPECT_EQ(seen.size(), 2u);
}

// An X server of the test's own (tests run side by side: a shared display's pointer and root
// window would be moved and painted by others). Started with fork and exec, which
// ThreadSanitizer follows, so these tests also run under it.
class X11Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        server = ::fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (number.empty()) GTEST_SKIP() << "no Xvfb";
        display = std::make_unique<test::ScopedEnv>("DISPLAY", ":" + number);
        ASSERT_EQ(captureBacking(), CaptureBacking::X11);
        dpy = XOpenDisplay(nullptr);
        ASSERT_TRUE(dpy);
    }
    void TearDown() override
    {
        if (dpy) XCloseDisplay(dpy);
        display.reset();
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
    }
    void paintRoot(unsigned long pixel)
    {
        Window root = DefaultRootWindow(dpy);
        XSetWindowBackground(dpy, root, pixel);
        XClearWindow(dpy, root);
        XSync(dpy, False);
    }
    test::ScopedEnv backing{"TESSURA_CAPTURE", std::nullopt};
    pid_t server = -1;
    std::unique_ptr<test::ScopedEnv> display;
    Display* dpy = nullptr;
};

TEST_F(X11Capture, CapturesTheDesktopWithAndWithoutTheCursor)
{
    std::vector<DisplayInfo> all = displays();
    ASSERT_FALSE(all.empty());
    const DisplayInfo main = *mainDisplay();
    EXPECT_EQ(main.width, 1024);
    EXPECT_EQ(main.height, 768);
    paintRoot(0xFF0000);  // red
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, main.x + 100, main.y + 100);
    XSync(dpy, False);

    // Each capture has its receiver for the whole test.
    auto grab = [&](bool cursor, const std::shared_ptr<Received>& received) {
        auto session =
            ScreenCaptureSession::make({main.id, cursor, 30, 1.0}, [received](const auto& f) { received->add(*f); });
        EXPECT_TRUE(session);
        if (!session) return std::make_pair(CapturedFrame{}, std::vector<std::uint8_t>());
        session->start();
        test::waitUntil([&] { return received->count() > 0; });
        session->stop();
        std::lock_guard lock(received->mutex);
        return std::make_pair(received->frames.front(), received->last);
    };
    auto plain = std::make_shared<Received>(), cursored = std::make_shared<Received>();
    auto [frame, pixels] = grab(false, plain);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(frame.width, main.width & ~1);
    EXPECT_EQ(frame.height, main.height);
    Yuv red = rgbToYuv(255, 0, 0);
    const std::uint8_t* corner = pixels.data() + 10 * frame.bytesPerRow + 20 * 2;  // a macropixel
    EXPECT_EQ(corner[0], red.u);
    EXPECT_EQ(corner[1], red.y);
    EXPECT_EQ(corner[2], red.v);

    // The desktop's own cursor is drawn in only when asked for.
    auto [cursorFrame, withCursor] = grab(true, cursored);
    ASSERT_EQ(withCursor.size(), pixels.size());
    auto regionDiffers = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        for (int y = 84; y < 116; ++y)
            for (int x = 84 * 2; x < 116 * 2; ++x)
                if (a[static_cast<size_t>(y) * frame.bytesPerRow + x] != b[static_cast<size_t>(y) * frame.bytesPerRow + x])
                    return true;
        return false;
    };
    EXPECT_TRUE(regionDiffers(pixels, withCursor));
}

TEST_F(X11Capture, PointerMovementsAreReported)
{
    std::vector<PointerLocation> seen;
    auto monitor = PointerMonitor::start([&](PointerLocation p) { seen.push_back(p); });
    ASSERT_TRUE(monitor);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 321, 123);
    XSync(dpy, False);
    ASSERT_TRUE(test::waitUntil([&] { return !seen.empty() && seen.back() == PointerLocation{321, 123}; }));
    EXPECT_EQ(pointerLocation(), (PointerLocation{321, 123}));
}

}  // namespace
}  // namespace tessura::capture
