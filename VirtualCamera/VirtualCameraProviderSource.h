#pragma once
// The camera host's object model: the provider, its one device "Tessura" and the device's one
// stream "Video 720p" (whichever format, size and rate of PictureFormat.h its consumers take; up to
// 1280 x 720 at 30 a second), published through the camera layer and
// with the device's properties on the session bus.
//
// The camera layer reports the first consumer and the last one leaving on its own thread; the
// provider moves both to the main queue, where the client count lives.

#include "VirtualCamera/VirtualCameraDeviceSource.h"
#include "platform/camerahost/CameraHost.h"

#include <memory>
#include <string>

namespace tessura::camera {

inline constexpr const char* kDeviceID = "7A1C4E20-5B3D-4F68-9E21-0C6D8B3A5F14";
inline constexpr const char* kStreamID = "2E9B0D46-81F7-4C35-A6E2-5D13C7F09B28";
inline constexpr const char* kDeviceName = "Tessura";
inline constexpr const char* kStreamName = "Video 720p";
inline constexpr const char* kManufacturer = "Varnesk";

class VirtualCameraStreamSource {
public:
    VirtualCameraStreamSource(std::string localizedName, std::string streamID, VirtualCameraDeviceSource& device);

    const std::string& name() const { return _name; }
    int activeFormatIndex() const { return _activeFormatIndex; }
    // Stored as given; an index past the one format is logged.
    void setActiveFormatIndex(int index);
    bool authorizedToStartStream() const { return true; }
    void startStream();
    void stopStream();

private:
    std::string _name;
    std::string _streamID;
    VirtualCameraDeviceSource& _device;
    int _activeFormatIndex = 0;
};

class VirtualCameraProviderSource {
public:
    VirtualCameraProviderSource(camerahost::CameraHost& host, DeviceSourceDeps deps);
    ~VirtualCameraProviderSource();

    // Publishes the device and posts "zvrnet.plugin.message.init". False when the camera could
    // not be published.
    bool connect();
    void disconnect();

    std::string manufacturer() const { return kManufacturer; }
    VirtualCameraDeviceSource& deviceSource() { return *_deviceSource; }
    VirtualCameraStreamSource& streamSource() { return *_streamSource; }
    int consumers() const { return _consumers; }

private:
    camerahost::CameraHost& _host;
    std::function<void(const std::string&)> _post;
    std::unique_ptr<VirtualCameraDeviceSource> _deviceSource;
    std::unique_ptr<VirtualCameraStreamSource> _streamSource;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    int _consumers = 0;
};

}  // namespace tessura::camera
