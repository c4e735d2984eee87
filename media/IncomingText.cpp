/*
 * Prepares the texts of the two incoming streams by plain string replacement, so that named
 * identity elements stand where the constant tails can be linked. The hub address goes in first,
 * then the joints. No pipeline is parsed here; an absent marker just leaves its tail flag false.
 */
#include "media/IncomingText.h"

#include "common/HubProtocol.h"
#include "media/PipelineText.h"

namespace tessura::media {

const char* const kScreenInPipelineTail =
    "watchdog name=screen_in_watchdog ! videoconvert ! tessurasink name=screen_in_view async=0 sync=0 "
    "force-aspect-ratio=1 show-preroll-frame=0";

// A limit of 0 is off, so the 1 ns time limit alone fills these queues, at about one timestamped
// buffer. The preview's leaky=2 drops old pictures instead of holding up the tee.
const char* const kVideoInVideoTail =
    "queue max-size-bytes=0 max-size-time=1 max-size-buffers=0 ! watchdog name=video_in_watchdog ! tee name=t ! "
    "queue max-size-bytes=0 max-size-time=1 max-size-buffers=0 leaky=2 ! videoconvert ! tessurasink name=preview "
    "sync=0 async=0 force-aspect-ratio=1 show-preroll-frame=0";

const char* const kVideoInAudioTail =
    "queue max-size-bytes=0 max-size-time=1 max-size-buffers=0 ! audioconvert ! audioresample ! capsfilter "
    "caps=\"audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2\" ! volume name=volume ! appsink "
    "name=audioappsink sync=0 async=0";

namespace {

constexpr const char* kVideoMarker = "[VIDEOSRCELEM]";
constexpr const char* kAudioMarker = "[AUDIOSRCELEM]";
constexpr const char* kInterleavedAudioCaps =
    "capsfilter name=AUDIOSRCELEM caps=\"audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2\"";
constexpr const char* kNonInterleavedAudioCaps =
    "capsfilter name=AUDIOSRCELEM caps=\"audio/x-raw,format=F32LE,layout=non-interleaved,rate=44100,channels=2\"";

}  // namespace

const char* incomingCodecWord(CodecType codec)
{
    switch (codec) {
    case 1:
    case 3: return hub::codec::H264HQ;
    case 2: return hub::codec::MJPEG;
    // Values outside 1 to 3 also fall back to H264.
    default: return hub::codec::H264;
    }
}

std::string completeScreenInPipeline(const std::string& hubText, const std::string& hubIp)
{
    // The link is added here, so the hub's text must end in an element, not in "!".
    return replaceAll(hubText, hub::value::HubIpPlaceholder, hubIp) + " ! identity name=" + kScreenInJoint;
}

VideoInText completeVideoInPipeline(const std::string& hubText, const std::string& hubIp)
{
    VideoInText out;
    out.text = replaceAll(hubText, hub::value::HubIpPlaceholder, hubIp);
    if (out.text.find(kVideoMarker) != std::string::npos) {
        out.text = replaceAll(out.text, kVideoMarker, std::string("! identity name=") + kVideoInVideoJoint);
        out.videoTail = true;
    }
    if (out.text.find(kAudioMarker) != std::string::npos) {
        // Matches this exact spelling only; other caps stay as sent. The tail's audioconvert makes
        // the sound interleaved again.
        out.text = replaceAll(out.text, kInterleavedAudioCaps, kNonInterleavedAudioCaps);
        out.text = replaceAll(out.text, kAudioMarker, std::string("! identity name=") + kVideoInAudioJoint);
        out.audioTail = true;
    }
    return out;
}

}  // namespace tessura::media
