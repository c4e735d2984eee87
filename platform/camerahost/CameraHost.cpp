/*
 * Picks the backing for the desktop camera: a loopback device whose sysfs label matches the
 * description wins, otherwise PipeWire is used.
 */
#include "platform/camerahost/CameraHost.h"

#include "platform/camerahost/PipeWireCameraHost.h"
#include "platform/camerahost/V4l2LoopbackCameraHost.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tessura::camerahost {

std::string findLoopbackDevice(const std::string& sysClassFolder)
{
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sysClassFolder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the choice repeatable when several labels
    // match. The order is textual, so video10 is tried before video2.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::ifstream label(sysClassFolder + "/" + name + "/name");
        std::string text;
        std::getline(label, text);
        // The whole first line must match; an unreadable label leaves the text empty and is passed
        // over.
        if (text == kDescription) return "/dev/" + name;
    }
    return {};
}

std::unique_ptr<CameraHost> makeDesktopCameraHost()
{
    const std::string loopback = findLoopbackDevice();
    if (!loopback.empty()) return std::make_unique<V4l2LoopbackCameraHost>(loopback);
    return std::make_unique<PipeWireCameraHost>();
}

}  // namespace tessura::camerahost
