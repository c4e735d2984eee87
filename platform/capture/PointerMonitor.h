#pragma once
// The desktop pointer: where it is now, and a monitor that reports every movement on the main
// queue. Desktop coordinates in points, origin at the top left of the desktop. The backing follows
// captureBacking(): the X server's pointer, or a scripted pointer that tests move.

#include <functional>
#include <memory>
#include <optional>

namespace tessura::capture {

struct PointerLocation {
    double x = 0;
    double y = 0;
    bool operator==(const PointerLocation&) const = default;
};

std::optional<PointerLocation> pointerLocation();

class PointerMonitor {
public:
    using Handler = std::function<void(PointerLocation location)>;
    // The handler runs on the main queue for every movement, until the monitor is destroyed (a
    // report already queued then does nothing).
    static std::unique_ptr<PointerMonitor> start(Handler handler);
    virtual ~PointerMonitor() = default;
};

namespace synthetic {
// Moves the scripted pointer; live monitors report the move.
void movePointer(double x, double y);
}  // namespace synthetic

}  // namespace tessura::capture
