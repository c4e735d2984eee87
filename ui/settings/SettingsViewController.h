#pragma once
// The settings window's content: a sidebar of eight rows on the left and six tabs on the right
// (room information, general, presentation, camera, virtual devices, accessibility), the links
// to the licence agreement, the help site and the hub's web page, the camera choice with its live
// preview, the preference controls and the shortcut fields.
//
// One controller serves the process; the application puts it into a fresh window at each
// opening. Each time its view appears it loads every preference into its controls; each time the
// view disappears (the window closing) it stores them back and synchronises the store, before
// the application re-reads the preferences. The camera choice alone is stored at once.
//
// The update section, the driver buttons and the log collection are driven from outside through
// SettingsHooks: their controls are laid out here and call the hooks, which do nothing until set.
//
// Main thread only, except sessionStatusChanged (any thread: it copies a flag and queues the
// refresh).

#include "common/MenuItemProperty.h"
#include "platform/notify/NotificationCenter.h"
#include "ui/keys/KeyListenerViewController.h"
#include "ui/windows/Window.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;
class QComboBox;
class QKeyEvent;

namespace tessura {
class Defaults;
class DiscoveredHub;
}

namespace tessura::ui {

class CameraPreview;
class CustomButton;
class CustomView;
class PointerTextField;
class RowListView;
class DialogViewController;
class LicenseViewController;
class SettingsViewController;

// Camera access as the desktop grants it.
enum class CameraAuthorization { NotDetermined, Restricted, Denied, Authorized };

// The parts of the window that other units drive. Each hook is called on the main thread with the
// controller (whose outlets it may change); an empty hook does nothing.
struct SettingsHooks {
    // Update section (general tab): the check that runs each time the window is about to appear,
    // the refresh of the update and driver controls (at appear, on the general and plug-in tabs,
    // at every session change), and the update button's click.
    std::function<void(SettingsViewController&)> checkForUpdates;
    std::function<void(SettingsViewController&)> updateUpdatesButtons;
    std::function<void(SettingsViewController&)> updateAppAction;
    // Plug-in tab: a click on the install/uninstall or the update button; tag 1 install,
    // 0 uninstall, 2 update (the button's tag).
    std::function<void(SettingsViewController&, int tag)> installDriversButtonAction;
    // Sidebar row 7: the diagnostic log collection.
    std::function<void(SettingsViewController&)> logsAction;
};

// What the controller reads from the rest of the client; every member has a working default.
struct SettingsViewEnvironment {
    // The preferences store; nullptr: Defaults::standard().
    Defaults* defaults = nullptr;
    // Whether a hub session is in progress (the application services' flag).
    std::function<bool()> sessionInProgress;
    // The session code of the room: the application keeps it in memory, never in the store.
    std::function<std::int32_t()> sessionCode;
    // Whether the proxy frame-buffer extension is installed (never, on this desktop).
    std::function<bool()> kernelExtensionInstalled;
    // How many screens are connected; default: the desktop's.
    std::function<int()> screenCount;
    // Camera access: the current status and, when not determined, a request whose completion may
    // run on any thread. Default: granted when the camera devices can be opened.
    std::function<CameraAuthorization()> cameraAuthorizationStatus;
    std::function<void(std::function<void(bool granted)>)> requestCameraAccess;
    // Opens the desktop's camera privacy settings; default: the desktop's settings program.
    std::function<void()> openCameraPrivacySettings;
    // The help site's root page (https); empty: the build's TESSURA_HELP_URL.
    std::string helpUrl;
};

class SettingsViewController : public KeyListenerViewController {
    Q_OBJECT
public:
    // The tabs by index.
    enum Tab { RoomInfoTab = 0, GeneralTab = 1, PresentationTab = 2, MulticamTab = 3, PluginsTab = 4, AccessibilityTab = 5 };
    static constexpr int kSidebarRowCount = 8;

    explicit SettingsViewController(SettingsViewEnvironment environment = {}, QObject* parent = nullptr);
    ~SettingsViewController() override;

    SettingsHooks& hooks() { return _hooks; }
    // Set before the view first loads (the application wires it at start-up).
    SettingsViewEnvironment& environment() { return _environment; }

    // The sidebar rows 0-7, made empty here; the application fills them in place.
    const MenuRows& menuItems() const { return _menuItems; }
    // Shows the application's rows (shared: the application fills them, the sidebar hides rows 0
    // and 3 when their tabs are not offered).
    void setMenuItems(const MenuRows& rows);

