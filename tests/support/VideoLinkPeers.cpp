#include "tests/support/VideoLinkPeers.h"

#include "platform/camerahost/CameraHostProperties.h"
#include "platform/localsocket/LocalSocket.h"
#include "tests/support/HelperLifetime.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessura::test {

namespace {
const char* const kStandInConnection = "camera-host-stand-in";
}  // namespace

uint CameraHostStandIn::linkAddress() const
{
    std::lock_guard lock(_lock);
    return _written.empty() ? 0 : _written.back();
}

void CameraHostStandIn::setLinkAddress(uint number)
{
    std::lock_guard lock(_lock);
    _written.push_back(number);
}

std::vector<uint> CameraHostStandIn::written() const
{
    std::lock_guard lock(_lock);
    return _written;
}

CameraHostRegistration::CameraHostRegistration()
{
    _bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kStandInConnection);
    _registered = _bus.isConnected() && _bus.registerService(camerahost::kService) &&
                  _bus.registerObject(camerahost::kPath, &_standIn, QDBusConnection::ExportAllProperties);
}

CameraHostRegistration::~CameraHostRegistration()
{
    _bus.unregisterObject(camerahost::kPath);
    _bus.unregisterService(camerahost::kService);
    QDBusConnection::disconnectFromBus(kStandInConnection);
}

void OwnSessionBus::SetUp()
{
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // Opened before the fork: the child may only make async-signal-safe calls.
    const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        followParent(parent);
        ::dup2(out[1], 3);
        // Neither the daemon nor a service it starts holds the test program's output: that is
        // ctest's pipe, which stays open for as long as anyone holds it.
        if (quiet >= 0) ::dup2(quiet, 0), ::dup2(quiet, 1), ::dup2(quiet, 2);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3", nullptr);
        ::_exit(127);
    }
    if (quiet >= 0) ::close(quiet);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    _pid = pid;
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    ASSERT_FALSE(address.empty()) << "no bus daemon";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

void OwnSessionBus::TearDown()
{
    if (_pid <= 0) return;
    ::kill(_pid, SIGTERM);
    ::waitpid(_pid, nullptr, 0);
    _pid = -1;
}

LinkReader::~LinkReader()
{
    _stop = true;
    if (_thread.joinable()) _thread.join();
    if (_fd >= 0) ::close(_fd);
}

bool LinkReader::connect(std::uint32_t number)
{
    _fd = localsocket::connect(videolink::socketName(number));
    if (_fd < 0) return false;
    timeval wait{0, 200 * 1000};
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    _thread = std::thread([this] { run(); });
    return true;
}

std::string LinkReader::error() const
{
    std::lock_guard lock(_lock);
    return _error;
}

std::size_t LinkReader::framesOfIndexSince(std::uint8_t index, std::size_t since) const
{
    std::lock_guard lock(_lock);
    std::size_t n = 0;
    for (std::size_t i = since; i < _indices.size(); ++i) n += _indices[i] == index;
    return n;
}

LinkReader::Frame LinkReader::last() const
{
    // Copied outside the lock: a caller polling for frames must not hold the reader up.
    std::shared_ptr<const Frame> frame;
    {
        std::lock_guard lock(_lock);
        frame = _last;
    }
    return *frame;
}

std::array<int, 3> LinkReader::rgbAt(const Frame& frame, int x, int y)
{
    const std::size_t at = (static_cast<std::size_t>(y) * frame.size.width + x) * 4;
    if (at + 3 >= frame.bytes.size()) return {-1, -1, -1};
    const std::uint8_t* p = frame.bytes.data() + at;
    return {p[2], p[1], p[0]};
}

bool LinkReader::readFully(std::uint8_t* out, std::size_t length)
{
    std::size_t got = 0;
    while (got < length && !_stop) {
        const ssize_t n = ::recv(_fd, out + got, length - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            _closed = true;
            return false;
        }
    }
    return got == length;
}

void LinkReader::fail(const std::string& what)
{
    std::lock_guard lock(_lock);
    if (_error.empty()) _error = what;
}

void LinkReader::run()
{
    std::vector<std::uint8_t> frame;
    while (!_stop) {
        std::uint8_t header[videolink::kHeaderSize];
        if (!readFully(header, sizeof header)) return;
        std::optional<videolink::FrameSize> size = videolink::parseMarker(header, sizeof header);
        if (!size) {
            fail("frame " + std::to_string(_frames.load()) + " does not begin with a marker");
            return;
        }
        frame.resize(size->bytes());
        std::memcpy(frame.data(), header, sizeof header);
        // A stream that ends inside a frame only loses that frame, as for the camera host.
        if (!readFully(frame.data() + sizeof header, frame.size() - sizeof header)) return;
        auto whole = std::make_shared<const Frame>(Frame{header[4], *size, frame});
        std::lock_guard lock(_lock);
        _indices.push_back(header[4]);
        _last = std::move(whole);
        ++_frames;
    }
}

}  // namespace tessura::test
