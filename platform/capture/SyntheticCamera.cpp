// The synthetic cameras: the scripted list of TESSURA_SYNTHETIC_CAMERAS and a session that draws the
// synthetic moving pattern with its frame counter at the configured rate.

#include "platform/capture/CameraBackings.h"
#include "platform/capture/FramePool.h"
#include "platform/capture/ScreenSource.h"
#include "platform/capture/SyntheticScreen.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace tessura::capture {

namespace {

// Used only when the environment variable is unset.
constexpr const char* kDefaultCameras =
    "synthetic:0|Synthetic Camera|2vuy:1920x1080@30,2vuy:1280x720@15-30,yuvs:848x480@15-30,2vuy:640x480@15-30";

// Guards both the set of locked cameras and the set of streaming ones.
std::mutex g_lockedLock;
std::set<std::string>& lockedCameras()
{
    static auto* locked = new std::set<std::string>;
    return *locked;
}

// Represents an entry already made in lockedCameras(): lockSyntheticCamera() inserts the id before
// constructing this, and destruction removes it so the camera can be locked again.
class SyntheticLock final : public CameraLock {
public:
    explicit SyntheticLock(std::string id) : _id(std::move(id)) {}
    ~SyntheticLock() override
    {
        std::lock_guard lock(g_lockedLock);
        lockedCameras().erase(_id);
    }

private:
    std::string _id;
};

// Like a V4L2 device, a synthetic camera serves one session at a time: from the session's start
// (where V4L2 sets the format and takes its buffers) to its stop.
std::set<std::string>& streamingCameras()
{
    // Separate from lockedCameras(): start() does not consult the configuration lock, so holding
    // it neither permits nor prevents streaming.
    static auto* streaming = new std::set<std::string>;
    return *streaming;
}

using Clock = std::chrono::steady_clock;

// Claims its camera id in streamingCameras() while it runs and draws frames on its own thread.
// _controlMutex serialises start and stop, and _mutex guards _running.
class SyntheticSession final : public CameraCaptureSession {
public:
    SyntheticSession(const CameraDeviceInfo& device, const CameraFormat& format, double framesPerSecond,
                     FrameHandler handler)
        : _device(device), _format(format), _framesPerSecond(framesPerSecond), _handler(std::move(handler)),
          _pool(std::make_shared<FramePool>())
    {
    }
    ~SyntheticSession() override { stop(); }

    bool start() override
    {
        std::lock_guard control(_controlMutex);
        // A session that already has its thread reports success without claiming the id again,
        // since its own claim would look like another session's.
        if (_thread.joinable()) return true;
        {
            std::lock_guard lock(g_lockedLock);
            if (!streamingCameras().insert(_device.uniqueID).second) return false;  // busy, as V4L2's EBUSY
        }
        {
            std::lock_guard lock(_mutex);
            _running = true;
        }
        _thread = std::thread([this] { run(); });
        return true;
    }

    void stop() override
    {
        std::lock_guard control(_controlMutex);
        {
            std::lock_guard lock(_mutex);
            _running = false;
        }
        _wake.notify_all();
        // A session without a thread has no claim to give back. Returning here keeps one whose
        // start() was refused as busy from erasing the id of the session that is streaming.
        if (!_thread.joinable()) return;
        if (_thread.get_id() == std::this_thread::get_id()) _thread.detach();
        else _thread.join();
        // Released after the join, so another session cannot claim the camera while this one is
        // still delivering a frame.
        std::lock_guard lock(g_lockedLock);
        streamingCameras().erase(_device.uniqueID);
    }

