#pragma once
// The settings window's update section: the check each time the window is about to appear, the
// refresh of the update button, and the installer download behind it. It fills the settings
// controller's update hooks and lives as long as the controller.
//
// Main thread only. The check runs on a background queue; its answer, like the download's end,
// comes back on the main queue and is dropped when this object is gone.

#include "ui/update/InstallerDownload.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tessura::ui {

class SettingsViewController;

struct UpdateEnvironment {
    // The update manifest's entry for this client, or null; blocks, called on a background queue.
    std::function<nlohmann::json()> retrieveLatestVersion;
    // The running client's version.
    std::string bundleVersion;
    // nullptr: Http::shared().
    http::Http* http = nullptr;
    // Empty: the desktop's save panel.
    SavePanel savePanel;
    // Empty: the Downloads folder, else home.
    std::function<std::string()> downloadFolder;
};

class SettingsUpdates {
public:
    // Installs the update hooks (checkForUpdates, updateAppAction) of the controller; the refresh
    // of the update controls is refreshUpdateControls, which the owner calls from the controller's
    // updateUpdatesButtons hook beside the driver controls' refresh.
    SettingsUpdates(SettingsViewController& controller, UpdateEnvironment environment);
    ~SettingsUpdates();
    SettingsUpdates(const SettingsUpdates&) = delete;
    SettingsUpdates& operator=(const SettingsUpdates&) = delete;

    void checkForUpdates();
    // The update part of updateUpdatesButtons: with a manifest entry, the button (newer) or the
    // label (not newer); the button is disabled while a session is in progress.
    void refreshUpdateControls();
    void updateAppAction();

    const std::string& saveUrl() const { return _saveUrl; }
    bool downloadInProgress() const { return _download.inProgress(); }

private:
    void checkAnswered(const nlohmann::json& entry);
    bool isNewer(const nlohmann::json& entry) const;
    void downloadError();
    void downloadComplete();

    SettingsViewController& _controller;
    UpdateEnvironment _environment;
    InstallerDownload _download;
    std::string _saveUrl;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// The version an entry announces ("main"), when it is a string.
std::optional<std::string> announcedVersion(const nlohmann::json& entry);

}  // namespace tessura::ui
