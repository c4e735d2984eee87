/*
 * Keeps the driver controls of the settings window in step with the driver state and runs the
 * install or uninstall work behind them. installDriverButtonHooks connects both parts to the
 * controller: the refresh hook leads to updateDriverButtons, the press hook to
 * installDriversButtonAction. A press disables both buttons, does the work on a global queue, then
 * asks on the main queue for a refresh, which sets the buttons from the new state.
 */
#include "ui/settings/PluginButtons.h"

#include "common/StreamTypes.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/resources/Resources.h"
#include "ui/controls/CustomButton.h"
#include "ui/settings/SettingsViewController.h"
#include "ui/style/Appearance.h"

#include <QLabel>
#include <QPointer>

namespace tessura::ui {

namespace {

QString installedText(const DriverButtonsSource& source)
{
    // A missing callback and an unknown version both give an empty version in the text.
    const std::string version = source.installedDriversVersion ? source.installedDriversVersion().value_or("") : "";
    return QString::fromStdString(resources::localizedFormat("SETTINGS_PLUGIN_INSTALLED", {version}));
}

// Without a tag, the button keeps the one it had.
void show(CustomButton* button, bool shown, bool enabled, std::optional<int> tag)
{
    button->setVisible(shown);
    button->setEnabled(enabled);
    if (tag) button->setProperty("tag", *tag);
}

}  // namespace

void updateDriverButtons(SettingsViewController& controller, const DriverButtonsSource& source)
{
    CustomButton* install = controller.installButton();
    CustomButton* update = controller.updateDriversButton();
    QLabel* info = controller.infoLabel();

    // An empty std::function would throw when called, so a missing callback is replaced by -1.
    switch (source.pluginsAreInstalled ? source.pluginsAreInstalled() : -1) {
    case PluginsNotInstalled:
        show(install, true, true, DriverButtonInstall);
        install->setTitle(localized("SETTINGS_PLUGIN_INSTALL"));
        show(update, false, false, std::nullopt);
        info->setText(localized("SETTINGS_PLUGIN_NOTINSTALLED"));
        break;
    case PluginsInstalled:
        show(install, true, true, DriverButtonUninstall);
        install->setTitle(localized("SETTINGS_PLUGIN_UNINSTALL"));
        show(update, false, false, std::nullopt);
        info->setText(installedText(source));
        break;
    case PluginsUpdateAvailable: {
        // With an update available the first button still uninstalls; updating is left to the
        // second one.
        show(install, true, true, DriverButtonUninstall);
        install->setTitle(localized("SETTINGS_PLUGIN_UNINSTALL"));
        // The update button keeps the title it got when the view loaded.
        show(update, true, true, DriverButtonUpdate);
        const std::string carried = source.bundledDriversVersion ? source.bundledDriversVersion().value_or("") : "";
        info->setText(installedText(source) + "\n" +
                      QString::fromStdString(resources::localizedFormat("SETTINGS_PLUGIN_UPDATEAVAILABLE", {carried})));
        break;
    }
    default: break;  // a state we do not know leaves the controls as they are
    }

    // Must come after the switch, which enables buttons without looking at the session. With an
    // update available during a session, both buttons are visible but disabled.
    for (CustomButton* button : {install, update}) {
        button->setFocusPolicy(Qt::NoFocus);
        if (controller.sessionInProgress()) button->setEnabled(false);
    }
}

void installDriversButtonAction(SettingsViewController& controller, int tag, const DriverButtonsSource& source)
{
    // Disabled before the work is queued, so a second press cannot start another job meanwhile.
    controller.installButton()->setEnabled(false);
    controller.updateDriversButton()->setEnabled(false);
    // The controller lives for the process; a guard all the same, since the refresh is queued to it.
    QPointer<SettingsViewController> guard(&controller);
    dispatch::globalQueue(dispatch::Qos::UserInitiated).async([guard, tag, source] {
        // The sign of the tag decides: a positive one installs, zero or a negative one uninstalls.
        // New tag values have to respect this.
        if (tag > 0) {
            if (source.installDrivers) source.installDrivers();
        } else {
            if (source.uninstallDrivers) source.uninstallDrivers();
        }
        // updateUpdatesButtons queues the refresh onto the main thread itself.
        dispatch::mainQueue().async([guard] {
            // Checked on the main thread, where the controller is used, because it may have gone
            // while the work ran.
            if (guard) guard->updateUpdatesButtons();
        });
    });
}

void installDriverButtonHooks(SettingsViewController& controller, DriverButtonsSource source)
{
    SettingsHooks& hooks = controller.hooks();
    // The old hook is copied into the lambda before the assignment replaces it, and it runs first.
    // Installing the hooks twice therefore refreshes twice.
    hooks.updateUpdatesButtons = [previous = hooks.updateUpdatesButtons, source](SettingsViewController& c) {
        if (previous) previous(c);
        updateDriverButtons(c, source);
    };
    // Unlike the refresh, this replaces an earlier handler, so one press does not start the work
    // twice.
    hooks.installDriversButtonAction = [source](SettingsViewController& c, int tag) {
        installDriversButtonAction(c, tag, source);
    };
}

}  // namespace tessura::ui
