// tessura-camera: publishes the room video as the desktop camera "Tessura".
//
// It publishes the camera (a PipeWire video source, or a v4l2loopback device labelled "Tessura"
// when one exists), offers its link address and version on the session bus, tells the client by
// system-wide notifications when applications start and stop the camera, and feeds the camera
// from the client's video link or, while none flows, from its placeholder picture.

#include "VirtualCamera/VirtualCameraProviderSource.h"
#include "platform/camerahost/CameraHost.h"
#include "platform/camerahost/CameraPropertiesBus.h"
#include "platform/log/Log.h"
#include "platform/resources/Resources.h"
#include "platform/signals/TerminationSignals.h"
#include "platform/systemnotifier/SystemNotifier.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

using namespace tessura;

int main(int argc, char** argv)
{
    TerminationSignals termination;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tessura-camera");

    std::unique_ptr<camerahost::CameraHost> host = camerahost::makeDesktopCameraHost();

    camera::DeviceSourceDeps deps;
    deps.post = [](const std::string& name) { SystemNotifier::shared().post(name, ""); };
    deps.placeholderPath = [](int height) {
        return resources::path(height == 1080 ? "frame_1080p" : "frame_720p", "bgra");
    };
    // Compiled in: a copy upgraded in place on disk must not make this running one claim the new
    // version (the client would then see nothing to update).
    deps.version = [] { return std::string(TESSURA_CAMERA_VERSION); };
    auto provider = std::make_unique<camera::VirtualCameraProviderSource>(*host, deps);
    camera::VirtualCameraDeviceSource& device = provider->deviceSource();

    camerahost::CameraProperties properties;
    properties.linkAddress = [&device] { return device.inetPort(); };
    properties.setLinkAddress = [&device](std::uint32_t address) { device.setDeviceProperties(address); };
    properties.version = [&device] { return device.versionProperty(); };
    camerahost::CameraPropertiesBus bus(properties);
    if (!bus.publish()) {
        std::fprintf(stderr, "Failed to add device: the camera's properties could not be published\n");
        return EXIT_FAILURE;
    }
    if (!provider->connect()) {
        std::fprintf(stderr, "Failed to add device: the camera could not be published\n");
        return EXIT_FAILURE;
    }

    termination.watch([] { QCoreApplication::quit(); });
    const int status = app.exec();
    provider.reset();
    return status;
}
