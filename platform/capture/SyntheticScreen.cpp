/*
 * Draws test pictures that carry their own frame number and remembers when each recent one was
 * taken. A source stamps a frame, records the time under its sequence number and draws that number
 * as black and white blocks; a receiver recovers it with readCounter() and passes it to
 * captureTimeOf() to measure delay. The ring of times and the hold flag are process-wide and
 * shared by the synthetic screen and cameras, hence the mutex and the atomic.
 */
#include "platform/capture/SyntheticScreen.h"

#include "platform/capture/Displays.h"
#include "platform/capture/PixelConvert.h"
#include "platform/capture/PointerMonitor.h"
#include "platform/capture/ScreenSource.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>

namespace tessura::capture {

namespace synthetic {

namespace {

std::atomic<bool> g_held{false};

// The capture times of recent frames, by counter (a ring: about two minutes at 60 frames a second).
constexpr size_t kTimes = 8192;
// Slots are reused by numbers 8192 apart, so each keeps its full sequence number to tell whose
// time it holds.
struct CaptureTimes {
    std::mutex mutex;
    std::uint64_t sequence[kTimes] = {};
    std::int64_t time[kTimes] = {};
};
CaptureTimes& captureTimes()
{
    static CaptureTimes* times = new CaptureTimes;
    return *times;
}

// One UYVY macropixel (two pixels) of a colour, in memory order U, Y, V, Y.
std::uint32_t macropixel(int y, int u, int v)
{
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(v),
                             static_cast<std::uint8_t>(y)};
    // Copying the bytes instead of shifting them together keeps the memory order the same on any
    // endianness.
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Fills pixels [x0, x1) of rows [y0, y1) (x0 and x1 rounded to whole macropixels).
void fillRect(std::uint8_t* image, int width, int height, int stride, int x0, int y0, int x1, int y1,
              std::uint32_t pair)
{
    // The left edge rounds down and the right edge up: 5 to 17 becomes 4 to 18. Clamping lets
    // callers pass rectangles partly or wholly outside the image. The width must be even, as each
    // step writes two pixels.
    x0 = std::clamp(x0 & ~1, 0, width);
    x1 = std::clamp((x1 + 1) & ~1, 0, width);
    y0 = std::clamp(y0, 0, height);
    y1 = std::clamp(y1, 0, height);
    for (int y = y0; y < y1; ++y) {
        std::uint8_t* row = image + static_cast<long>(y) * stride + x0 * 2;
        for (int x = x0; x < x1; x += 2, row += 4) std::memcpy(row, &pair, 4);
    }
}

}  // namespace

void recordCaptureTime(std::uint64_t sequence, std::int64_t time)
{
    CaptureTimes& t = captureTimes();
    std::lock_guard lock(t.mutex);
    // Frame 8200 lands in slot 8 and replaces frame 8.
    t.sequence[sequence % kTimes] = sequence;
    t.time[sequence % kTimes] = time;
}

void drawFrame(std::uint8_t* uyvy, int width, int height, int stride, std::uint64_t sequence, bool drawCursor,
               int cursorX, int cursorY)
{
    static const Yuv background = rgbToYuv(kBackgroundRed, kBackgroundGreen, kBackgroundBlue);
    const std::uint32_t backgroundPair = macropixel(background.y, background.u, background.v);
    const std::uint32_t white = macropixel(235, 128, 128);
    const std::uint32_t black = macropixel(16, 128, 128);

    // Painted first because pool memory may hold an older picture and the shapes below cover only
    // parts of it.
    fillRect(uyvy, width, height, stride, 0, 0, width, height, backgroundPair);

    int span = std::max(2, width);
    // At width 1920 the bar starts at 1904 for frame 119, where fillRect() clips it to 16 pixels,
    // and is back at 0 for frame 120.
    int barX = static_cast<int>((sequence * kBarStep) % static_cast<std::uint64_t>(span));
    // Images up to 64 rows high get no bar, since half their height does not reach below row 32.
    fillRect(uyvy, width, height, stride, barX, kCounterBlock * 2, barX + kBarWidth, height / 2, white);

    for (int bit = 0; bit < kCounterBits; ++bit) {
        // Block 0 holds bit 19, so frame 5 lights blocks 17 and 19. Higher bits are dropped: the
        // picture's counter wraps to 0 at 1048576, and an image narrower than 320 pixels loses the
        // lowest bits.
        bool one = (sequence >> (kCounterBits - 1 - bit)) & 1u;
        int x = bit * kCounterBlock;
        fillRect(uyvy, width, height, stride, x, 0, x + kCounterBlock, kCounterBlock, one ? white : black);
    }

    if (drawCursor) fillRect(uyvy, width, height, stride, cursorX, cursorY, cursorX + kCursorSize, cursorY + kCursorSize, white);
}

void holdFrames(bool held)
{
    g_held = held;
}

bool framesHeld()
{
    return g_held;
}

std::optional<std::int64_t> captureTimeOf(std::uint64_t sequence)
{
    CaptureTimes& t = captureTimes();
    std::lock_guard lock(t.mutex);
    // A zero time marks a slot never written; without that test a fresh ring would claim to know
    // frame 0, whose number equals the initial value.
    if (t.time[sequence % kTimes] == 0 || t.sequence[sequence % kTimes] != sequence) return std::nullopt;
    return t.time[sequence % kTimes];
}

std::uint32_t readCounter(const std::uint8_t* uyvy, int stride, int originX, int originY)
{
    std::uint32_t value = 0;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        int x = originX + bit * kCounterBlock + kCounterBlock / 2;
        int y = originY + kCounterBlock / 2;
        // Samples the luma byte at the block centre, x = 8, 24 and so on to 312 from the origin,
        // where blurred edges matter least. There is no bounds check, so the image must contain
        // the whole counter row.
        int luma = uyvy[static_cast<long>(y) * stride + x * 2 + 1];
        // 125 lies about midway between black 16 and white 235, which leaves room for coding
        // errors.
        value = (value << 1) | (luma > 125 ? 1u : 0u);
    }
    return value;
}

}  // namespace synthetic