    // 1: general, 4: plug-ins; any other value does nothing.
    void showTab(int tab);

    // Sidebar and link actions.
    void roomInfoAction();
    void generalAction();
    void presentationAction();
    void multicamAction();
    void pluginsAction();
    void accessibilityAction();
    void supportAction();
    void logsAction();
    void ipAction();
    void agreementLinkAction();

    // Refreshes the session flag and the buttons; callable from any thread.
    void sessionStatusChanged();
    bool sessionInProgress() const { return _sessionInProgress.load(); }

    // Schedules the refresh of the update and driver controls (SettingsHooks::updateUpdatesButtons)
    // on the main queue.
    void updateUpdatesButtons();
    // Starts the update check (SettingsHooks::checkForUpdates).
    void checkForUpdates();

    // The update manifest's entry, kept between openings (empty after initialisation).
    const nlohmann::json& availableVersionDictionary() const { return _availableVersionDictionary; }
    void setAvailableVersionDictionary(nlohmann::json entry) { _availableVersionDictionary = std::move(entry); }

    // The preference controls (load at appear, store at disappear).
    void loadPreferenceControls();
    void storePreferenceControls();
    // Control actions.
    void generalTabAction(QCheckBox* sender);
    void showMyCursorActionEvent();
    void force720pActionEvent();

    // Camera tab.
    void updateCameraPrivacyLabel();
    void populateCameras();
    void cameraPopupAction();
    void reloadCameras();
    void privacyControlPanelAction();
    bool cameraPermissionEnabled() const { return _cameraPermissionEnabled.load(); }
    // uniqueID -> name and uniqueID -> position in the device list, in the order offered.
    const std::vector<std::pair<std::string, std::string>>& cameras() const { return _cameras; }
    const std::map<std::string, int>& cameraIndexes() const { return _cameraIndexes; }
    CameraPreview* cameraPipeline() const { return _cameraPipeline.get(); }

    // The window the controller opened over itself: the confirmation dialog, the licence agreement.
    Window* dialogWindow() const { return _dialogWindow; }
    Window* licenseWindow() const { return _licenseWindow; }

    // ---- outlets (asking for one loads the view) -------------------------------------------
    QStackedWidget* tabView() { return view(), _tabView; }
    int selectedTab() const { return _selectedTab; }
    RowListView* collectionView() { return view(), _collectionView; }
    double sidebarWidth() const { return _sidebarWidth; }
    QLabel* titlebarTextField() { return view(), _titlebarTextField; }
    QLabel* versionLabel() { return view(), _versionLabel; }
    QLabel* hubLabel() { return view(), _hubLabel; }
    // Where the help is, shown when no program opened the help site.
    QLabel* helpAddressLabel() { return view(), _helpAddressLabel; }
    PointerTextField* agreementLinkTextField() { return view(), _agreementLinkTextField; }
    QLabel* roomName() { return view(), _roomName; }
    QLabel* passcode() { return view(), _passcode; }
    QLabel* connectedParticipants() { return view(), _connectedParticipants; }
    QLabel* hubName() { return view(), _hubName; }
    PointerTextField* hubIp() { return view(), _hubIp; }

    QWidget* generalTabView() { return view(), _generalTabView; }
    QWidget* presentationTabView() { return view(), _presentationTabView; }
    QWidget* multicamTabView() { return view(), _multicamTabView; }
    QWidget* pluginsTabView() { return view(), _pluginsTabView; }
    QWidget* accessibilityTabView() { return view(), _accessibilityTabView; }

