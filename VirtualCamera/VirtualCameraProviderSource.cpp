/*
 * Publishes one virtual camera through a CameraHost and starts or stops its picture feed as
 * applications come and go. connect hands the host three callbacks; each one queues its work on
 * the main queue, where it either drives the stream source, which passes start and stop on to the
 * device source, or stores the consumer count. Destruction clears a shared flag first, so that
 * callbacks still queued then do nothing.
 */
#include "VirtualCamera/VirtualCameraProviderSource.h"

#include "common/Keys.h"
#include "platform/log/Log.h"

namespace tessura::camera {

VirtualCameraStreamSource::VirtualCameraStreamSource(std::string localizedName, std::string streamID,
                                                     VirtualCameraDeviceSource& device)
    : _name(std::move(localizedName)), _streamID(std::move(streamID)), _device(device)
{
}

void VirtualCameraStreamSource::setActiveFormatIndex(int index)
{
    if (index >= 1) tlogText("Invalid index");
    _activeFormatIndex = index;
}

void VirtualCameraStreamSource::startStream() { _device.startStreaming(); }

void VirtualCameraStreamSource::stopStream() { _device.stopStreaming(); }

VirtualCameraProviderSource::VirtualCameraProviderSource(camerahost::CameraHost& host, DeviceSourceDeps deps)
    : _host(host), _post(deps.post)
{
    // The host is filled in before deps is moved into the device source; _post was copied earlier,
    // in the initializer list, so the move does not empty it.
    deps.host = &host;
    _deviceSource = std::make_unique<VirtualCameraDeviceSource>(kDeviceName, std::move(deps));
    _streamSource = std::make_unique<VirtualCameraStreamSource>(kStreamName, kStreamID, *_deviceSource);
}

VirtualCameraProviderSource::~VirtualCameraProviderSource()
{
    *_alive = false;
    // The feed stops before the camera goes: no picture reaches a withdrawn device.
    _streamSource.reset();
    _deviceSource.reset();
    disconnect();
}

bool VirtualCameraProviderSource::connect()
{
    std::weak_ptr<bool> alive = _alive;
    auto onMain = [this, alive](std::function<void()> block) {
        dispatch::mainQueue().async([alive, block = std::move(block)] {
            // The block uses this, so it runs only while the flag exists and is true; one queued
            // before destruction finds it false or gone.
            if (alive.lock() && *alive.lock()) block();
        });
    };
    camerahost::CameraHostDelegate delegate;
    delegate.streamingStarted = [this, onMain] { onMain([this] { _streamSource->startStream(); }); };
    delegate.streamingStopped = [this, onMain] { onMain([this] { _streamSource->stopStream(); }); };
    delegate.consumersChanged = [this, onMain](int count) { onMain([this, count] { _consumers = count; }); };
    if (!_host.publish(std::move(delegate))) {
        tlog("Failed to add device: %s", _host.backingName().c_str());
        return false;
    }
    tlog("[VirtualCameraProvider connect] camera \"%s\" with stream \"%s\" on %s", kDeviceName, kStreamName,
         _host.backingName().c_str());
    if (_post) _post(plugin::Init);
    return true;
}

void VirtualCameraProviderSource::disconnect() { _host.unpublish(); }

}  // namespace tessura::camera
