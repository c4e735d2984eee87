#pragma once
// The virtual-device buttons of the settings window's plug-in tab: one button installs or removes
// the devices, a second one, shown only when the client carries newer devices than the installed
// ones, updates them (an update is an installation). Both follow the install state at each
// refresh, and both are disabled while a hub session runs and from a click until the refresh that
// follows the operation.

#include <functional>
#include <optional>
#include <string>

namespace tessura::ui {

class SettingsViewController;

// What the buttons read and do (the application services' operations).
struct DriverButtonsSource {
    std::function<int()> pluginsAreInstalled;  // PluginsInstallState
    std::function<std::optional<std::string>()> installedDriversVersion;
    std::function<std::optional<std::string>()> bundledDriversVersion;
    // Block until done; run on a global queue.
    std::function<bool()> installDrivers;
    std::function<bool()> uninstallDrivers;
};

// The buttons' tags: the operation a click starts.
enum DriverButtonTag { DriverButtonUninstall = 0, DriverButtonInstall = 1, DriverButtonUpdate = 2 };

// The driver part of the refresh (main thread): the controls by install state, then the session rule.
void updateDriverButtons(SettingsViewController& controller, const DriverButtonsSource& source);

// A click on either button: both are disabled; the tag's operation runs on a global queue, then the
// controller refreshes.
void installDriversButtonAction(SettingsViewController& controller, int tag, const DriverButtonsSource& source);

// Sets the controller's hooks to the two above. A refresh hook set before (the client-update part)
// keeps running first.
void installDriverButtonHooks(SettingsViewController& controller, DriverButtonsSource source);

}  // namespace tessura::ui
