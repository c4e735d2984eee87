#pragma once
// The camera host's side of one video-link connection: reads the byte stream in steps of exactly
// kReadSize bytes and cuts it into pictures.
//
// Every picture length of the link is a whole multiple of the step, and each picture begins with
// its marker, so a picture can only start at the start of a step. A short read is therefore kept
// and topped up by the next reads (also across receive time-outs) until its step is whole; only
// then is the step looked at. A marker restarts the picture (dropping a partly filled one) and may
// announce a new size. Steps before the first marker belong to a picture that began before we
// connected and are skipped, as are steps after a complete picture that do not begin with a marker.
//
// Inside a picture the reads go straight into the picture buffer, as much as the socket holds up
// to the picture's end (a 1080p picture is then a few reads, not 2160), and every whole step of
// them is still looked at for a marker.
//
// Runs on the caller's thread; the callbacks run there too. The read buffer and the picture
// buffer are made once per connection (and the picture buffer again on a size change). A complete
// picture is handed over in its buffer, without a copy: the receiver may keep the buffer and give
// the reader another one for the next picture.

#include "common/VideoLinkFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessura::camera {

class VideoLinkReader {
public:
    struct Callbacks {
        // A marker announced a size other than the current one. False ends the connection.
        std::function<bool(videolink::FrameSize)> sizeChanged;
        // One complete picture of the given size, at the start of the buffer. The receiver may take
        // the buffer and leave another in its place (or none: the reader makes a new one).
        std::function<void(std::shared_ptr<std::vector<std::uint8_t>>& frame, videolink::FrameSize)> frameArrived;
        // Checked whenever a read returns; false leaves the loop.
        std::function<bool()> keepReading;
    };

    enum class End { Closed, ReadError, Stopped, NoMemory };

    VideoLinkReader(int fd, videolink::FrameSize size, Callbacks callbacks);

    // Reads until the peer closes, a read fails, keepReading() answers false or a picture buffer
    // cannot be made. The descriptor stays open.
    End run();

    // Handles one whole step. False when the connection must end (no picture buffer).
    bool handleStep(const std::uint8_t* step);

    videolink::FrameSize size() const { return _size; }

private:
    bool makeFrame();
    // Hands the complete picture over; false when no buffer is left for the next one.
    bool deliver();
    // Looks at the whole steps read straight into the picture. False as handleStep.
    bool takeDirectSteps();

    int _fd;
    videolink::FrameSize _size;
    Callbacks _callbacks;
    std::vector<std::uint8_t> _step;
    std::size_t _stepFill = 0;
    std::shared_ptr<std::vector<std::uint8_t>> _frame;  // at least the picture's size once made
    std::size_t _offset = 0;
    // Bytes read straight into the picture past _offset, not yet a whole step.
    std::size_t _directFill = 0;
    bool _inFrame = false;
};

}  // namespace tessura::camera
