#pragma once
// What a capture backing does for a session: take one picture of its display at a size.

#include "platform/capture/CapturedFrame.h"
#include "platform/capture/FramePool.h"

#include <time.h>

#include <cstdint>
#include <memory>

namespace tessura::capture {

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Frame number `sequence` at width x height, or nothing when the picture could not be taken.
    // Runs on the session's capture thread only.
    virtual std::shared_ptr<CapturedFrame> grab(FramePool& pool, int width, int height, std::uint64_t sequence) = 0;
};

struct DisplayInfo;
struct ScreenCaptureConfig;

// CLOCK_MONOTONIC now, in nanoseconds: the time base of CapturedFrame::captureTimeNs.
inline std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::unique_ptr<ScreenSource> makeX11ScreenSource(const DisplayInfo& display, bool capturesCursor);
std::unique_ptr<ScreenSource> makeSyntheticScreenSource(const DisplayInfo& display, bool capturesCursor);

}  // namespace tessura::capture
