// Hub texts within every stated limit that held memory without bound or ended the client, each
// beside camera out's own text as the simulated hub hands it: the camera's pictures go on to the hub
// while a branch of the same text takes them, scaled, into the element under test. The engine's
// bounds hold each such branch to what a stream needs, and the stream plays on.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/media/CameraOutFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tessura::media {
namespace {

using json = nlohmann::json;
using test::DelegateRecorder;
using test::kCameraOut;

// The resident memory of this process, in bytes.
long long residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long long kilobytes = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

class HubTextBoundsHub : public test::CameraOutHub {
protected:
    void startHub(const std::string& address)
    {
        ASSERT_NO_FATAL_FAILURE(CameraOutHub::startHub(address));
        // A branch that scales the camera's pictures to 3840x2160 may keep the stream a while longer
        // from a picture on a busy machine.
        timeouts().watchdogMs = 4000;
        port = hub->readyInfo()["camera"]["port"].get<int>();
    }

    // The simulated hub's own camera-out text, as it hands it out.
    std::string ownText() const
    {
        return "video/x-raw,format=I420 ! x264enc bitrate=[BITRATE] tune=zerolatency speed-preset=ultrafast "
               "key-int-max=30 ! rtph264pay config-interval=-1 pt=96 mtu=1200 ! udpsink host=[HUBIP] port=" +
               std::to_string(port) + " sync=false async=false";
    }
    // The own text fed by a tee whose second branch takes the same pictures, scaled, into `branch`.
    std::string besideOwnText(const std::string& branch) const
    {
        return "tee name=f ! queue ! " + ownText() + " f. ! queue ! videoscale ! " + branch;
    }

