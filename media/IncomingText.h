#pragma once
// Completion of the hub's texts for the two incoming streams, screen in and video in: the joints of
// the engine's tails appended or put in place of the hub's markers. Pure text work, so a table tests
// it. The tails themselves are the engine's own parts, built apart from the hub's text and linked
// at the joints (BuiltPipeline.h).

#include "common/StreamTypes.h"

#include <string>

namespace tessura::media {

// Screen in's tail, fed by the end of the hub's text: the decoded picture passes the watchdog, is
// converted and drawn into the presenter view, keeping its aspect ratio, without waiting for the
// clock or preroll.
extern const char* const kScreenInPipelineTail;
inline constexpr const char* kScreenInTailName = "screen_in_tail";
inline constexpr const char* kScreenInJoint = "screen_in_joint";
inline constexpr const char* kScreenInView = "screen_in_view";

// Video in's picture tail, fed where the hub's text says "[VIDEOSRCELEM]": the watchdog behind the
// hub's decoder, then a tee "t" whose first branch is the preview. The video link to the camera
// host adds its own branch after it.
extern const char* const kVideoInVideoTail;
inline constexpr const char* kVideoInVideoTailName = "video_in_video_tail";
inline constexpr const char* kVideoInVideoJoint = "video_in_video_joint";
inline constexpr const char* kVideoInPreview = "preview";
// Video in's sound tail, fed where the hub's text says "[AUDIOSRCELEM]": the decoded audio as F32LE,
// 44.1 kHz, interleaved stereo into the volume "volume" and the application sink "audioappsink".
extern const char* const kVideoInAudioTail;
inline constexpr const char* kVideoInAudioTailName = "video_in_audio_tail";
inline constexpr const char* kVideoInAudioJoint = "video_in_audio_joint";

// The word the incoming streams ask the hub for: 0 "H264", 1 "H264_HQ", 2 "MJPEG", 3 "H264_HQ".
const char* incomingCodecWord(CodecType codec);

// The hub's text followed by the tail's joint, every "[HUBIP]" replaced.
std::string completeScreenInPipeline(const std::string& hubText, const std::string& hubIp);

struct VideoInText {
    std::string text;
    bool videoTail = false;  // "[VIDEOSRCELEM]" was in the text
    bool audioTail = false;  // "[AUDIOSRCELEM]" was in the text
};

// "[HUBIP]" replaced; "[VIDEOSRCELEM]" by the picture tail's joint; the AUDIOSRCELEM capsfilter made
// non-interleaved and "[AUDIOSRCELEM]" replaced by the sound tail's joint. A text without the
// markers stays as sent.
VideoInText completeVideoInPipeline(const std::string& hubText, const std::string& hubIp);

}  // namespace tessura::media
