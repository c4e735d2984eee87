/*
 * Keeps the settings window's update button and label in step with the latest manifest entry and
 * with the installer download. checkForUpdates fetches the entry in the background, and
 * checkAnswered stores it in the controller, from which refreshUpdateControls and updateAppAction
 * read it back. While a download runs, its progress owns the label, so the other methods leave
 * both controls alone. Callbacks that may arrive late test _alive first.
 */
#include "ui/update/SettingsUpdates.h"

#include "common/SystemInfoHelper.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/http/Http.h"
#include "platform/log/Log.h"
#include "platform/resources/Resources.h"
#include "platform/workspace/Workspace.h"
#include "ui/controls/CustomButton.h"
#include "ui/settings/SettingsViewController.h"
#include "ui/style/Appearance.h"

#include <QLabel>

namespace tessura::ui {

using nlohmann::json;

// Absent, non-object and non-string input all give nullopt, which checkAnswered treats as a failed
// check and not as "no updates".
std::optional<std::string> announcedVersion(const json& entry)
{
    if (!entry.is_object()) return std::nullopt;
    const auto main = entry.find("main");
    if (main == entry.end() || !main->is_string()) return std::nullopt;
    return main->get<std::string>();
}

namespace {

// The type is tested first because get<std::string> throws on a value that is not a string.
std::string installerUrl(const json& entry)
{
    if (!entry.is_object()) return {};
    const auto url = entry.find("mainURL");
    return url != entry.end() && url->is_string() ? url->get<std::string>() : std::string();
}

}  // namespace

SettingsUpdates::SettingsUpdates(SettingsViewController& controller, UpdateEnvironment environment)
    : _controller(controller), _environment(std::move(environment)), _download(_environment.http)
{
    if (!_environment.savePanel) _environment.savePanel = desktopSavePanel();
    if (!_environment.downloadFolder) _environment.downloadFolder = defaultDownloadFolder;
    _controller.hooks().checkForUpdates = [this](SettingsViewController&) { checkForUpdates(); };
    _controller.hooks().updateAppAction = [this](SettingsViewController&) { updateAppAction(); };
}

// The hooks capture this, so they are emptied before the object goes. The controller must outlive
// this object, as it is still used here.
SettingsUpdates::~SettingsUpdates()
{
    _controller.hooks().checkForUpdates = nullptr;
    _controller.hooks().updateAppAction = nullptr;
}

bool SettingsUpdates::isNewer(const json& entry) const
{
    return SystemInfoHelper::version(announcedVersion(entry), _environment.bundleVersion);
}

void SettingsUpdates::checkForUpdates()
{
    if (!_environment.retrieveLatestVersion) return;
    std::weak_ptr<int> alive = _alive;
    // fetch is copied into the block, so the blocking call does not depend on this object still
    // existing.
    dispatch::globalQueue().async([this, alive, fetch = _environment.retrieveLatestVersion] {
        json entry = fetch();
        // The record is written where it is read: on the main thread, and only while we exist.
        dispatch::mainQueue().async([this, alive, entry = std::move(entry)] {
            if (alive.expired()) {
                tlog("[SettingsViewController checkForUpdates] The answer came after the update section closed: dropped");
                return;
            }
            checkAnswered(entry);
        });
    });
}

void SettingsUpdates::checkAnswered(const json& entry)
{
    // Stored before anything else, and even during a download, because updateUpdatesButtons at the
    // end works from the stored entry. A null answer replaces an earlier entry too.
    _controller.setAvailableVersionDictionary(entry);
    // A running download keeps the section as it is: its progress, then its end, is shown there.
    if (!_download.inProgress()) {
        CustomButton* button = _controller.updateAppButton();
        // The title dereferences announcedVersion, so isNewer must be false for an entry without a
        // version.
        if (isNewer(entry)) {
            button->setTitle(QString::fromStdString(
                resources::localizedFormat("SETTINGS_UPDATEVERSION", {*announcedVersion(entry)})));
            button->setVisible(true);
        } else if (announcedVersion(entry)) {
            // Only the text is set; refreshUpdateControls makes the label visible, as it does for
            // an entry that is not newer.
            _controller.updatesLabel()->setText(localized("SETTINGS_NOUPDATES"));
            button->setVisible(false);
        } else {
            // No answer, or none that names our version: nothing is known, so nothing is claimed
            // and nothing is offered.
            tlog("[SettingsViewController checkForUpdates] The update check failed");
            _controller.updatesLabel()->setText(localized("SETTINGS_UPDATECHECKFAILED"));
            // Needed here because refreshUpdateControls returns early on a null entry and would
            // leave the label's visibility as it was.
            _controller.updatesLabel()->setVisible(true);
            button->setVisible(false);
        }
    }
    _controller.updateUpdatesButtons();
}

void SettingsUpdates::refreshUpdateControls()
{
    const json& entry = _controller.availableVersionDictionary();
    // Without an entry there is nothing to decide, so the controls keep the state checkAnswered
    // gave them.
    if (!entry.is_object() || entry.empty() || _download.inProgress()) return;
    const bool newer = isNewer(entry);
    // Label and button exclude each other: a newer version shows the button, any other entry the
    // label.
    _controller.updatesLabel()->setVisible(!newer);
    CustomButton* button = _controller.updateAppButton();
    button->setVisible(newer);
    button->setFocusPolicy(Qt::NoFocus);
    button->setEnabled(!_controller.sessionInProgress());
}

void SettingsUpdates::updateAppAction()
{
    if (_download.inProgress()) return;
    CustomButton* button = _controller.updateAppButton();
    QLabel* label = _controller.updatesLabel();
    const json entry = _controller.availableVersionDictionary();
    const std::string url = installerUrl(entry);
    // Installers come over https only: anything else is not fetched at all.
    if (!http::isHttpsUrl(url)) {
        button->setVisible(false);
        label->setText(localized("SETTINGS_DOWNLOADFAILED"));
        label->setVisible(true);
        return;
    }
    const std::string name = installerFileName(url);
    const std::string folder = _environment.downloadFolder();
    // No file name can be offered, so no panel opens and the button stays available.
    if (name.empty() || folder.empty()) {
        button->setVisible(true);
        label->setVisible(false);
        return;
    }
    std::weak_ptr<int> alive = _alive;
    _environment.savePanel(_controller.view(), folder, name, [this, alive, url](std::optional<std::string> chosen) {
        // On cancel nothing needs restoring, as the button is hidden only after a choice. The
        // download test covers a second panel: nothing counts as in progress until a place is
        // chosen, so two panels may be open and the later choice is ignored.
        if (alive.expired() || !chosen || _download.inProgress()) return;
        CustomButton* button = _controller.updateAppButton();
        QLabel* label = _controller.updatesLabel();
        button->setVisible(false);
        label->clear();
        label->setVisible(true);
        _saveUrl = *chosen;
        // this needs no guard here, because _download belongs to this object and drops its
        // callback when destroyed.
        _download.start(url, _saveUrl, [this](bool ok) { ok ? downloadComplete() : downloadError(); });
        label->setText(localized("SETTINGS_DOWNLOADINPROGRESS"));
    });
}

void SettingsUpdates::downloadError()
{
    // The button stays hidden for now. The download no longer counts as running, so the next
    // refreshUpdateControls can show it again for a newer entry.
    _controller.updatesLabel()->setText(localized("SETTINGS_DOWNLOADFAILED"));
}

void SettingsUpdates::downloadComplete()
{
    // Where the installer lies, until a file manager says it shows it: with none on this desktop,
    // the label is all the user has to find it.
    const std::string saved = _saveUrl;
    _controller.updatesLabel()->setText(
        QString::fromStdString(resources::localizedFormat("SETTINGS_DOWNLOADDONE_PATH", {saved})));
    tlog("[SettingsViewController downloadComplete] The installer is at %s", saved.c_str());
    // The installer is shown, never opened: the user starts it knowingly.
    std::weak_ptr<int> alive = _alive;
    // The answer may come after another download has begun. saved is a copy for that reason:
    // comparing it with _saveUrl also catches a later download to another place that has already
    // ended, which inProgress() alone would miss.
    Workspace::shared().revealFile(saved, [this, alive, saved](bool shown) {
        if (alive.expired()) return;
        if (!shown) {
            tlog("[SettingsViewController downloadComplete] No file manager shows the installer");
            return;
        }
        // A newer download owns the label by now.
        if (_download.inProgress() || _saveUrl != saved) return;
        _controller.updatesLabel()->setText(localized("SETTINGS_DOWNLOADDONE"));
    });
}

}  // namespace tessura::ui
