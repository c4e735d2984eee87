/*
 * Lists the machine's V4L2 capture devices by scanning /dev for numbered video nodes, sorting
 * them, and asking each driver what its node can do. Nodes that cannot be opened or queried are
 * skipped, and each descriptor is closed before the next node is tried.
 */
#include "platform/camera/CameraDevices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace tessura {

std::vector<CameraDevice> videoCaptureDevices()
{
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0) continue;
        const std::string digits = name.substr(5);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
        nodes.emplace_back(std::stoi(digits), entry.path().string());
    }
    // Ordered by number, not by text, so video2 comes before video10.
    std::sort(nodes.begin(), nodes.end());

    std::vector<CameraDevice> devices;
    for (const auto& [index, path] : nodes) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap {};
        bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        ::close(fd);
        if (!ok) continue;
        // `capabilities` covers the whole physical device, `device_caps` just this node; without
        // the latter a camera's metadata node would pass as a capture device.
        const unsigned caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) continue;
        auto text = [](const __u8* field, size_t size) {
            // The fields are fixed-size arrays, so the length is bounded in case the terminator is
            // absent.
            return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
        };
        CameraDevice device;
        device.localizedName = text(cap.card, sizeof cap.card);
        device.uniqueID = "v4l2:" + text(cap.driver, sizeof cap.driver) + ":" + text(cap.bus_info, sizeof cap.bus_info);
        device.devicePath = path;
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace tessura
