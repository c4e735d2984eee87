#pragma once
// The driver launcher: starts the companion driver application (tessura-audio-driver) unless it
// runs already, then quits. Only copies that stand inside one of the applications folders are
// started, each once; copies elsewhere (a download folder, a mounted image) are left alone.
//
// "Inside" is the text of the path beginning with the text of the folder, as the desktop's own
// launcher has always judged it: /opt/tessura-old/... counts as inside /opt/tessura.

#include <functional>
#include <string>
#include <vector>

namespace tessura::launcher {

struct LauncherEnvironment {
    // Whether a copy of the driver application runs for this user.
    std::function<bool()> driverRuns;
    // The applications folders.
    std::vector<std::string> applicationFolders;
    // Every copy of the driver application the system knows of, in its order.
    std::vector<std::string> registeredCopies;
    // Starts the program at the path, detached; a failure to start is not our concern.
    std::function<void(const std::string& path)> launch;
};

// The launcher's whole work; answers the copies it started.
std::vector<std::string> applicationWillFinishLaunching(const LauncherEnvironment& environment);

// The desktop's: the driver's program name, the launcher's own folder and the installation's
// program folder as applications folders (for the launcher of the build tree: its own folder and
// the build tree's driver folder), and the copies found in those folders and along PATH. A driver
// "runs" when a copy runs in our session (see platform/process). The driver starts under a watcher
// process that starts it again when it fails (ends with a non-zero status); the launcher itself
// quits at once.
// For tests, TESSURA_AUDIO_DRIVER_NAME names the program, TESSURA_APPLICATIONS_DIRS and
// TESSURA_DRIVER_SEARCH_PATH (colon-separated) replace the folders and the search.
LauncherEnvironment systemEnvironment();

}  // namespace tessura::launcher