namespace {

class SyntheticScreenSource final : public ScreenSource {
public:
    SyntheticScreenSource(const DisplayInfo& display, bool capturesCursor)
        : _display(display), _capturesCursor(capturesCursor)
    {
    }

    std::shared_ptr<CapturedFrame> grab(FramePool& pool, int width, int height, std::uint64_t sequence) override
    {
        // The session treats this as a missed picture and keeps its sequence number for the next
        // one.
        if (synthetic::framesHeld()) return nullptr;
        FramePool::Writable out = pool.acquire(width, height);
        int cursorX = 0, cursorY = 0;
        if (_capturesCursor) {
            // With no known position, a display at the desktop origin gets a cursor far off the
            // top left, which fillRect() clips away.
            PointerLocation p = pointerLocation().value_or(PointerLocation{-1000, -1000});
            // Desktop points to frame pixels.
            cursorX = static_cast<int>((p.x - _display.x) * width / std::max(1, _display.width));
            // Points are made relative to the display and then scaled: 300 points down on a
            // 900-point-high display is row 150 of a 450-row frame.
            cursorY = static_cast<int>((p.y - _display.y) * height / std::max(1, _display.height));
        }
        out.frame->captureTimeNs = monotonicNs();
        out.frame->sequence = sequence;
        synthetic::recordCaptureTime(sequence, out.frame->captureTimeNs);
        synthetic::drawFrame(out.pixels, width, height, out.frame->bytesPerRow, sequence, _capturesCursor,
                             cursorX, cursorY);
        return out.frame;
    }

private:
    const DisplayInfo _display;
    const bool _capturesCursor;
};

}  // namespace

std::unique_ptr<ScreenSource> makeSyntheticScreenSource(const DisplayInfo& display, bool capturesCursor)
{
    return std::make_unique<SyntheticScreenSource>(display, capturesCursor);
}

}  // namespace tessura::capture
