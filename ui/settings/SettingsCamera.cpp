// The camera tab of the settings window: camera access, the cameras offered (every capture device
// but our own virtual camera), the choice stored at once, and the live preview of the chosen one.
#include "ui/settings/SettingsViewController.h"

#include "common/Keys.h"
#include "media/CameraFormatSearch.h"
#include "platform/capture/CameraCapture.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"
#include "platform/surface/VideoSurface.h"
#include "platform/workspace/Workspace.h"
#include "ui/controls/TextFields.h"
#include "ui/settings/CameraPreview.h"
#include "ui/style/Appearance.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>

#include <stdexcept>

namespace tessura::ui {

namespace {

// The preview widget gets this fixed 16:9 size whatever format the camera delivers.
constexpr QSize kPreviewViewSize(320, 180);

// Compares the prefix at position 0 only, so a device that carries it later in its name still
// counts as a foreign camera. The test goes by the displayed name, not by the identifier.
bool isOwnCamera(const capture::CameraDeviceInfo& device)
{
    return device.localizedName.rfind(media::kOwnCameraNamePrefix, 0) == 0;
}

// Enumerates anew on each call. A failure is logged and gives an empty list, so callers cannot
// tell it from having no camera. The queued lambdas below rely on that: an exception must not
// escape into Qt's event loop.
std::vector<capture::CameraDeviceInfo> currentCameras()
{
    try {
        return capture::cameraDevices();
    } catch (const std::exception& e) {
        tlog("[SettingsViewController populateCameras] Exception: %s", e.what());
        return {};
    }
}

// Access as the desktop grants it: a camera node the user may not open is a camera denied. With no
// camera there is nothing to deny.
CameraAuthorization desktopCameraAuthorization()
{
    if (capture::cameraBacking() == capture::CameraBacking::Synthetic) return CameraAuthorization::Authorized;
    const std::vector<capture::CameraDeviceInfo> devices = currentCameras();
    // A failed enumeration ends here too, since it also gives an empty list.
    if (devices.empty()) return CameraAuthorization::Authorized;
    // One node open for reading and writing is enough: with two cameras, one refused and one open,
    // the answer is Authorized. Devices without a path prove nothing and are passed over.
    for (const capture::CameraDeviceInfo& device : devices)
        if (!device.path.empty() && ::access(device.path.c_str(), R_OK | W_OK) == 0) return CameraAuthorization::Authorized;
    return CameraAuthorization::Denied;
}

}  // namespace

// Creates the widgets and their layout only. setUpCameraControls dereferences them to add texts,
// fonts and signals, so it has to run after this.
QWidget* SettingsViewController::makeMulticamTab()
{
    _multicamTabView = new QWidget();
    QWidget* tab = _multicamTabView;
    QVBoxLayout* column = tabColumn(tab);
    _myVideoLabel = new QLabel(tab);
    column->addWidget(_myVideoLabel);
    _cameraPopUpButton = new QComboBox(tab);
    _cameraPopUpButton->setFocusPolicy(Qt::NoFocus);
    column->addWidget(_cameraPopUpButton);
    _cameraPrivacySettingsLabel = new PointerTextField(tab);
    _cameraPrivacySettingsLabel->setWordWrap(true);
    column->addWidget(_cameraPrivacySettingsLabel);
    auto* preview = new surface::VideoSurfaceWidget(tab);
    preview->setFixedSize(kPreviewViewSize);
    // configureCameraPipelineWithDeviceIndex and tearDownPreview cast this pointer back to
    // VideoSurfaceWidget without a check, so no other widget type may be stored here.
    _previewView = preview;
    column->addWidget(_previewView);

    QGridLayout* shortcuts = addShortcutSection(*column, tab);
    column->addStretch(1);
    addShortcutRow(*shortcuts, tab, MulticamTab, 0, shortcuts::SetMeAsActiveSpeaker,
                   "SETTINGS_KEYBOARDSHORTCUTS_ACCESSIBILITY_SETMEACTIVESPEAKER");
    return tab;
}

// Run once per set of widgets: a second call would connect the pop-up again, and each choice would
// then be handled twice.
void SettingsViewController::setUpCameraControls()
{
    _cameras.clear();
    _cameraIndexes.clear();
    _myVideoLabel->setFont(font("Roboto-Bold"));
    _myVideoLabel->setText(localized("SETTINGS_VIDEO"));
    _cameraPopUpButton->setFont(font("Roboto-Light"));
    _cameraPrivacySettingsLabel->setFont(font("Roboto-Light"));
    _cameraPrivacySettingsLabel->setText(localized("SETTINGS_VIDEO_PERMISSION"));
    QPalette p = _cameraPrivacySettingsLabel->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgbF(17.0 / 255.0, 108.0 / 255.0, 214.0 / 255.0));
    _cameraPrivacySettingsLabel->setPalette(p);
    _cameraPrivacySettingsLabel->installEventFilter(this);
    // The note starts collapsed.
    _cameraPrivacyCollapsed = true;
    _cameraPrivacySettingsLabel->setVisible(false);
    // activated comes only from a choice the user makes, not from setCurrentIndex, so
    // populateCameras can select a row without restarting the preview.
    connect(_cameraPopUpButton, qOverload<int>(&QComboBox::activated), this, [this](int) { cameraPopupAction(); });
    // Stays disabled until populateCameras has filled it and knows whether access was granted.
    _cameraPopUpButton->setEnabled(false);
}

