#include "VirtualCamera/VirtualCameraDeviceSource.h"

#include "VirtualCamera/VideoLinkReader.h"
#include "common/Keys.h"
#include "platform/localsocket/LocalSocket.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace tessura::camera {

namespace {
constexpr int kConnectTries = 5;
constexpr auto kProbeInterval = std::chrono::seconds(1);
}  // namespace

VirtualCameraDeviceSource::VirtualCameraDeviceSource(const std::string& localizedName, DeviceSourceDeps deps)
    : _name(localizedName), _deps(std::move(deps)), _readingQueue(dispatch::makeSerialQueue("readingQueue"))
{
    _bufferPool = PixelBufferPool::make(_requestedWidth, _requestedHeight, kPoolThreshold);
    loadLogoFrame();
}

VirtualCameraDeviceSource::~VirtualCameraDeviceSource()
{
    _closing = true;
    {
        std::lock_guard lock(_timerMutex);
        _timer.reset();
    }
    _readingFromGathryHubApp = false;
    drainReadingQueue();
}

bool VirtualCameraDeviceSource::drainReadingQueue(double seconds)
{
    // Shared: a wait that times out leaves the block behind on the queue.
    auto done = std::make_shared<dispatch::Semaphore>();
    _readingQueue->async([done] { done->signal(); });
    if (seconds < 0) {
        done->wait();
        return true;
    }
    return done->wait(seconds);
}

bool VirtualCameraDeviceSource::clientsStream() const
{
    return _streamingCounter.load() > 0 && !_closing.load();
}

void VirtualCameraDeviceSource::post(const char* name)
{
    if (_deps.post) _deps.post(name);
}

std::string VirtualCameraDeviceSource::portText() const
{
    return std::to_string(_inetPort.load());
}

std::string VirtualCameraDeviceSource::versionProperty() const
{
    const std::string version = _deps.version ? _deps.version() : std::string();
    if (!version.empty()) tlog("[VirtualCameraProvider deviceProperties] Version (NSString): %s", version.c_str());
    return version;
}

void VirtualCameraDeviceSource::setDeviceProperties(std::optional<std::uint32_t> port)
{
    if (!port) return;
    _inetPort = *port;
    stopReadingFromGathryHubApp();
    tlog("[VirtualCameraProvider setDeviceProperties] Set new video driver port: %u", *port);
}

void VirtualCameraDeviceSource::startStreaming()
{
    {
        std::lock_guard lock(_lock);
        if (!_bufferPool) return;
    }
    ++_streamingCounter;
    startToGenerateEmptyFrames();
    post(plugin::Start);
    startReadingFromGathryHubApp();
}

void VirtualCameraDeviceSource::stopStreaming()
{
    if (_streamingCounter.load() <= 1) {
        _streamingCounter = 0;
        {
            std::lock_guard lock(_timerMutex);
            _timer.reset();
        }
        post(plugin::Stop);
        stopReadingFromGathryHubApp();
    } else {
        --_streamingCounter;
    }
}

void VirtualCameraDeviceSource::startToGenerateEmptyFrames()
{
    std::lock_guard lock(_timerMutex);
    _timer.reset();  // waits for a running tick
    _lastProbe.reset();
    _timer = std::make_unique<FrameTicker>(
        "timerQueue", std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kFrameRate)),
        [this](Clock::time_point now) { tick(now); });
}

