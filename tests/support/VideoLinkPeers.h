#pragma once
// The camera host's side of the video link, for tests: a stand-in for its properties on the
// session bus, and a reader that connects to "video.<number>" and cuts the stream into frames by
// the frame marker, checking that every frame begins exactly where the one before ended.

#include "common/VideoLinkFormat.h"

#include <QDBusConnection>
#include <gtest/gtest.h>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessura::test {

// Records every LinkAddress written and answers a fixed Version.
class CameraHostStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.varnesk.Tessura.Camera")
    Q_PROPERTY(uint LinkAddress READ linkAddress WRITE setLinkAddress)
    Q_PROPERTY(QString Version READ version)
public:
    uint linkAddress() const;
    void setLinkAddress(uint number);
    QString version() const { return QStringLiteral("3.4.1"); }
    std::vector<uint> written() const;

private:
    mutable std::mutex _lock;
    std::vector<uint> _written;
};

// The stand-in under the camera host's name, on a bus connection of its own (so that the client's
// calls travel through the bus like calls to another process).
class CameraHostRegistration {
public:
    CameraHostRegistration();
    ~CameraHostRegistration();
    bool registered() const { return _registered; }
    CameraHostStandIn& standIn() { return _standIn; }

private:
    CameraHostStandIn _standIn;
    QDBusConnection _bus{QString()};
    bool _registered = false;
};

// A session bus of the test program's own, so that the camera host's well-known name is free for
// the stand-in whatever other test programs run beside it. Installed as a global test environment
// (before any test touches the bus); the bus daemon ends with the program.
class OwnSessionBus : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    int _pid = -1;
};

class LinkReader {
public:
    struct Frame {
        std::uint8_t index = 0;
        videolink::FrameSize size;
        std::vector<std::uint8_t> bytes;
    };

    ~LinkReader();
    // Connects to the link of that number and reads on a thread of its own.
    bool connect(std::uint32_t number);

    std::size_t frames() const { return _frames; }
    // The writer closed the connection (or it broke).
    bool closed() const { return _closed; }
    // The first fault in the stream ("" while there is none); reading stops there.
    std::string error() const;
    // Frames of that marker index from the `since`-th frame on.
    std::size_t framesOfIndexSince(std::uint8_t index, std::size_t since) const;
    // The newest whole frame (an empty one before the first).
    Frame last() const;

    // Red, green, blue at (x, y) of a BGRA frame.
    static std::array<int, 3> rgbAt(const Frame& frame, int x, int y);

private:
    bool readFully(std::uint8_t* out, std::size_t length);
    void fail(const std::string& what);
    void run();

    int _fd = -1;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _closed{false};
    std::atomic<std::size_t> _frames{0};
    mutable std::mutex _lock;
    std::vector<std::uint8_t> _indices;
    std::shared_ptr<const Frame> _last = std::make_shared<const Frame>();
    std::string _error;
};

}  // namespace tessura::test
