#pragma once
// The video capture devices of the machine (V4L2), with a name and a unique identifier that stays
// the same across reboots and re-plugging into the same port.

#include <string>
#include <vector>

namespace tessura {

struct CameraDevice {
    std::string uniqueID;       // "v4l2:" + driver + ":" + bus info
    std::string localizedName;  // the card name the driver reports
    std::string devicePath;     // /dev/videoN
};

// Devices that can capture video, in /dev/videoN order. Metadata-only nodes are skipped.
std::vector<CameraDevice> videoCaptureDevices();

}  // namespace tessura
