/*
 * Builds the list of displays afresh on every call, from the backing that the environment selects
 * at that moment. displays() asks captureBacking() and then either parses the synthetic
 * description or queries the X server, and the lookups by id and for the main display search that
 * result. Nothing is cached, so two calls can disagree when a monitor or the environment changes
 * in between. Both sources mark a main display whenever their list is not empty.
 */
#include "platform/capture/Displays.h"

#include "platform/capture/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tessura::capture {

namespace {

std::vector<DisplayInfo> x11Displays()
{
    std::vector<DisplayInfo> out;
    X11Connection connection;
    Display* dpy = connection.get();
    if (!dpy) return out;
    Window root = DefaultRootWindow(dpy);
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(dpy, &eventBase, &errorBase)) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            DisplayInfo d;
            // A monitor without outputs gets its position counted from 1, so the id is not 0, but
            // it may then change with the monitor order.
            d.id = m.noutput > 0 ? static_cast<std::uint32_t>(m.outputs[0]) : static_cast<std::uint32_t>(i + 1);
            if (char* name = XGetAtomName(dpy, m.name)) {
                d.name = name;
                XFree(name);
            }
            d.x = m.x;
            d.y = m.y;
            d.width = m.width;
            d.height = m.height;
            d.isMain = m.primary;
            out.push_back(d);
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
    // Reached without RandR and also when RandR reports no monitors; the whole default screen then
    // stands in as one display.
    if (out.empty()) {
        DisplayInfo d;
        d.id = 1;
        d.name = "screen";
        d.width = DisplayWidth(dpy, DefaultScreen(dpy));
        d.height = DisplayHeight(dpy, DefaultScreen(dpy));
        d.isMain = true;
        out.push_back(d);
    }
    bool anyMain = false;
    for (const auto& d : out) anyMain = anyMain || d.isMain;
    // front() is valid because the fallback above has filled an empty list.
    if (!anyMain) out.front().isMain = true;
    return out;
}

}  // namespace

CaptureBacking captureBacking()
{
    const char* choice = std::getenv("TESSURA_CAPTURE");
    // The synthetic choice comes first, so it wins even when DISPLAY is set.
    if (choice && std::strcmp(choice, "synthetic") == 0) return CaptureBacking::Synthetic;
    const char* display = std::getenv("DISPLAY");
    if (display && display[0]) return CaptureBacking::X11;
    return CaptureBacking::Unavailable;
}

std::vector<DisplayInfo> parseSyntheticDisplays(const std::string& text)
{
    std::vector<DisplayInfo> out;
    std::stringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        DisplayInfo d;
        unsigned id = 0;
        int width = 0, height = 0, consumed = 0;
        // %n stores how many characters were read without adding to the result, hence 3. For
        // "2:1280x720@2+1920+0", consumed is 10 and rest is "@2+1920+0"; the scale step leaves
        // "+1920+0" and the offset step nothing.
        if (std::sscanf(entry.c_str(), " %u:%dx%d%n", &id, &width, &height, &consumed) != 3) continue;
        if (id == 0 || width <= 0 || height <= 0) continue;
        std::string rest = entry.substr(static_cast<size_t>(consumed));
        double scale = 1.0;
        int x = 0, y = 0, more = 0;
        if (!rest.empty() && rest[0] == '@') {
            if (std::sscanf(rest.c_str(), "@%lf%n", &scale, &more) != 1 || scale <= 0) continue;
            rest = rest.substr(static_cast<size_t>(more));
        }
        if (!rest.empty() && rest[0] == '+') {
            if (std::sscanf(rest.c_str(), "+%d+%d%n", &x, &y, &more) != 2) continue;
            rest = rest.substr(static_cast<size_t>(more));
        }
        // Only trailing spaces may remain, so an offset written before the scale drops the entry.
        if (rest.find_first_not_of(' ') != std::string::npos) continue;
        d.id = id;
        d.name = "synthetic-" + std::to_string(id);
        d.x = x;
        d.y = y;
        d.width = width;
        d.height = height;
        d.backingScale = scale;
        // Tests the accepted entries, so a malformed first entry passes the main role to the next
        // good one.
        d.isMain = out.empty();
        out.push_back(d);
    }
    return out;
}

std::vector<DisplayInfo> displays()
{
    switch (captureBacking()) {
    case CaptureBacking::Synthetic: {
        const char* text = std::getenv("TESSURA_SYNTHETIC_DISPLAYS");
        // An empty variable counts as unset, but text with only malformed entries gives an empty
        // list.
        return parseSyntheticDisplays(text && text[0] ? text : "1:1920x1080");
    }
    case CaptureBacking::X11: return x11Displays();
    case CaptureBacking::Unavailable: break;
    }
    return {};
}

std::optional<DisplayInfo> displayWithId(std::uint32_t id)
{
    for (const auto& d : displays())
        if (d.id == id) return d;
    return std::nullopt;
}

std::optional<DisplayInfo> mainDisplay()
{
    std::vector<DisplayInfo> all = displays();
    for (const auto& d : all)
        if (d.isMain) return d;
    if (!all.empty()) return all.front();
    return std::nullopt;
}

}  // namespace tessura::capture