// Settles access first, then queues label, list and preview in that order. The order matters on
// first use: populateCameras stores the first camera as the choice when none is stored, and
// reloadCameras then reads that choice.
void SettingsViewController::multicamAction()
{
    const CameraAuthorization status = _environment.cameraAuthorizationStatus ? _environment.cameraAuthorizationStatus()
                                                                              : desktopCameraAuthorization();
    switch (status) {
    case CameraAuthorization::NotDetermined: {
        // The answer may come on any thread; the work it starts moves to the main thread.
        QPointer<SettingsViewController> self(this);
        // The controller may be gone when the answer arrives; the guarded pointer then turns the
        // completion into a no-op.
        auto completion = [self](bool granted) {
            if (!self) return;
            self->_cameraPermissionEnabled = granted;
            self->updateCameraPrivacyLabel();
            self->populateCameras();
            self->reloadCameras();
        };
        // Without a request hook nobody can be asked, so access counts as granted at once.
        if (_environment.requestCameraAccess) _environment.requestCameraAccess(completion);
        else completion(true);
        break;
    }
    case CameraAuthorization::Authorized:
    case CameraAuthorization::Restricted:
    case CameraAuthorization::Denied:
        // Restricted is treated like Denied: the list is still filled but stays disabled, and
        // reloadCameras returns without starting a preview.
        _cameraPermissionEnabled = status == CameraAuthorization::Authorized;
        updateCameraPrivacyLabel();
        populateCameras();
        reloadCameras();
        break;
    }
    selectTab(MulticamTab);
    reloadSidebar();
}

void SettingsViewController::updateCameraPrivacyLabel()
{
    // The flag is read when the queued call runs, not when it is posted, so the label follows the
    // latest answer. Access granted means collapsed, which hides the note.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _cameraPrivacyCollapsed = _cameraPermissionEnabled.load();
            _cameraPrivacySettingsLabel->setVisible(!_cameraPrivacyCollapsed);
        },
        Qt::QueuedConnection);
}

void SettingsViewController::privacyControlPanelAction()
{
    if (_environment.openCameraPrivacySettings) {
        _environment.openCameraPrivacySettings();
        return;
    }
    // GNOME's settings show which applications may use the camera.
    if (!Workspace::shared().launchApplication("gnome-control-center", {"camera"}))
        tlog("[SettingsViewController privacyControlPanelAction:] No camera settings to open on this desktop");
}