    int port = 0;
};

// A UDP socket of the test's own on `address`:`port` (0: any), bound as a service of the machine
// binds it when `reuse`; its datagrams are counted as they come.
class UdpSocket {
public:
    UdpSocket(const char* address, int port, bool reuse)
    {
        _fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (reuse) setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &at.sin_addr);
        _bound = bind(_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        socklen_t length = sizeof at;
        getsockname(_fd, reinterpret_cast<sockaddr*>(&at), &length);
        _port = ntohs(at.sin_port);
    }
    ~UdpSocket() { close(_fd); }
    bool bound() const { return _bound; }
    int port() const { return _port; }
    void sendTo(const char* address, int port, const std::string& data) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &to.sin_addr);
        sendto(_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The datagrams that came since the last call.
    int received()
    {
        char data[2048];
        int count = 0;
        while (recv(_fd, data, sizeof data, 0) >= 0) ++count;
        return count;
    }

private:
    int _fd = -1;
    bool _bound = false;
    int _port = 0;
};

// The texts of the branches that held memory, each with the hub's address its case runs on (cases
// run side by side).
struct HoldingCase {
    const char* name;
    const char* address;
    std::string branch;
};

void PrintTo(const HoldingCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string kFullHd = "video/x-raw,width=1920,height=1080 ! ";

const HoldingCase kHoldingCases[] = {
    // An application's sink keeps every buffer by default, and nothing reads this one.
    {"AppSink", "127.0.1.190", kFullHd + "appsink"},
    // A thousand pictures are no bound: at 7680x4320 they would be 66 GB. The slow element takes ten
    // pictures a second: once the queue is full, the stream goes at its pace.
    {"QueueOfAThousandBuffers", "127.0.1.191",
     "video/x-raw,width=3840,height=2160 ! queue max-size-buffers=1000 max-size-bytes=0 max-size-time=0 ! "
     "identity sleep-time=100000 ! fakesink"},
    {"RetransmissionQueue", "127.0.1.192",
     kFullHd + "rtpvrawpay ! rtprtxqueue max-size-packets=0 max-size-time=0 ! fakesink"},
    {"RetransmissionSender", "127.0.1.193",
     kFullHd + "rtpvrawpay pt=96 ! rtprtxsend payload-type-map=\"application/x-rtp-pt-map,96=(uint)97\" "
               "max-size-packets=0 max-size-time=0 ! fakesink"},
    {"ErrorCorrectionKeepingPacketsForDays", "127.0.1.194",
     kFullHd + "rtpvrawpay ! rtpst2022-1-fecdec size-time=100000000000000 ! fakesink"},
    {"RedundancyOfAPacketLongAgo", "127.0.1.195", kFullHd + "rtpvrawpay ! rtpredenc pt=100 distance=100000000 ! fakesink"},
    // The muxer makes its padding up to the bit rate afresh between two pictures.
    {"MuxerPaddingTo100Gbits", "127.0.1.196",
     kFullHd + "x264enc tune=zerolatency speed-preset=ultrafast ! mpegtsmux bitrate=100000000000 ! rtpmp2tpay ! fakesink"},
    // x264's look-ahead and B-frames hold pictures ahead of the one it codes.
    {"X264HoldingPicturesAhead", "127.0.1.197",
     "video/x-raw,width=3840,height=2160 ! x264enc option-string=\"rc-lookahead=250:sync-lookahead=250:bframes=16\" ! "
     "fakesink"},
    {"ChoppedIntoPiecesOfAGigabyte", "127.0.1.198",
     kFullHd + "chopmydata min-size=1000000000 max-size=1500000000 ! fakesink"},
};

class HoldingBranches : public HubTextBoundsHub, public ::testing::WithParamInterface<HoldingCase> {};

// Once the stream plays, the client grows by less than 200 MB while the hub decodes 150 more
// pictures (five seconds of the camera's), and the stream plays on: without the engine's bounds
// each branch grew it by hundreds of megabytes to gigabytes in that time. What a branch holds by
// its bound (a full queue, x264's reference picture at 3840x2160) is taken by then, so the growth
// is what it would go on taking.
TEST_P(HoldingBranches, HoldWhatAStreamNeedsAndTheStreamPlaysOn)
{
    const HoldingCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startHub(c.address));
    hub->command("set_pipeline", {{"stream", "VIDEOOUT"}, {"text", besideOwnText(c.branch)}});
    const long long idle = residentBytes();
    ASSERT_TRUE(start()) << hub->logTail();
    ASSERT_TRUE(hubDecodes(15, 30000)) << stats().dump();
    const long long playing = residentBytes();
    ASSERT_TRUE(hubDecodes(150, 30000)) << stats().dump();
    const long long now = residentBytes(), grown = now - playing;
    EXPECT_LT(grown, 200LL << 20) << "grew by " << (grown >> 20) << " MB";
    EXPECT_FALSE(delegate.contains(DelegateRecorder::failed(kCameraOut)));
    EXPECT_EQ(engine->getState(kCameraOut), VideoSubsystemStatePlaying);
    std::cout << c.name << ": " << ((playing - idle) >> 20) << " MB to play, then grew by " << (grown >> 20)
              << " MB\n";
}

INSTANTIATE_TEST_SUITE_P(Texts, HoldingBranches, ::testing::ValuesIn(kHoldingCases),
                         [](const ::testing::TestParamInfo<HoldingCase>& info) { return info.param.name; });

// A text overlay scales its font with the picture: 500 points on a 7680-wide picture are 6000, and
// unwrapped the text's own picture overflowed the allocation and ended the client every time. Such a
// text is refused like any that cannot be built; the client lives, and the hub's own text plays after.
TEST_F(HubTextBoundsHub, ATextThatDrawsTextIsRefusedAndTheOwnTextPlaysAfter)
{
    ASSERT_NO_FATAL_FAILURE(startHub("127.0.1.199"));
    const std::string drawing[] = {
        "video/x-raw,width=7680,height=4320 ! textoverlay font-desc=\"Sans 500\" wrap-mode=none "
        "text=WWWWWWWWWWWWWWWW ! fakesink",
        "video/x-raw,width=1920,height=1080 ! textoverlay text=\"<span font_desc='Sans 30000'>WWWW</span>\" ! fakesink",
    };
    for (const std::string& branch : drawing) {
        SCOPED_TRACE(branch);
        hub->command("set_pipeline", {{"stream", "VIDEOOUT"}, {"text", besideOwnText(branch)}});
        delegate.clear();
        test::StderrCapture log(home.path() + "/refused.log");
        const std::optional<bool> refused = refusedOrReached(kCameraOut, settings);
        ASSERT_TRUE(refused.has_value());
        EXPECT_TRUE(*refused);
        EXPECT_NE(log.text().find("[GathryHubController readyCameraOut] Unable to build camera pipeline: a hub text "
                                  "may not hold element textoverlay"),
                  std::string::npos);
        ASSERT_TRUE(stop());
    }
    hub->command("set_pipeline", {{"stream", "VIDEOOUT"}, {"text", ownText()}});
    delegate.clear();
    ASSERT_TRUE(start()) << hub->logTail();
    EXPECT_TRUE(hubDecodes(15, 30000));
}

// A service of the user's machine listens on a port with address reuse, as many bind; a hub text's
// receiver on that port beside camera out's own text would take its datagrams and relay them to the
// hub (all 100 did). The receiver binds its port alone: the service keeps every datagram, the hub
// gets none of them, whatever becomes of the stream.
TEST_F(HubTextBoundsHub, AReceiverNeverSharesAPortWithAServiceOfTheMachine)
{
    const std::string address = "127.0.1.189";
    ASSERT_NO_FATAL_FAILURE(startHub(address));
    // The text's receiver cannot bind: the stream ends when its start timer does.
    timeouts().pipelineStart = 3.0;
    UdpSocket service("0.0.0.0", 0, true);
    ASSERT_TRUE(service.bound());
    UdpSocket hubSide(address.c_str(), 0, false);
    ASSERT_TRUE(hubSide.bound());
    hub->command("set_pipeline", {{"stream", "VIDEOOUT"},
                                  {"text", ownText() + " udpsrc port=" + std::to_string(service.port()) +
                                               " ! udpsink host=[HUBIP] port=" + std::to_string(hubSide.port())}});
    test::StderrCapture log(home.path() + "/receiver.log");
    ASSERT_TRUE(refusedOrReached(kCameraOut, settings).has_value()) << hub->logTail();
    // The stream's own pictures go on to the hub, or the stream has ended: either way nothing of the
    // text is still setting up when the service's datagrams come.
    UdpSocket client("127.0.0.1", 0, false);
    int delivered = 0;
    for (int i = 0; i < 100; ++i) {
        client.sendTo("127.0.0.1", service.port(), "datagram " + std::to_string(i));
        test::spin(5);
        delivered += service.received();
    }
    EXPECT_TRUE(test::waitUntil([&] { return (delivered += service.received()) == 100; })) << delivered;
    // Sent to the hub at once, were they taken: the last of them has reached the service by now.
    EXPECT_EQ(hubSide.received(), 0);
    log.text();
}

}  // namespace
}  // namespace tessura::media