    bool isRunning() const override
    {
        std::lock_guard lock(_mutex);
        return _running;
    }
    const CameraDeviceInfo& device() const override { return _device; }
    const CameraFormat& format() const override { return _format; }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "videoqueue");
        // Fractional rates are kept: 30000/1001 gives about 33.37 ms. The rate must not be zero;
        // makeSyntheticCameraSession() replaces requests that are not positive.
        const auto interval =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / _framesPerSecond));
        auto next = Clock::now();
        std::uint64_t sequence = 0;
        for (;;) {
            {
                std::unique_lock lock(_mutex);
                _wake.wait_until(lock, next, [this] { return !_running; });
                if (!_running) return;
            }
            // While frames are held the deadlines keep advancing but the sequence does not, so
            // delivery resumes in step and with the next number.
            if (!synthetic::framesHeld()) {
                // Pool rows are 64-byte aligned: odd sizes (848 pixels: 1728 bytes, not 1696) come with
                // padded rows, as many cameras deliver them.
                FramePool::Writable out = _pool->acquire(_format.width, _format.height);
                out.frame->captureTimeNs = monotonicNs();
                out.frame->sequence = sequence;
                synthetic::drawFrame(out.pixels, _format.width, _format.height, out.frame->bytesPerRow, sequence, false,
                                     0, 0);
                // Recorded before delivery, so a handler that reads the counter can already look
                // up its capture time.
                synthetic::recordCaptureTime(sequence, out.frame->captureTimeNs);
                ++sequence;
                _handler(out.frame);
            }
            next += interval;
            // After an overrun the next frame is due at once, and the missed deadlines are dropped
            // rather than caught up.
            if (auto now = Clock::now(); next < now) next = now;
        }
    }

    const CameraDeviceInfo _device;
    const CameraFormat _format;
    const double _framesPerSecond;
    FrameHandler _handler;
    std::shared_ptr<FramePool> _pool;
    mutable std::mutex _mutex;
    std::mutex _controlMutex;
    std::condition_variable _wake;
    bool _running = false;
    std::thread _thread;
};

}  // namespace

// True from a successful start() until stop() has released the id, which includes the time spent
// waiting for the thread to finish.
bool synthetic::cameraStreams(const std::string& uniqueID)
{
    std::lock_guard lock(g_lockedLock);
    return streamingCameras().count(uniqueID) != 0;
}

std::vector<std::pair<CameraDeviceInfo, std::vector<CameraFormat>>> syntheticCameras()
{
    // Read on each call, so a changed variable applies to the next lookup. A variable that is set
    // but empty still replaces the default list.
    const char* text = std::getenv("TESSURA_SYNTHETIC_CAMERAS");
    return parseSyntheticCameras(text ? text : kDefaultCameras);
}

std::unique_ptr<CameraLock> lockSyntheticCamera(const CameraDeviceInfo& device)
{
    bool known = false;
    for (auto& [camera, formats] : syntheticCameras()) known = known || camera.uniqueID == device.uniqueID;
    if (!known) return nullptr;
    std::lock_guard lock(g_lockedLock);
    // A failed insert means the id is already locked, and the caller gets null instead of waiting.
    if (!lockedCameras().insert(device.uniqueID).second) return nullptr;
    return std::make_unique<SyntheticLock>(device.uniqueID);
}

// Checks that the listed camera offers exactly this format, then builds an idle session. The
// camera is not claimed until start(), so a session can be made while another one is streaming.
std::shared_ptr<CameraCaptureSession> makeSyntheticCameraSession(const CameraDeviceInfo& device,
                                                                 const CameraFormat& format, std::int32_t frameRateNum,
                                                                 std::int32_t frameRateDen,
                                                                 CameraCaptureSession::FrameHandler handler)
{
    bool offered = false;
    for (auto& [camera, formats] : syntheticCameras())
        if (camera.uniqueID == device.uniqueID)
            for (const CameraFormat& f : formats) offered = offered || f == format;
    if (!offered) return nullptr;
    // Zero marks a rate that was not given or makes no sense. The next line then takes the maximum
    // of the format's first range, so 15-30 yields 30, or 30 if the format lists no ranges. A
    // valid request is used as it is, without comparing it to the ranges.
    double fps = frameRateNum > 0 && frameRateDen > 0 ? static_cast<double>(frameRateNum) / frameRateDen : 0.0;
    if (fps <= 0) fps = format.frameRateRanges.empty() ? 30.0 : format.frameRateRanges.front().maxFrameRate;
    return std::make_shared<SyntheticSession>(device, format, fps, std::move(handler));
}

}  // namespace tessura::capture
