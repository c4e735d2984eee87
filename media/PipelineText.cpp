/*
 * Turns the hub's pipeline description into the text that screen out is built from. The joint
 * element goes in front, then placeholders and two fixed settings are swapped by plain substring
 * replacement. No state is kept, and a pattern the hub's text lacks changes nothing.
 */
#include "media/PipelineText.h"

#include "common/HubProtocol.h"

#include <algorithm>

namespace tessura::media {

const char* const kScreenOutPipelineHead =
    "appsrc name=screensrc ! videocrop name=videocrop ! videobox name=videobox ! textoverlay name=osd_name text=\"\" ! "
    "watchdog name=screen_out_watchdog ! "
    "queue name=pretcpsinkqueue max-size-bytes=0 max-size-time=1 max-size-buffers=0 leaky=2";

std::string replaceAll(std::string text, const std::string& what, const std::string& with)
{
    // An empty pattern matches at every position, so the loop below would not end.
    if (what.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
    return text;
}

std::string completeScreenOutPipeline(const std::string& hubText, const ScreenOutTextParams& params)
{
    std::string text = std::string("identity name=") + kScreenOutJoint + " ! " + hubText;
    // The encoder starts at no more than the ceiling; the full rate is set once the stream plays.
    long startBitrate = std::min(params.bitrate, kScreenOutStartBitrateCeiling);
    // A requested 4000 turns "bitrate=[BITRATE]" into "bitrate=1000 name=codec": the element name
    // rides in behind the number, which is how the encoder can be looked up later.
    text = replaceAll(text, "[BITRATE]", std::to_string(startBitrate) + " name=" + kScreenOutEncoderName);
    text = replaceAll(text, hub::value::HubIpPlaceholder, params.hubIp);
    text = replaceAll(text, "[AUDIOSINKELEM]", "");
    text = replaceAll(text, "max-keyframe-interval=30",
                      "max-keyframe-interval=" + std::to_string(params.keyframeInterval));
    // Every encoder we can meet here speaks the main profile.
    text = replaceAll(text, "video/x-h264,stream-format=byte-stream,alignment=au,profile=baseline",
                      "video/x-h264,stream-format=byte-stream,alignment=au,profile=main");
    return text;
}

}  // namespace tessura::media
