// The capture layer: display lists, the picture conversion, the synthetic picture and its frame
// counter, capture sessions, and the X11 backing under the test display.

#include "platform/capture/Displays.h"
#include "platform/capture/FramePool.h"
#include "platform/capture/PixelConvert.h"
#include "platform/capture/PointerMonitor.h"
#include "platform/capture/ScreenCapture.h"
#include "platform/capture/SyntheticScreen.h"
#include "tests/capture/ReferencePixelConvert.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
// After the test framework: Xlib defines macros (None, Bool) that collide with its names.
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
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
    EXPECT_NEAR(half[1], 235, 2);
    EXPECT_NEAR(half[3], 16, 2);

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

// The libyuv path against the plain loop it replaced, over pictures that stress the matrix
// (primaries, greys), the averaging (edges, stripes one pixel wide) and everything at once (noise).
// Where both use the same filter (same size; halving, a 2x2 box in both) every byte is within 2
// steps. At other ratios libyuv filters bilinearly where the loop took floor-aligned spans: the two
// differ on fine detail by design, so they are held to 2 steps wherever the source is one colour
// around the pixel, which still catches a shifted or mis-scaled picture and wrong colours. Rows
// carry padding, as X images may.
TEST(PixelConvert, MatchesThePlainLoopWithinTwoSteps)
{
    using Painter = std::function<void(int x, int y, std::uint8_t* bgrx)>;
    auto set = [](std::uint8_t* p, int r, int g, int b) {
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
        p[3] = 0;
    };
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(1 << 20);
    for (auto& n : noise) n = static_cast<std::uint8_t>(random());
    const std::vector<std::pair<std::string, Painter>> pictures = {
        {"colour bars", [&](int x, int, std::uint8_t* p) {
             static const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                            {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0}};
             const int* c = bars[(x / 9) % 8];
             set(p, c[0], c[1], c[2]);
         }},
        {"grey ramp", [&](int x, int y, std::uint8_t* p) { int v = (x * 7 + y) % 256; set(p, v, v, v); }},
        {"colour ramps", [&](int x, int y, std::uint8_t* p) { set(p, (x * 3) % 256, (y * 5) % 256, (x + y) % 256); }},
        {"one-pixel stripes", [&](int x, int y, std::uint8_t* p) { int v = (x + y) % 2 ? 255 : 0; set(p, v, 0, 255 - v); }},
        {"text-like edges", [&](int x, int y, std::uint8_t* p) { int v = (x % 7 < 2 || y % 5 == 0) ? 20 : 235; set(p, v, v, v); }},
        {"noise", [&](int x, int y, std::uint8_t* p) {
             const std::uint8_t* n = &noise[static_cast<size_t>((y * 997 + x) * 3) % (noise.size() - 3)];
             set(p, n[0], n[1], n[2]);
         }},
    };
    struct Size {
        const char* name;
        int srcW, srcH, dstW, dstH;
        bool sameFilter;
    };
    const Size sizes[] = {
        {"same size", 96, 54, 96, 54, true},
        {"halved", 128, 72, 64, 36, true},
        {"5:3 backing to capture size", 240, 150, 144, 90, false},
        {"odd ratio", 100, 60, 86, 52, false},
        {"enlarged", 64, 36, 96, 54, false},
    };
    for (const auto& [pictureName, paint] : pictures) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(pictureName + ", " + size.name);
            const int srcStride = size.srcW * 4 + 16;
            std::vector<std::uint8_t> src(static_cast<size_t>(srcStride) * size.srcH, 0xee);
            for (int y = 0; y < size.srcH; ++y)
                for (int x = 0; x < size.srcW; ++x) paint(x, y, &src[static_cast<size_t>(y) * srcStride + x * 4]);
            const int dstStride = FramePool::alignedRowBytes(size.dstW);
            std::vector<std::uint8_t> ours(static_cast<size_t>(dstStride) * size.dstH, 0);
            std::vector<std::uint8_t> plain(ours.size(), 0);
            const ImageView view{src.data(), size.srcW, size.srcH, srcStride};
            bgrxToUyvy(view, ours.data(), size.dstW, size.dstH, dstStride);
            reference::bgrxToUyvy(view, plain.data(), size.dstW, size.dstH, dstStride);
            // A byte is compared when the filters must agree on it: always with the same filter,
            // otherwise where the source is one colour all around the macropixel's area.
            auto flatAround = [&](int x, int y) {
                const double sx = double(size.srcW) / size.dstW, sy = double(size.srcH) / size.dstH;
                const int pair = x / 4 * 2;
                const int x0 = std::max(0, int(pair * sx) - 1), x1 = std::min(size.srcW, int((pair + 2) * sx) + 2);
                const int y0 = std::max(0, int(y * sy) - 1), y1 = std::min(size.srcH, int((y + 1) * sy) + 2);
                const std::uint8_t* first = &src[static_cast<size_t>(y0) * srcStride + x0 * 4];
                for (int v = y0; v < y1; ++v)
                    for (int u = x0; u < x1; ++u)
                        if (std::memcmp(&src[static_cast<size_t>(v) * srcStride + u * 4], first, 3) != 0) return false;
                return true;
            };
            int worst = 0, worstAt = 0, compared = 0;
            for (int y = 0; y < size.dstH; ++y)
                for (int x = 0; x < size.dstW * 2; ++x) {
                    size_t i = static_cast<size_t>(y) * dstStride + x;
                    if (!size.sameFilter && !flatAround(x, y)) {
                        continue;
                    }
                    ++compared;
                    int d = std::abs(ours[i] - plain[i]);
                    if (d > worst) worst = d, worstAt = static_cast<int>(i);
                }
            EXPECT_LE(worst, 2) << "byte " << worstAt % dstStride << " of row " << worstAt / dstStride << ": "
                                << int(ours[static_cast<size_t>(worstAt)]) << " against "
                                << int(plain[static_cast<size_t>(worstAt)]);
            if (size.sameFilter) {
                EXPECT_EQ(compared, size.dstW * 2 * size.dstH);
            }
            if (pictureName == "colour bars") {
                EXPECT_GT(compared, size.dstW * size.dstH / 2);
            }
        }
    }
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
    // A small display: every picture is drawn and scaled pixel by pixel, which under a sanitizer on
    // a busy machine would make a full-size one too slow to show twenty pictures.
    test::ScopedEnv small{"TESSURA_SYNTHETIC_DISPLAYS", "1:640x400@2"};
    auto received = std::make_shared<Received>();
    auto session = ScreenCaptureSession::make({1, false, 60, 0.6}, [received](const auto& f) { received->add(*f); });
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->isRunning());
    session->start();
    ASSERT_TRUE(test::waitUntil([&] { return received->count() >= 20; }));
    session->setScaleFactor(0.25);
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(received->mutex);
        return received->frames.back().width == 320;  // the counter still fits
    }));
    session->stop();
    size_t after = received->count();
    // Six frame intervals pass: a capture still running after its stop would deliver in them. The
    // time is the point here; a stopped capture delivers nothing however long the wait.
    test::spin(100);
    EXPECT_EQ(received->count(), after);

    std::lock_guard lock(received->mutex);
    EXPECT_EQ(received->frames.front().width, 768);  // 640 points x 2 x 0.6
    EXPECT_EQ(received->frames.front().height, 480);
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
    // A dozen frame intervals pass without a frame while the screen holds them back. The time is
    // the point here: a capture that honours the hold delivers nothing however long the wait.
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
    // A move is reported through the main queue at once, or not at all.
    ASSERT_TRUE(test::drainEventLoop());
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
        ASSERT_FALSE(number.empty()) << "Xvfb did not start (what it said is above)";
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
