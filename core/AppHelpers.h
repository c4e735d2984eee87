#pragma once
// The application-services singleton: the one discovery service, the flag that tells the interface
// whether a hub session is in progress, the session log files in "~/Tessura_log" and the update
// manifest.

#include "core/DriverInstaller.h"
#include "core/SessionLog.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tessura {

class DiscoveryService;

class AppHelpers {
public:
    // The singleton, created at the first call (thread-safe).
    static AppHelpers& shared();

    // Run on a default-priority global queue when the singleton is created, beside the rest of
    // start-up: the application sets it to create the media engine before the first shared().
    static void setMediaEngineStarter(std::function<void()> starter);

    // The log folder: the user's home followed by "Tessura_log".
    static std::string getLogPath();

    // Tests make their own instance with a log folder of their own; the client uses shared().
    explicit AppHelpers(std::string logFolder);
    ~AppHelpers();
    AppHelpers(const AppHelpers&) = delete;
    AppHelpers& operator=(const AppHelpers&) = delete;

    std::shared_ptr<DiscoveryService> getDiscoveryService() const { return _discoveryService; }

    // Stores the flag and posts "SESSION_STATUS_CHANGED_NOTIFICATION" on the caller's thread.
    void setSessionInProgress(bool inProgress);
    bool sessionInProgress() const { return _sessionInProgress; }

    // The update manifest's entry for this client ("versions" / the build's member), or null.
    // Blocks up to the update-fetch time-out: call it off the main thread.
    nlohmann::json retrieveLatestVersion() const;

    // Standard error into a new "session_<local time>.log" in the log folder, and back.
    void startFileLogging();
    void stopFileLogging();

    // The virtual devices (core/DriverInstaller.h). The state and the versions may be read from any
    // thread; install and uninstall block until done (run them on a global queue).
    int pluginsAreInstalled() const { return _drivers.pluginsAreInstalled(); }
    std::optional<std::string> installedDriversVersion() const { return _drivers.installedDriversVersion(); }
    std::optional<std::string> bundledDriversVersion() const { return _drivers.bundledDriversVersion(); }
    std::optional<std::string> installedCameraExtensionVersion() const
    {
        return _drivers.installedCameraExtensionVersion();
    }
    // The proxy frame-buffer extension does not exist on this desktop.
    bool kernelExtensionInstalled() const { return false; }
    bool installDrivers() { return _drivers.installDrivers(); }
    bool uninstallDrivers() { return _drivers.uninstallDrivers(); }

private:
    // Makes the log folder ours alone (0700) when it is ours; false (logged) when it is not.
    bool logFolderIsPrivate() const;

    std::string _logFolder;
    std::shared_ptr<DiscoveryService> _discoveryService;
    std::atomic<bool> _sessionInProgress{false};
    std::mutex _logLock;
    StderrRedirect _logFile;
    DriverInstaller _drivers{DriverInstaller::systemEnvironment()};
};

}  // namespace tessura