    QCheckBox* launchAtStartupButton() { return view(), _launchAtStartupButton; }
    QCheckBox* disablePowerSavingsButton() { return view(), _disablePowerSavingsButton; }
    QCheckBox* disableSystemNotificationsButton() { return view(), _disableSystemNotificationsButton; }
    QCheckBox* enableReservedRoomButton() { return view(), _enableReservedRoomButton; }
    QLineEdit* reservedRoomTextField() { return view(), _reservedRoomTextField; }
    QCheckBox* extendedDesktopButton() { return view(), _extendedDesktopButton; }
    QCheckBox* presentAtConnectionButton() { return view(), _presentAtConnectionButton; }
    QCheckBox* showMyNameButton() { return view(), _showMyNameButton; }
    QLineEdit* myNameTextField() { return view(), _myNameTextField; }
    QCheckBox* showMyCursorButton() { return view(), _showMyCursorButton; }
    QRadioButton* arrowButton() { return view(), _arrowButton; }
    QRadioButton* smallArrowButton() { return view(), _smallArrowButton; }
    QCheckBox* force720pButton() { return view(), _force720pButton; }
    QCheckBox* forceHighFrameRateButton() { return view(), _forceHighFrameRateButton; }
    QCheckBox* autoLockPresentationButton() { return view(), _autoLockPresentationButton; }
    QCheckBox* closeMenuOnClick() { return view(), _closeMenuOnClick; }
    QCheckBox* highlightToolbarButton() { return view(), _highlightToolbarButton; }
    QCheckBox* maximizePresenterButton() { return view(), _maximizePresenterButton; }

    // One shortcut: its label, Control box (Mod1), Shift box (Mod2) and key field (its tag is the
    // key code; shown as the key's name).
    struct ShortcutGroup {
        const char* preferenceKey = nullptr;
        int tab = 0;
        QLabel* label = nullptr;
        QCheckBox* mod1 = nullptr;
        QCheckBox* mod2 = nullptr;
        QLabel* key = nullptr;
    };
    // In the order the capture tests them: open/close toolbar, set me as presenter, on the
    // extended monitor, pause, set me as active speaker.
    const std::vector<ShortcutGroup>& shortcutGroups() { return view(), _shortcutGroups; }
    const ShortcutGroup* shortcutGroup(const char* preferenceKey);
    // One shortcut's row (label, Control and Shift boxes, key field) in a tab's grid.
    void addShortcutRow(QGridLayout& grid, QWidget* tab, Tab tabIndex, int row, const char* key, const char* labelKey);
    // Every tab's rhythm: the space between rows, and the larger gap before a section's heading.
    static constexpr int kRowSpacing = 6;
    static constexpr int kSectionGap = 8;
    // Starts a tab's column laid out in that rhythm.
    static QVBoxLayout* tabColumn(QWidget* tab);
    // A section of shortcut rows under its "Keyboard shortcuts" heading; the rows go into the grid.
    QGridLayout* addShortcutSection(QVBoxLayout& column, QWidget* tab);
    // A key field's recorded code (its tag).
    static int keyTag(const QLabel* field);

    // Camera tab.
    QLabel* myVideoLabel() { return view(), _myVideoLabel; }
    QComboBox* cameraPopUpButton() { return view(), _cameraPopUpButton; }
    PointerTextField* cameraPrivacySettingsLabel() { return view(), _cameraPrivacySettingsLabel; }
    QWidget* previewView() { return view(), _previewView; }

    // Plug-in tab and update section (driven through SettingsHooks).
    QLabel* pluginTabLabel() { return view(), _pluginTabLabel; }
    QLabel* captionLabel() { return view(), _captionLabel; }
    QLabel* infoLabel() { return view(), _infoLabel; }
    CustomButton* installButton() { return view(), _installButton; }
    CustomButton* updateDriversButton() { return view(), _updateDriversButton; }
    QLabel* appUpdateLabel() { return view(), _appUpdateLabel; }
    QLabel* updatesLabel() { return view(), _updatesLabel; }
    CustomButton* updateAppButton() { return view(), _updateAppButton; }

    // Shortcut capture from a key release with the pointer at a place in the view's coordinates;
    // true when a key field took the key.
    bool captureShortcutKey(const QKeyEvent& event, const QPoint& pointInView);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void keyUp(QKeyEvent* event);

private:
    // Builders of the tabs (SettingsViewController.cpp, SettingsPreferences.cpp, SettingsCamera.cpp).
    QWidget* makeRoomInfoTab();
    QWidget* makeGeneralTab();
    QWidget* makePresentationTab();
    QWidget* makeMulticamTab();
    QWidget* makePluginsTab();
    QWidget* makeAccessibilityTab();
    void setUpPreferenceControls();
    void setUpPluginControls();
    void setUpCameraControls();

    void selectTab(int tab);
    void refresh();
    void reloadSidebar();
    void chooseSidebarRow(int index);
    void fillRoomInformation(const std::shared_ptr<DiscoveredHub>& hub);
    void showConfirmation(QCheckBox* sender);
    void configureCameraPipelineWithDeviceIndex(int index);
    void tearDownPreview();
    Defaults& defaults() const;
    void setWindowStyle(Window& window) const;

