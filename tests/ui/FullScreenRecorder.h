#pragma once
// A window delegate that records the full-screen calls a window makes, in order, for the tests of
// windows on a real X server.

#include "ui/windows/WindowDelegate.h"

#include <string>
#include <vector>

namespace tessura::test {

class FullScreenRecorder : public ui::WindowDelegate {
public:
    std::vector<std::string> calls;
    void windowWillEnterFullScreen(ui::Window*) override { calls.push_back("willEnter"); }
    void windowDidEnterFullScreen(ui::Window*) override { calls.push_back("didEnter"); }
    void windowWillExitFullScreen(ui::Window*) override { calls.push_back("willExit"); }
    void windowDidExitFullScreen(ui::Window*) override { calls.push_back("didExit"); }
    void windowDidFailToEnterFullScreen(ui::Window*) override { calls.push_back("didFail"); }
};

}  // namespace tessura::test
