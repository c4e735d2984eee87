/*
 * Runs a paced capture loop for one display. make() looks up the display, picks the source for the
 * current backing and hands both to a Session, whose thread asks the source for a picture at each
 * deadline and passes it straight to the handler. The configuration and running flag are shared
 * between callers and that thread under _mutex; _controlMutex serialises start and stop and is
 * taken first when both are needed. Neither is held by the loop while it grabs or delivers a
 * frame, so a handler can call the getters or change the scale.
 */
#include "platform/capture/ScreenCapture.h"

#include "platform/capture/ScreenSource.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessura::capture {

namespace {

using Clock = std::chrono::steady_clock;

class Session final : public ScreenCaptureSession {
public:
    Session(const ScreenCaptureConfig& config, const DisplayInfo& display, std::unique_ptr<ScreenSource> source,
            FrameHandler handler)
        : _config(config), _display(display), _source(std::move(source)), _handler(std::move(handler)),
          _pool(std::make_shared<FramePool>())
    {
    }

    ~Session() override { stop(); }

    void start() override
    {
        std::lock_guard lock(_controlMutex);
        if (_thread.joinable()) return;
        {
            std::lock_guard stateLock(_mutex);
            // Set before the thread exists, because run() returns at its first check if the flag
            // is still false.
            _running = true;
        }
        _thread = std::thread([this] { run(); });
    }

    void stop() override
    {
        std::lock_guard lock(_controlMutex);
        {
            std::lock_guard stateLock(_mutex);
            _running = false;
        }
        _wake.notify_all();
        if (!_thread.joinable()) return;
        // stop() can be called by the frame handler on the capture thread itself, and a thread
        // cannot join itself.
        if (_thread.get_id() == std::this_thread::get_id()) _thread.detach();
        else _thread.join();
    }

    bool isRunning() const override
    {
        std::lock_guard lock(_mutex);
        return _running;
    }

    void setScaleFactor(double scaleFactor) override
    {
        std::lock_guard lock(_mutex);
        _config.scaleFactor = scaleFactor;
    }

    ScreenCaptureConfig configuration() const override
    {
        std::lock_guard lock(_mutex);
        return _config;
    }

    size_t frameAllocations() const override { return _pool->allocations(); }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "screenqueue");
        // Read once per start, with a floor of 1 so the division below cannot hit zero; 30 gives
        // an interval of about 33.3 ms.
        int fps = std::max(1, configuration().framesPerSecond);
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        auto next = Clock::now();
        std::uint64_t sequence = 0;
        for (;;) {
            {
                std::unique_lock lock(_mutex);
                // The first deadline is the present, so the first frame comes without delay. A
                // stop ends the wait early.
                _wake.wait_until(lock, next, [this] { return !_running; });
                if (!_running) return;
            }
            // Recomputed for each frame, which is how setScaleFactor() takes effect without a
            // restart.
            PixelDims size = captureFrameSize(_display, configuration().scaleFactor);
            std::shared_ptr<CapturedFrame> frame = _source->grab(*_pool, size.width, size.height, sequence);
            if (frame) {
                // Counts delivered frames only: a failed grab leaves no gap in the numbering.
                ++sequence;
                _handler(frame);
            }
            // A slow frame costs the frames it overran: the capture never builds a backlog.
            next += interval;
            // With a 33 ms interval, a frame due at 100 ms that finishes at 180 ms moves the next
            // deadline from 133 to 180, and the rhythm continues from there.
            auto now = Clock::now();
            if (next < now) next = now;
        }
    }

    mutable std::mutex _mutex;  // _config, _running
    std::mutex _controlMutex;   // start and stop
    std::condition_variable _wake;
    ScreenCaptureConfig _config;
    bool _running = false;
    const DisplayInfo _display;
    std::unique_ptr<ScreenSource> _source;
    FrameHandler _handler;
    std::shared_ptr<FramePool> _pool;
    std::thread _thread;
};

}  // namespace

PixelDims captureFrameSize(const DisplayInfo& display, double scaleFactor)
{
    // Zero, negative and NaN factors all fail this comparison and fall back to full size.
    double scale = scaleFactor > 0 ? scaleFactor : 1.0;
    int width = static_cast<int>(std::lround(display.width * display.backingScale * scale));
    int height = static_cast<int>(std::lround(display.height * display.backingScale * scale));
    // Clearing the low bit rounds down to even: a 1366 x 768 display with backing scale 1 at
    // factor 0.5 gives 683 x 384, delivered as 682 x 384.
    width = std::max(2, width & ~1);
    height = std::max(1, height);
    return {width, height};
}

std::shared_ptr<ScreenCaptureSession> ScreenCaptureSession::make(const ScreenCaptureConfig& config,
                                                                 FrameHandler handler)
{
    std::optional<DisplayInfo> display = displayWithId(config.displayId);
    // An empty handler is refused here because the capture loop calls it without checking.
    if (!display || !handler) return nullptr;
    std::unique_ptr<ScreenSource> source;
    switch (captureBacking()) {
    case CaptureBacking::Synthetic: source = makeSyntheticScreenSource(*display, config.capturesCursor); break;
    case CaptureBacking::X11: source = makeX11ScreenSource(*display, config.capturesCursor); break;
    case CaptureBacking::Unavailable: break;
    }
    if (!source) return nullptr;
    return std::make_shared<Session>(config, *display, std::move(source), std::move(handler));
}

}  // namespace tessura::capture