bool VirtualCameraDeviceSource::linkIsListening(std::uint32_t port) const
{
    // Looking before connecting keeps the log free of a failed connection every second while the
    // client serves no link.
    struct stat info {};
    const std::string path = localsocket::path(videolink::socketName(port));
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void VirtualCameraDeviceSource::tick(Clock::time_point now)
{
    if (_readingFromGathryHubApp.load()) return;

    // Our own reference: a placeholder loaded meanwhile cannot pull the picture from under us.
    if (const auto logo = logoFrame()) frameArrived(logo->bytes.data(), logo->width, logo->height);

    const std::uint32_t port = _inetPort.load();
    if (port == 0) return;
    // Once a second by the clock, whether or not pictures were sent.
    if (_lastProbe && now - *_lastProbe < kProbeInterval) return;
    _lastProbe = now;

    post(plugin::Start);
    // A reader queued or connecting finds the link by itself: a probe beside it would make a
    // second reader that nothing stops.
    if (_readerQueued.load() || !linkIsListening(port)) return;
    bool idle = false;
    if (!_readerQueued.compare_exchange_strong(idle, true)) return;
    const int probe = localsocket::connect(videolink::socketName(port));
    if (probe < 0) {
        _readerQueued = false;
        return;
    }
    // The probe's connection is the reader's: the client sees one connection, and it reads.
    _readingQueue->async([this, probe] { readFromLink(probe); });
}

void VirtualCameraDeviceSource::startReadingFromGathryHubApp()
{
    bool idle = false;
    if (!_readerQueued.compare_exchange_strong(idle, true)) {
        tlogText("[VirtualCameraProvider StartReadingFromGathryHubApp] Already reading, skip");
        return;
    }
    _readingQueue->async([this] { readFromLink(-1); });
}

void VirtualCameraDeviceSource::stopReadingFromGathryHubApp()
{
    _readingFromGathryHubApp = false;
}

void VirtualCameraDeviceSource::readFromLink(int connected)
{
    static constexpr const char* kPrefix = "[VirtualCameraProvider StartReadingFromGathryHubApp] ";
    // However this reader ends, the next one may be queued.
    struct Queued {
        std::atomic<bool>& flag;
        ~Queued() { flag = false; }
    } queued{_readerQueued};
    int fd = connected;
    const auto closeGiven = [&] {
        if (fd >= 0) ::close(fd);
        fd = -1;
    };
    if (_inetPort.load() == 0) {
        tlog("%sPort not set, skip", kPrefix);
        closeGiven();
        return;
    }
    if (_readingFromGathryHubApp.load() || _connectingToGathryHubApp.load()) {
        tlog("%sAlready reading, skip", kPrefix);
        closeGiven();
        return;
    }
    // Every application stopped the camera before this reader came to run: nobody to read for.
    if (!clientsStream()) {
        closeGiven();
        return;
    }
    _connectingToGathryHubApp = true;
    const std::uint32_t port = _inetPort.load();
    const std::string socketName = videolink::socketName(port);

    // Tries go on only while an application streams and the link stays where it was: a new link
    // address stops a connecting reader as it stops a reading one, and the tick finds the new link.
    const auto wanted = [&] { return clientsStream() && _inetPort.load() == port; };
    for (int attempt = 0; fd < 0 && attempt < kConnectTries && wanted(); ++attempt) {
        bool socketMade = true;
        fd = localsocket::connect(socketName, &socketMade);
        if (fd >= 0) break;
        if (!socketMade) {
            tlog("%sCould not create socket", kPrefix);
            _connectingToGathryHubApp = false;
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (_readingFromGathryHubApp.load()) {
            tlog("%sAlready reading, skip", kPrefix);
            _connectingToGathryHubApp = false;
            return;
        }
        if (wanted()) tlog("%sRetrying connection", kPrefix);
    }
    if (fd >= 0 && !wanted()) closeGiven();
    if (fd < 0) {
        if (wanted()) tlog("%sConnection error", kPrefix);
        _readingFromGathryHubApp = false;
        _connectingToGathryHubApp = false;
        return;
    }
    // A receive time-out lets the loop notice a stop while the client sends nothing.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    _readingFromGathryHubApp = true;
    _connectingToGathryHubApp = false;
    tlog("%sReading (%p)", kPrefix, static_cast<void*>(this));

    VideoLinkReader::Callbacks callbacks;
    callbacks.keepReading = [this] { return _readingFromGathryHubApp.load() && clientsStream(); };
    callbacks.sizeChanged = [this](videolink::FrameSize size) {
        setRequestedSize(size);
        return true;
    };
    callbacks.frameArrived = [this](std::shared_ptr<PixelBufferPool::Buffer>& picture, videolink::FrameSize size) {
        frameArrived(picture, size.width, size.height);
    };
    VideoLinkReader reader(fd, requestedSize(), std::move(callbacks));
    reader.run();

    tlog("%sexiting", kPrefix);
    _readingFromGathryHubApp = false;
    ::close(fd);
}

std::shared_ptr<PixelBufferPool::Buffer> VirtualCameraDeviceSource::acquireBuffer(std::size_t bytes)
{
    ++_frameCounter;
    if (!_bufferPool) return nullptr;
    std::shared_ptr<PixelBufferPool::Buffer> buffer = _bufferPool->acquire(bytes);
    if (!buffer) {
        tlog("[VirtualCameraProvider frameArrived] out of pixel buffers %d", static_cast<int>(_bufferPool->outstanding()));
        ++_bufferCreationErrors;
        _bufferPool->flush();
    } else {
        _bufferCreationErrors = 0;
    }
    return buffer;
}

void VirtualCameraDeviceSource::afterDelivery()
{
    if (_bufferCreationErrors > kMaxBufferCreationErrors) {
        tlog("[VirtualCameraProvider frameArrived] too many allocation errors %llu",
             static_cast<unsigned long long>(_bufferCreationErrors));
        _bufferCreationErrors = 0;
        stopReadingFromGathryHubApp();
    }
}

void VirtualCameraDeviceSource::frameArrived(const std::uint8_t* picture, int width, int height)
{
    std::lock_guard lock(_lock);
    if (!picture || width <= 0 || height <= 0) {
        ++_frameCounter;
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    if (std::shared_ptr<PixelBufferPool::Buffer> buffer = acquireBuffer(bytes)) {
        std::memcpy(buffer->data(), picture, bytes);
        // Each picture carries its own size; the camera makes of it what its consumers take. It
        // holds the buffer until then, which keeps it out of the pool.
        if (_deps.host) _deps.host->sendFrame(std::move(buffer), width, height);
    }
    afterDelivery();
}

void VirtualCameraDeviceSource::frameArrived(std::shared_ptr<PixelBufferPool::Buffer>& picture, int width, int height)
{
    std::lock_guard lock(_lock);
    if (!picture || width <= 0 || height <= 0) {
        ++_frameCounter;
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    // The link's picture goes to the camera as it is; its reader reads the next into the pool's.
    if (std::shared_ptr<PixelBufferPool::Buffer> empty = acquireBuffer(bytes)) {
        std::swap(empty, picture);
        if (_deps.host) _deps.host->sendFrame(std::move(empty), width, height);
    }
    afterDelivery();
}

void VirtualCameraDeviceSource::setRequestedSize(videolink::FrameSize size)
{
    {
        std::lock_guard lock(_lock);
        _requestedWidth = size.width;
        _requestedHeight = size.height;
    }
    refreshAvailableFormatDescriptions();
}

void VirtualCameraDeviceSource::refreshAvailableFormatDescriptions()
{
    {
        std::lock_guard lock(_lock);
        _videoDescription = {_requestedWidth, _requestedHeight};
        if (_bufferPool) _bufferPool->flush();
        _bufferPool = PixelBufferPool::make(_requestedWidth, _requestedHeight, kPoolThreshold);
    }
    loadLogoFrame();
}

void VirtualCameraDeviceSource::loadLogoFrame()
{
    const videolink::FrameSize size = requestedSize();
    int width = 0;
    if (size.height == 1080) width = 1920;
    else if (size.height == 720) width = 1280;
    else return;  // no placeholder of this height: the last one stays and is scaled by the camera
    const std::string path = _deps.placeholderPath ? _deps.placeholderPath(size.height) : std::string();
    if (path.empty()) return;
    auto picture = std::make_shared<Picture>();
    std::string content;
    const std::size_t expected = static_cast<std::size_t>(width) * size.height * 4;
    if (!paths::readFile(path, content, expected) || content.size() != expected) {
        tlog("[VirtualCameraProvider loadLogoFrame] placeholder %s unreadable or of the wrong size", path.c_str());
        return;
    }
    picture->width = width;
    picture->height = size.height;
    picture->bytes.assign(content.begin(), content.end());
    std::lock_guard lock(_lock);
    _logoFrame = std::move(picture);
}

std::shared_ptr<const VirtualCameraDeviceSource::Picture> VirtualCameraDeviceSource::logoFrame() const
{
    std::lock_guard lock(_lock);
    return _logoFrame;
}

std::uint64_t VirtualCameraDeviceSource::frameCounter() const
{
    std::lock_guard lock(_lock);
    return _frameCounter;
}

videolink::FrameSize VirtualCameraDeviceSource::requestedSize() const
{
    std::lock_guard lock(_lock);
    return {_requestedWidth, _requestedHeight};
}

}  // namespace tessura::camera
