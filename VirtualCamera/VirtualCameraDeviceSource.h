#pragma once
// The camera device "Tessura" and its frame feed.
//
// While at least one application streams the camera, a 30-a-second tick sends the placeholder
// picture and, once a second by the clock, looks for the client's video link ("video.<number>" in
// the private runtime folder, the number being the link address the client wrote). When the link
// is there, a reader cuts the stream into pictures and hands each to the camera; the placeholder
// pauses while it reads.
//
// One reader at a time, and only while an application streams: a reader is queued either by the
// start (it connects by itself) or by the tick, whose probe connection becomes the reader's, so the
// client sees one connection per reader; the tick does not look while a reader is queued,
// connecting or reading. A reader ends (or never connects) once no application streams any more.
//
// Threads:
//   - startStreaming, stopStreaming and setDeviceProperties run on the client side's queue (the
//     main queue in the program; any one thread at a time in tests);
//   - the tick runs on the thread "timerQueue", the reader on the serial queue "readingQueue";
//   - frameArrived runs on either and holds _lock throughout; _lock guards the pool, the picture
//     size and the counters and is never taken twice on one path;
//   - the placeholder is an immutable picture shared by pointer: loading a new one never changes a
//     picture a tick is sending.

#include "VirtualCamera/FrameTicker.h"
#include "VirtualCamera/PixelBufferPool.h"
#include "common/VideoLinkFormat.h"
#include "platform/camerahost/CameraHost.h"
#include "platform/dispatch/Dispatch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessura::camera {

inline constexpr std::int32_t kFrameRate = 30;
inline constexpr std::uint32_t kDefaultPort = 40000;

struct DeviceSourceDeps {
    camerahost::CameraHost* host = nullptr;
    // Posts a system-wide notification (no object).
    std::function<void(const std::string&)> post;
    // The placeholder file for a picture height (720, 1080); "" when there is none.
    std::function<std::string(int height)> placeholderPath;
    // The camera host's version, "" when unknown.
    std::function<std::string()> version;
};

class VirtualCameraDeviceSource {
public:
    using Clock = std::chrono::steady_clock;

    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> bytes;
    };

    VirtualCameraDeviceSource(const std::string& localizedName, DeviceSourceDeps deps);
    ~VirtualCameraDeviceSource();

    const std::string& name() const { return _name; }

    // Device properties: the link address and the version.
    std::uint32_t inetPort() const { return _inetPort.load(); }
    std::string portText() const;
    std::string versionProperty() const;
    // A missing value changes nothing.
    void setDeviceProperties(std::optional<std::uint32_t> port);

    void startStreaming();
    void stopStreaming();

    // The frame feed.
    void startToGenerateEmptyFrames();
    // Queues a reader that connects by itself, unless one is queued or runs.
    void startReadingFromGathryHubApp();
    void stopReadingFromGathryHubApp();
    // One picture of width x height BGRA pixels, rows without gaps, copied into a pool buffer.
    void frameArrived(const std::uint8_t* picture, int width, int height);
    // The same for a picture in a buffer of the caller's, taken without a copy: the caller gets an
    // empty pool buffer in its place (or keeps its own when the pool has none left).
    void frameArrived(std::shared_ptr<PixelBufferPool::Buffer>& picture, int width, int height);
    void refreshAvailableFormatDescriptions();
    // A new picture size announced by the link: stored under the lock, then the descriptions and
    // the placeholder follow.
    void setRequestedSize(videolink::FrameSize size);
    void loadLogoFrame();

    // One tick of the placeholder timer, at the given time.
    void tick(Clock::time_point now);

    // State, for the program's log and for tests.
    std::uint32_t streamingCounter() const { return _streamingCounter.load(); }
    std::uint64_t frameCounter() const;
    videolink::FrameSize requestedSize() const;
    bool isReading() const { return _readingFromGathryHubApp.load(); }
    bool isConnecting() const { return _connectingToGathryHubApp.load(); }
    std::shared_ptr<const Picture> logoFrame() const;
    // Waits until the reading queue has nothing left to run; false when it still runs something
    // after the given seconds.
    bool drainReadingQueue(double seconds = -1);

    // Consecutive pool failures that stop the reader.
    static constexpr std::uint64_t kMaxBufferCreationErrors = 30;
    static constexpr std::size_t kPoolThreshold = 10;

private:
    // Reads the link over the given connection (which it then owns), or one of its own (-1).
    void readFromLink(int connected);
    // frameArrived's common part, _lock held: a buffer of the pool, or a failure counted.
    std::shared_ptr<PixelBufferPool::Buffer> acquireBuffer(std::size_t bytes);
    void afterDelivery();
    // Whether an application streams the camera (and the device is not closing).
    bool clientsStream() const;
    void post(const char* name);
    bool linkIsListening(std::uint32_t port) const;

    std::string _name;
    DeviceSourceDeps _deps;

    std::atomic<std::uint32_t> _streamingCounter{0};
    std::mutex _timerMutex;
    std::unique_ptr<FrameTicker> _timer;

    mutable std::mutex _lock;
    videolink::FrameSize _videoDescription{1280, 720};
    std::shared_ptr<PixelBufferPool> _bufferPool;
    int _requestedWidth = 1280;
    int _requestedHeight = 720;
    std::uint64_t _frameCounter = 0;
    std::uint64_t _bufferCreationErrors = 0;
    std::shared_ptr<const Picture> _logoFrame;

    std::atomic<bool> _readingFromGathryHubApp{false};
    std::atomic<bool> _connectingToGathryHubApp{false};
    // A reader is queued or runs.
    std::atomic<bool> _readerQueued{false};
    std::atomic<bool> _closing{false};
    std::shared_ptr<dispatch::Queue> _readingQueue;
    std::atomic<std::uint32_t> _inetPort{kDefaultPort};

    // Tick thread only: when the link was last looked for.
    std::optional<Clock::time_point> _lastProbe;
};

}  // namespace tessura::camera
