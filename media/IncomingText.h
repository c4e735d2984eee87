#pragma once
// Completion of the hub's texts for the two incoming streams, screen in and video in: the engine's
// tails appended or put in place of the hub's markers. Pure text work, so a table tests it.

#include "common/StreamTypes.h"

#include <string>

namespace tessura::media {

// Appended to the hub's screen-in text: the decoded picture passes the watchdog, is converted and
// drawn into the presenter view, keeping its aspect ratio, without waiting for the clock or preroll.
extern const char* const kScreenInPipelineTail;

// Put in place of "[VIDEOSRCELEM]": the watchdog behind the hub's decoder, then a tee "t" whose
// first branch is the preview. The video link to the camera host adds its own branch after it.
extern const char* const kVideoInVideoTail;
// Put in place of "[AUDIOSRCELEM]": the decoded audio as F32LE, 44.1 kHz, interleaved stereo into
// the volume "volume" and the application sink "audioappsink".
extern const char* const kVideoInAudioTail;

// The word the incoming streams ask the hub for: 0 "H264", 1 "H264_HQ", 2 "MJPEG", 3 "H264_HQ".
const char* incomingCodecWord(CodecType codec);

// The hub's text, the tail, and every "[HUBIP]" replaced.
std::string completeScreenInPipeline(const std::string& hubText, const std::string& hubIp);

struct VideoInText {
    std::string text;
    bool videoTail = false;  // "[VIDEOSRCELEM]" was in the text
    bool audioTail = false;  // "[AUDIOSRCELEM]" was in the text
};

// "[HUBIP]" replaced; "[VIDEOSRCELEM]" by the video tail followed by `linkBranch` (text that goes on
// from the tee, "" for none); the AUDIOSRCELEM capsfilter made non-interleaved and "[AUDIOSRCELEM]"
// replaced by the audio tail. A text without the markers stays as sent.
VideoInText completeVideoInPipeline(const std::string& hubText, const std::string& hubIp,
                                    const std::string& linkBranch = {});

}  // namespace tessura::media