// Merges the connected cameras into the known ones. Nothing is erased, so rows keep their order:
// with A and B known, unplugging A and plugging in C gives A, B, C.
void SettingsViewController::populateCameras()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            const std::vector<capture::CameraDeviceInfo> devices = currentCameras();
            for (std::size_t p = 0; p < devices.size(); ++p) {
                const capture::CameraDeviceInfo& device = devices[p];
                // Skipping does not shift p, which counts the full device list: if our own camera
                // is at 0 and another at 1, the other one is stored with index 1 although it fills
                // row 0 of the pop-up.
                if (isOwnCamera(device)) continue;
                auto known = std::find_if(_cameras.begin(), _cameras.end(),
                                          [&](const auto& entry) { return entry.first == device.uniqueID; });
                if (known == _cameras.end()) _cameras.emplace_back(device.uniqueID, device.localizedName);
                else known->second = device.localizedName;
                _cameraIndexes[device.uniqueID] = static_cast<int>(p);
            }

            // Clearing and refilling would otherwise emit index changes for rows the user never
            // chose.
            const QSignalBlocker quiet(_cameraPopUpButton);
            _cameraPopUpButton->clear();
            // Row i of the pop-up must stay entry i of _cameras; cameraPopupAction turns the
            // selected row into an identifier that way.
            for (const auto& [uid, name] : _cameras) _cameraPopUpButton->addItem(QString::fromStdString(name));

            Defaults& d = defaults();
            const std::string stored = d.stringForKey(prefs::VideoTxCameraUuid).value_or("");
            int chosen = -1;
            for (std::size_t i = 0; i < _cameras.size(); ++i)
                if (_cameras[i].first == stored) chosen = static_cast<int>(i);
            // A stored camera that has not been seen is replaced by the first known one. With no
            // camera known, chosen stays -1, nothing is stored and the pop-up shows no selection.
            if (chosen < 0 && !_cameras.empty()) {
                chosen = 0;
                d.setString(prefs::VideoTxCameraUuid, _cameras.front().first);
                d.synchronize();
            }
            _cameraPopUpButton->setCurrentIndex(chosen);
            _cameraPopUpButton->setEnabled(_cameraPermissionEnabled.load());
        },
        Qt::QueuedConnection);
}

// Disables the pop-up for the length of the switch, so a second choice cannot arrive while the
// first is being applied.
void SettingsViewController::cameraPopupAction()
{
    _cameraPopUpButton->setEnabled(false);
    QMetaObject::invokeMethod(
        this,
        [this] {
            const int selected = _cameraPopUpButton->currentIndex();
            if (selected >= 0 && selected < static_cast<int>(_cameras.size())) {
                defaults().setString(prefs::VideoTxCameraUuid, _cameras[static_cast<std::size_t>(selected)].first);
                defaults().synchronize();
            }
            reloadCameras();
            // Queued after the work reloadCameras has just posted. Qt delivers such calls to one
            // object in posting order, so the pop-up opens again only once the preview has been
            // restarted.
            QMetaObject::invokeMethod(this, [this] { _cameraPopUpButton->setEnabled(true); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void SettingsViewController::reloadCameras()
{
    if (!_cameraPermissionEnabled) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The old preview goes first, which releases the camera before it may be opened again.
            // It also goes when the chosen camera turns out to be missing.
            tearDownPreview();
            // The stored identifier is looked up in the cameras connected now: positions shift as
            // cameras come and go, so a position remembered earlier may name another camera.
            const std::string stored = defaults().stringForKey(prefs::VideoTxCameraUuid).value_or("");
            const std::vector<capture::CameraDeviceInfo> devices = currentCameras();
            int index = -1;
            for (std::size_t p = 0; p < devices.size(); ++p)
                if (devices[p].uniqueID == stored && !isOwnCamera(devices[p])) index = static_cast<int>(p);
            if (index < 0) {
                tlog("[SettingsViewController reloadCameras] The chosen camera is not connected");
                return;
            }
            configureCameraPipelineWithDeviceIndex(index);
            // The pipeline may still be null here, as the configuring step returns early when the
            // list has changed. One that does not start is dropped.
            if (_cameraPipeline && !_cameraPipeline->play()) {
                tlog("[SettingsViewController reloadCameras] The camera did not start");
                _cameraPipeline.reset();
            }
        },
        Qt::QueuedConnection);
}

void SettingsViewController::configureCameraPipelineWithDeviceIndex(int index)
{
    const std::vector<capture::CameraDeviceInfo> devices = currentCameras();
    if (index < 0 || index >= static_cast<int>(devices.size())) return;
    const capture::CameraDeviceInfo& device = devices[static_cast<std::size_t>(index)];
    // The list may have changed since the position was found: the camera must still be the chosen one.
    if (isOwnCamera(device) || device.uniqueID != defaults().stringForKey(prefs::VideoTxCameraUuid).value_or("")) return;
    auto* surfaceWidget = static_cast<surface::VideoSurfaceWidget*>(_previewView);
    _cameraPipeline = CameraPreview::make(device, capture::cameraFormats(device), surfaceWidget->surface());
}

// Stops the pipeline before clearing: it draws into this surface, and a late frame could fill it
// again. Without a pipeline there is nothing to undo.
void SettingsViewController::tearDownPreview()
{
    if (!_cameraPipeline) return;
    _cameraPipeline->stop();
    _cameraPipeline.reset();
    if (_previewView) {
        static_cast<surface::VideoSurfaceWidget*>(_previewView)->surface()->clear();
        _previewView->update();
    }
}

}  // namespace tessura::ui
