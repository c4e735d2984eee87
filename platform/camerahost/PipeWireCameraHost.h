#pragma once
// The desktop's camera backing: a PipeWire video source node that drives its own graph.
//
// The node ("tessura-camera", "Tessura", media class Video/Source, role Camera) offers every
// format and size of PictureFormat.h, each as a format of its own with a fixed size (as the
// browsers list cameras) at 30 or 15 pictures a second. The first consumer's choice holds for the
// node until the last consumer has left: PipeWire gives a node's port one format at a time.
//
// Each picture sent wakes the node's loop, which runs one cycle of the graph and makes the
// negotiated picture straight into the consumers' buffer from the newest picture sent; so the
// consumers see the camera host's pictures at its pace (every other one at 15 a second), and the
// host converts nothing while no consumer streams.
//
// Starting and stopping follow the stream's state: STREAMING once a consumer has negotiated,
// PAUSED after the last left. Links to the node are counted from the registry for the record only.
//
// The PipeWire daemon may restart under us: the node is then gone, the stream counts as stopped,
// and the host connects again once a second (quietly) until the daemon answers, then publishes the
// node anew. One log line says it went, one that it is back.
//
// Threads: a PipeWire thread loop of its own; the delegate is called on it.

#include "platform/camerahost/CameraHost.h"

#include <memory>

namespace tessura::camerahost {

class PipeWireCameraHost : public CameraHost {
public:
    PipeWireCameraHost();
    ~PipeWireCameraHost() override;

    bool publish(CameraHostDelegate delegate) override;
    void unpublish() override;
    void sendFrame(Pixels bgra, int width, int height) override;
    std::string backingName() const override { return "PipeWire"; }

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace tessura::camerahost
