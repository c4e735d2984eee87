#pragma once
// The application delegate: what runs once launching has finished.

namespace tessura {

class Application;

class AppDelegate {
public:
    // The application services and the interface exist by now: the menus get their fixed rows and
    // the interface its handlers. The interface takes the light appearance whatever the desktop's
    // theme, as the client's pictures are drawn for it.
    void applicationDidFinishLaunching(Application& application);
};

}  // namespace tessura
