#pragma once
// The displays of the desktop, as the screen capture and the pointer overlay see them.
//
// Backing, chosen by the environment: TESSURA_CAPTURE=synthetic gives fixed displays described by
// TESSURA_SYNTHETIC_DISPLAYS (default "1:1920x1080"); otherwise the X server of $DISPLAY, one
// display per RandR monitor (the whole screen when RandR is missing). Without either the list is
// empty.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessura::capture {

struct DisplayInfo {
    std::uint32_t id = 0;     // stable while the monitor stays connected (the RandR output)
    std::string name;         // the monitor's name ("HDMI-1"), as desktop toolkits report it
    int x = 0;                // frame in desktop coordinates (points, origin top left)
    int y = 0;
    int width = 0;
    int height = 0;
    double backingScale = 1.0;  // pixels per point
    bool isMain = false;
    bool operator==(const DisplayInfo&) const = default;
};

enum class CaptureBacking { Unavailable, X11, Synthetic };
CaptureBacking captureBacking();

std::vector<DisplayInfo> displays();
std::optional<DisplayInfo> displayWithId(std::uint32_t id);
// The primary display, else the first; nothing when there is none.
std::optional<DisplayInfo> mainDisplay();

// "id:WIDTHxHEIGHT[@SCALE][+X+Y]" entries separated by commas; the first is the main display.
// Malformed entries are skipped.
std::vector<DisplayInfo> parseSyntheticDisplays(const std::string& text);

}  // namespace tessura::capture