    SettingsViewEnvironment _environment;
    SettingsHooks _hooks;
    MenuRows _menuItems;
    std::atomic<bool> _sessionInProgress{false};
    nlohmann::json _availableVersionDictionary = nlohmann::json::object();
    ObserverHandle _sessionObserver;
    int _selectedTab = GeneralTab;
    double _sidebarWidth = 0.0;
    bool _multicamEnabled = false;

    QPointer<Window> _dialogWindow;
    QPointer<Window> _licenseWindow;

    // Camera tab state, kept between openings.
    std::vector<std::pair<std::string, std::string>> _cameras;
    std::map<std::string, int> _cameraIndexes;
    std::unique_ptr<CameraPreview> _cameraPipeline;
    std::atomic<bool> _cameraPermissionEnabled{false};
    bool _cameraPrivacyCollapsed = true;

    // Frame.
    QWidget* _titleBar = nullptr;
    QLabel* _titlebarTextField = nullptr;
    RowListView* _collectionView = nullptr;
    CustomView* _collectionBottomView = nullptr;
    QWidget* _verticalLineView = nullptr;
    QStackedWidget* _tabView = nullptr;
    QLabel* _hubLabel = nullptr;
    QLabel* _versionLabel = nullptr;
    QLabel* _helpAddressLabel = nullptr;
    PointerTextField* _agreementLinkTextField = nullptr;

    // Room information.
    QLabel* _roomNameLabel = nullptr;
    QLabel* _roomName = nullptr;
    QLabel* _passcodeLabel = nullptr;
    QLabel* _passcode = nullptr;
    QLabel* _connectedParticipantsLabel = nullptr;
    QLabel* _connectedParticipants = nullptr;
    QLabel* _hubNameLabel = nullptr;
    QLabel* _hubName = nullptr;
    QLabel* _hubIpLabel = nullptr;
    PointerTextField* _hubIp = nullptr;

    // Tabs.
    QWidget* _roomInfoTabView = nullptr;
    QWidget* _generalTabView = nullptr;
    QWidget* _presentationTabView = nullptr;
    QWidget* _multicamTabView = nullptr;
    QWidget* _pluginsTabView = nullptr;
    QWidget* _accessibilityTabView = nullptr;

    // Preference controls.
    QCheckBox* _launchAtStartupButton = nullptr;
    QCheckBox* _disablePowerSavingsButton = nullptr;
    QCheckBox* _disableSystemNotificationsButton = nullptr;
    QLabel* _reservedRoomLabel = nullptr;
    QCheckBox* _enableReservedRoomButton = nullptr;
    QLineEdit* _reservedRoomTextField = nullptr;
    QCheckBox* _extendedDesktopButton = nullptr;
    QCheckBox* _presentAtConnectionButton = nullptr;
    QCheckBox* _showMyNameButton = nullptr;
    QLineEdit* _myNameTextField = nullptr;
    QCheckBox* _showMyCursorButton = nullptr;
    QRadioButton* _arrowButton = nullptr;
    QRadioButton* _smallArrowButton = nullptr;
    QCheckBox* _force720pButton = nullptr;
    QCheckBox* _forceHighFrameRateButton = nullptr;
    QCheckBox* _autoLockPresentationButton = nullptr;
    QCheckBox* _closeMenuOnClick = nullptr;
    QCheckBox* _highlightToolbarButton = nullptr;
    QCheckBox* _maximizePresenterButton = nullptr;
    std::vector<ShortcutGroup> _shortcutGroups;

    // Camera controls.
    QLabel* _myVideoLabel = nullptr;
    QComboBox* _cameraPopUpButton = nullptr;
    PointerTextField* _cameraPrivacySettingsLabel = nullptr;
    QWidget* _previewView = nullptr;

    // Plug-in and update controls.
    QLabel* _pluginTabLabel = nullptr;
    QLabel* _captionLabel = nullptr;
    QLabel* _infoLabel = nullptr;
    CustomButton* _installButton = nullptr;
    CustomButton* _updateDriversButton = nullptr;
    QLabel* _appUpdateLabel = nullptr;
    QLabel* _updatesLabel = nullptr;
    CustomButton* _updateAppButton = nullptr;
};

}  // namespace tessura::ui
