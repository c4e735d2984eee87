#pragma once
// The test backing of the camera: keeps what was sent and lets a test play the consumers.

#include "platform/camerahost/CameraHost.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tessura::camerahost {

// An FNV-style sum over the bytes, eight at a time.
std::uint64_t pictureChecksum(const std::uint8_t* bytes, std::size_t size);

class RecordingCameraHost : public CameraHost {
public:
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> bytes;  // as sent (up to the kept length)
        std::uint64_t checksum = 0;       // of the whole picture
    };

    bool publish(CameraHostDelegate delegate) override;
    void unpublish() override;
    void sendFrame(Pixels bgra, int width, int height) override;
    std::string backingName() const override { return "recording"; }

    // Consumers link and leave: the first link starts the stream, the last leave stops it.
    void consumerLinked();
    void consumerLeft();

    bool isPublished() const;
    std::size_t pictureCount() const;
    std::vector<Picture> pictures() const;
    // Waits until at least count pictures were sent; false on time-out.
    bool waitForPictures(std::size_t count, double seconds) const;
    void clear();
    // Keep only the size and the first bytes of each picture (long runs).
    void setKeptBytes(std::size_t bytes);
    // Holds on to every picture sent, as a consumer that keeps its buffers would, until told to
    // let go: the sender's buffers stay out meanwhile.
    void holdPictures(bool hold);

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    CameraHostDelegate _delegate;
    bool _published = false;
    int _consumers = 0;
    std::size_t _keptBytes = SIZE_MAX;
    std::vector<Picture> _pictures;
    bool _hold = false;
    std::vector<Pixels> _held;
};

}  // namespace tessura::camerahost
