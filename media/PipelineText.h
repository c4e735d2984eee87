#pragma once
// Completion of the hub's screen-out pipeline text: the engine's head in front, then the hub's
// placeholders filled. Pure text work, so a table tests it.

#include <string>

namespace tessura::media {

// Screen out's own head, which feeds every hub text: the captured frames pass the crop and border,
// the label text, the watchdog, and a queue that keeps only the newest frame, before they reach the
// hub's encoder. Built apart from the hub's text (BuiltPipeline.h). The picture overlays (the pause
// picture, the two pointer arrows, the label bar and the logo) go between the border and the label
// once the head is built: no text can name them (GStreamerRuntime.h).
extern const char* const kScreenOutPipelineHead;
inline constexpr const char* kScreenOutHeadName = "screen_out_head";
// The joint the head is linked to, put in front of the hub's text.
inline constexpr const char* kScreenOutJoint = "screen_out_joint";

// The element name and the bit rate ceiling the hub's encoder gets through "[BITRATE]".
inline constexpr const char* kScreenOutEncoderName = "codec";
inline constexpr long kScreenOutStartBitrateCeiling = 1000;

struct ScreenOutTextParams {
    long bitrate = 0;           // "SETTINGS_BITRATE_TYPE" as an integer
    std::string hubIp;          // "SETTINGS_HUB_IP"
    int keyframeInterval = 0;   // rint(multiplier x frame rate x 4)
};

std::string completeScreenOutPipeline(const std::string& hubText, const ScreenOutTextParams& params);

// Every occurrence of `what` in `text` replaced by `with`, left to right, never re-scanning what was
// put in.
std::string replaceAll(std::string text, const std::string& what, const std::string& with);

}  // namespace tessura::media
