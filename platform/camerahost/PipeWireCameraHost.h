#pragma once
// The desktop's camera backing: a PipeWire video source node that drives its own graph.
//
// The node ("tessura-camera", "Tessura", media class Video/Source, role Camera) offers one format,
// BGRx 1280 x 720 at 30/1. Each picture sent wakes the node's loop, which runs one cycle of the
// graph and hands the newest picture to the consumers; so the consumers see exactly the pictures
// the camera host makes, at its pace.
//
// Starting and stopping follow the stream's state: STREAMING once a consumer has negotiated, PAUSED
// after the last left. Links to the node are counted from the registry for the record only: a
// consumer that asks for a format the node cannot give is linked and then dropped without ever
// streaming.
//
// Threads: a PipeWire thread loop of its own; the delegate is called on it.

#include "platform/camerahost/CameraHost.h"

#include <atomic>
#include <memory>

namespace tessura::camerahost {

class PipeWireCameraHost : public CameraHost {
public:
    PipeWireCameraHost();
    ~PipeWireCameraHost() override;

    bool publish(CameraHostDelegate delegate) override;
    void unpublish() override;
    void sendFrame(const std::uint8_t* bgra, int width, int height) override;
    std::string backingName() const override { return "PipeWire"; }

    struct Counters {
        std::uint64_t sent = 0;       // pictures given to sendFrame
        std::uint64_t delivered = 0;  // pictures handed to the graph
        std::uint64_t replaced = 0;   // pictures overwritten by a newer one before the graph took them
    };
    Counters counters() const;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace tessura::camerahost
