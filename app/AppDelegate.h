#pragma once
// The application delegate: what runs once launching has finished.

namespace tessura {

class AppDelegate {
public:
    // The application services exist by now; the interface takes the light appearance whatever
    // the desktop's theme, as the client's pictures are drawn for it.
    void applicationDidFinishLaunching();
};

}  // namespace tessura
