#pragma once
// The video link to the camera host: the branch of video in's tee that serves the decoded room
// picture as raw BGRA frames, each marked with the frame marker (common/VideoLinkFormat.h), to
// every reader connected to the local socket "video.<number>" in the private runtime folder. The
// number is handed to the camera host through its LinkAddress property.
//
// The branch scales every picture to a size the marker can announce: the sizes of the table pass
// as they are, any other is fitted into 1280 x 720 with black borders, so that the reader, which
// knows a frame's size only from the marker, always reads whole pictures.

#include "media/BuiltPipeline.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tessura::media {

inline constexpr const char* kVideoLinkScale = "linkvideoscale";
inline constexpr const char* kVideoLinkScaleCaps = "linkscalecaps";
inline constexpr const char* kVideoLinkConvert = "pretcpvideoconvert";
inline constexpr const char* kVideoLinkSink = "sink";

// The branch that goes on from the tee "t" of video in's tail. Its queue is leaky like the
// preview's; the sink drops frames for a reader that falls behind (from the third frame queued
// it skips to the newest one) and lets go of one that is a second behind.
extern const char* const kVideoLinkBranch;

// The caps the scaler's capsfilter gets for a decoded picture of that size.
std::string videoLinkScaleCaps(int width, int height);

// Makes the branch's capsfilter follow the decoded size (a probe on the scaler's sink pad that
// rewrites the capsfilter before each caps event reaches the scaler).
void addVideoLinkScaling(BuiltPipeline& built);

// Drops the branch's pictures as they come from the tee while no reader is connected to its sink:
// a link nobody reads costs nothing per picture (a probe on the sink pad of the branch's queue).
void addVideoLinkIdleDrop(BuiltPipeline& built);

// The listening end of the link: a socket "video.<number>" whose accepted connections (of our own
// user only; the others are closed) go to the multisocketsink. Accepting runs on the engine's
// GLib main loop.
class VideoLinkServer {
public:
    // A server on a new number, or nothing when no socket could be made (logged).
    static std::shared_ptr<VideoLinkServer> start(GstElement* multisocketsink);
    ~VideoLinkServer();
    VideoLinkServer(const VideoLinkServer&) = delete;
    VideoLinkServer& operator=(const VideoLinkServer&) = delete;

    std::uint32_t number() const { return _number; }
    // Stops accepting and removes the socket file; readers already connected stay with the sink
    // until it lets them go (the pipeline's stop). Once it returns no connection is handed over
    // any more. Idempotent.
    void stop();

    struct Shared;

private:
    VideoLinkServer() = default;
    std::uint32_t _number = 0;
    std::shared_ptr<Shared> _shared;
};

}  // namespace tessura::media
