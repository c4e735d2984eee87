#pragma once
// The central object of the client. Other parts of the program call it by its documented names;
// its logic lives in focused units (settings, hub status and its decisions, the session, stream
// control), and this class holds the state they share.
//
// Locks: _statusChangeLock (recursive) guards the roles and the hub-status copies;
// _sessionMutex guards the session objects (_wamp, _hubKey, _hub); _wampSessionCondition guards
// _wampSessionEstabilished and _wampSessionCertificateRefused; _pipelineWarningLock the stream warnings. Never hold one of them
// across a wait for the hub or for a stream.

#include "common/DiscoveredHub.h"
#include "common/MenuItemProperty.h"
#include "core/AppUi.h"
#include "core/HubStatus.h"
#include "core/MenuRendering.h"
#include "core/Settings.h"
#include "core/StatusDecisions.h"
#include "media/MediaEngine.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/hotkeys/HotKeys.h"
#include "platform/notify/NotificationCenter.h"
#include "wamp/WampClient.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessura {

class AppUi;
class Defaults;
class DoNotDisturb;
class PowerAssertion;
class SingleInstance;

// The services the application reaches outside itself; main() passes the real ones, tests their
// own. Hooks left empty mean the facility is absent.
struct ApplicationDependencies {
    Defaults* defaults = nullptr;
    AppUi* ui = nullptr;
    PowerAssertion* power = nullptr;
    DoNotDisturb* doNotDisturb = nullptr;
    NotificationCenter* notificationCenter = nullptr;
    SettingsEnvironment settingsEnvironment;
    // Where acceptance of the licence agreement is remembered (the install tree is read-only).
    std::string licenseAcceptedMarker;
    // The single-instance lock's identifier.
    std::string instanceName;
    // The client's own version ("CFBundleVersion").
    std::string bundleVersion;
    // The text of a localisation key (the key itself when empty).
    std::function<std::string(const std::string&)> localizedString;

    // Makes the application services (session logs, discovery) and starts the media engine; run
    // once by the start-up after the single-instance and licence steps.
    std::function<void()> startServices;
    // Makes the WAMP client of a hub session.
    std::function<wamp::WampClientPtr(const std::string& url, const std::vector<std::string>& subprotocols,
                                      const std::string& realm, wamp::WampClientDelegate delegate)>
        makeWampClient;
    // The media engine (blocks until it exists); called once on a background queue at start-up.
    std::function<MediaEngine*()> mediaEngine;
    // Discovery: the current hub records, and starting and stopping the loop.
    std::function<std::map<std::string, DiscoveredHubPtr>()> discoveredHubs;
    std::function<void()> startDiscovery;
    std::function<void()> stopDiscovery;
    // The session log file (standard error redirected while a session runs).
    std::function<void()> startFileLogging;
    std::function<void()> stopFileLogging;
    std::function<void(bool)> setSessionInProgress;
    // Whether the virtual drivers are installed (PluginsInstallState).
    std::function<int()> pluginsAreInstalled;
    // Installs the virtual drivers; blocks until done (called on a global queue). True on success.
    std::function<bool()> installDrivers;
    // System-wide notifications: observing a name (any object; the handler runs on the main
    // thread; the result removes the observer), and posting one to the legacy video plug-in
    // (name, object).
    std::function<std::function<void()>(const std::string& name, std::function<void()> handler)>
        observeSystemNotification;
    std::function<void(const std::string&, const std::string&)> postSystemNotification;
    // The hub-row order (preferred rooms first).
    std::function<MenuRows(const MenuRows&)> sortRooms;
    // The screens to share from, in the desktop's order.
    struct Screen {
        std::int64_t id;
        bool isMain;
    };
    std::function<std::vector<Screen>()> screens;
    // The main screen's visible frame: x, y, width, height.
    std::function<std::array<double, 4>()> mainScreenVisibleFrame;
    // The update manifest's entry for this client, or null (blocks; called off the main thread).
    // Empty: no update check.
    std::function<nlohmann::json()> retrieveLatestVersion;
    // Ends the event loop (Quit from the three-dots submenu, once the session is left).
    std::function<void()> terminate;
    // The global hot keys (none when empty); it outlives the application.
    HotKeys* hotKeys = nullptr;
};

class Application : public GathryHubControllerDelegate {
public:
    explicit Application(ApplicationDependencies dependencies);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // ---- Start-up -------------------------------------------------------------------------
    // On the main thread. False when the program must end (another copy runs, or the licence
    // agreement was refused); the caller then quits.
    bool awakeFromNib();
    // After awakeFromNib() returned false: true when the start failed (the program ends with a
    // failure status), false when it ended as it should (another copy runs, licence refused).
    bool startUpFailed() const { return _startUpFailed; }
    bool acceptLicense();
    bool isFirstRun() const { return _firstRun; }
    // First run: offers to install the virtual drivers when they are not installed (in the
    // background; the answer installs them on a global queue).
    void offerDriverInstallation();
    bool isMulticamAvailable() const;
    // Fetches the update manifest in the background and shows the application-update banner
    // when it names a version newer than ours. Returns at once.
    void checkUpdate();

    // ---- Preferences ----------------------------------------------------------------------
    void initSettings();
    void updateFromSettings();

    // ---- Global hot keys (main thread) ------------------------------------------------------
    // Registers the five global shortcuts from their preference records, freeing those registered
    // before. Escape, held in full screen, stays held (unless a shortcut is recorded on it).
    void registerShortcuts();
    // Escape as a hot key while the presenter window is in full screen.
    void registerEsc();
    void unregisterEsc();
    // The values the settings window reads, written each time it opens: the selected hub, its
    // users and whether the multicam tab shows go to the preferences; the session code stays in
    // memory (settingsHandOverCode) and never reaches the file.
    void writeSettingsHandOver();
    std::int32_t settingsHandOverCode() const { return _settingsHandOverCode; }
    std::shared_ptr<const AppSettings> settings() const { return _settings.get(); }

    // ---- Hub session ----------------------------------------------------------------------
    // Makes the session to the hub the current one; the new client connects only while opening
    // attempt `attempt` is still the one waiting (0: always).
    void switchHubUnlocked(const std::string& hubKey, std::uint64_t attempt = 0);
    // Opens the session to a hub and waits for it (background queues only). Unless it opened, the
    // opener gives up: when it did not open in time, or at once when the hub's certificate was
    // refused (no wait or code mends that).
    enum class SessionOpening { Opened, TimedOut, CertificateRefused };
    SessionOpening openSessionAndWait(const std::string& hubKey);
    void heartBeatTimeout();
    void leaveSession(std::function<void()> completion);
    // Whether a leave (Disconnect, Quit, or a cancelled code entry leaving its session) runs.
    bool isLeaving() const;
    // Calls client_disconnect on `client` (when connected), waits for the answer or the time-out,
    // closes it and runs the done steps.
    void clientDisconnect(wamp::WampClientPtr client, std::function<void()> completion);
    // Returns the client to idle; `afterWindowsClosed` runs on the main queue once the session's
    // windows were asked to close.
    void resetInitialStatus(std::function<void()> afterWindowsClosed = {});

    // ---- Joining and starting -------------------------------------------------------------
    void joinSessionAction(const nlohmann::json& argument);
    void startSessionAction(const nlohmann::json& argument);
    void checkSessionCode(std::int32_t code, const std::string& hubKey, std::function<void(std::int32_t)> callback);
    void requestToStartSession(std::function<void(bool)> callback);
    void checkHub(const std::string& hubKey, const std::string& version, std::function<void(bool)> complete);
    bool isReservedRoom(const DiscoveredHub& hub) const;
    void getStatusOfTheHub(std::function<void(bool)> complete);
    void turnDoNotDisturbOn();
    void turnDoNotDisturbOff();

    // ---- Hub status -----------------------------------------------------------------------
    // A status, or null to re-run the decisions on the copies as they are.
    void statusManagement(const nlohmann::json& status);
    void updateFlags(const nlohmann::json& status);
    void updatePresenterFlags();
    void updatePresentationParameters();
    void updateMulticamParameters();
    void updateWebcamParameters();
    bool iAmPresenter() const;

    // ---- Presenter row actions ------------------------------------------------------------
    // {"action": "PRESENTATION_MENU_ACTION_..."}; the screen to share is chosen for PLAY and ADD.
    void presenterAction(const nlohmann::json& argument);
    // The main screen, or the first other screen when the extended-monitor preference is on and
    // there are several; records the main screen's visible frame.
    void chooseScreen();

    // ---- Presenter commands ---------------------------------------------------------------
    void setMeAsPresenter();
    void addMyPresentation();
    void lockMeAsPresenter();
    void pauseResumePresenter();
    void stopPresenter(std::function<void(bool)> completion);
    void makeMeActiveSpeaker();

    // ---- Stream control -------------------------------------------------------------------
    void startVideoIn();
    void playVideoIn();
    void stopVideoIn();
    void startScreenOut();
    void startCameraOut();
    void stopCameraOut();
    void startAudioOut();
    void stopAudioOut();
    void startScreenInWithService(const std::string& service, std::uint64_t view, const std::string& sessionID);
    void stopScreenIn();
    void pauseScreenIn();
    void resumeScreenIn();
    void stopVideoIn(std::function<void()> completion);
    void stopScreenOut(std::function<void()> completion);
    void stopCameraOut(std::function<void()> completion);
    void stopScreenIn(std::function<void()> completion);
    void stopAudioOut(std::function<void()> completion);
    void stopAllStreams(std::function<void()> completion);
    void setWarningForSubsystem(std::uint32_t subsystem);
    void clearWarningForSubsystem(std::uint32_t subsystem);
    bool isWarningActive() const;
    void clearAllWarnings();
    void handleScreenChanges();

    // GathryHubControllerDelegate
    void multicamControllerVideoSubsystem(std::uint32_t videoSubsystem, std::uint32_t stateChanged,
                                          const void* userData) override;
    void multicamControllerVideoSubsystemStateChangeFailed(std::uint32_t videoSubsystem) override;
    void multicamControllerVideoSubsystemFailed(std::uint32_t videoSubsystem) override;

    // ---- Plug-in notifications ------------------------------------------------------------
    void initMessageNotification();
    void startMessageNotification();
    void stopMessageNotification();
    void sendClientReadyToPlugin();
    void sendClientShutdownToPlugin();

    // ---- Rendering ------------------------------------------------------------------------
    // Once at start-up, after the interface exists: the fixed rows and the interface's handlers.
    void initMenu();
    // Discovery reported: the hubs offered are taken in again, outside a session.
    void hubsChanged();
    // The header's filter or message changed: header icons, then the hub rows (main thread).
    void updateHubs();
    void updateHubs(bool refresh);
    // Renders the whole menu state on the main queue (any thread).
    void updateAppStatus();
    bool areMulticamControlsVisible() const;
    void updateMainMenuProperties();
    // The no-hub timer's end: nothing found in time.
    void noHubsFound();
    MenuSnapshot menuSnapshot() const;
    void updatePointerMonitors();
    void updatePresenterInfo();

    // ---- Menu actions (main thread) -------------------------------------------------------
    // The status item: toggles the main popover.
    void statusItemAction();
    // The header's icons: {"action": "search" | "dots" | "close"}.
    void headerAction(const nlohmann::json& argument);
    void wirelessCameraMenuItemAction();
    void multicamLayoutMenuItemAction();
    // Opens the settings window on a tab (-1: the one it shows).
    void settingsMenuItemAction(int tab);
    void disconnectMenuItemAction();
    // Leaves the session (or waits for the leave under way), then calls terminate on the main queue.
    void quitMenuItemAction(std::function<void()> terminate);
    void updateAppAction();
    void updateDriverAction();
    // A presenter-chooser row: shows that presenter's screen (userDefined_1 is its session id).
    void connectPresenterAction(const MenuItemPropertyPtr& row);

    // ---- Windows --------------------------------------------------------------------------
    void openPresenterWindow(bool fullSize);
    // With `opened` (a count read from presenterWindowsOpened()), closes the window only when it is
    // still the one that was open then (or none was): a window opened since shows a newer presenter
    // and stays.
    void closePresenterWindow(std::optional<std::uint64_t> opened = std::nullopt);
    std::uint64_t presenterWindowsOpened() const { return _presenterWindowsOpened; }
    void updatePresenterWindow();
    void multicamPreview();
    void undockedMulticamPreview();
    void undockedWirelessCameraPreview();
    void escPressed();
    // Presenter-window clicks; object is the notification's sender.
    void click(const void* object);
    void rightClick(const void* object);
    // The interface's window events and closes (through AppUiHandlers).
    void windowEvent(UiWindow window, WindowEvent event);
    void windowShouldClose(UiWindow window);
    void windowDidResignKey_closeMainMenu();
    void resizeWindowForSubsystem(const std::string& subsystem, std::int64_t width, std::int64_t height);
    std::array<std::int64_t, 2> screenInSize() const { return {_screenInWidth.load(), _screenInHeight.load()}; }
    int presenterClosedByUser() const { return _presenterClosedByUser; }
    int presenterOpenedByUser() const { return _presenterOpenedByUser; }

    // ---- Read-outs (for the interface and for tests) --------------------------------------
    struct Roles {
        std::int32_t client, transition, presenter, multicam;
    };
    Roles roles() const;
    std::int32_t clientRole() const { return roles().client; }
    HubFlags hubFlags() const;
    std::string hubKey() const;
    DiscoveredHubPtr hub() const;
    wamp::WampClientPtr wampClient() const;
    std::int32_t code() const { return _code; }
    MediaEngine* mediaEngine() const { return _gathryHubController.load(); }
    void setDiscoveredHubs(std::map<std::string, DiscoveredHubPtr> hubs);
    // The screen to share and the main screen's visible frame when it was chosen.
    void setSelectedScreen(std::int64_t screenId, double x, double y, double width, double height);

private:
    // Session internals
    void sessionEstablished(wamp::WampClient& client);
    void sessionClosed(wamp::WampClient& client, int code, const std::string& reason, const nlohmann::json& details);
    bool isCurrentClient(const wamp::WampClient& client) const;
    void disconnectOwn(const wamp::WampClientPtr& client);
    bool wampConnected() const;
    std::string ownSessionId() const;
    void heartBeat();
    void cancelHeartBeatTimeout();
    // The display-sleep assertion of the session: taken when none is held (logged with the
    // caller's prefix), released when held (true then).
    void takePowerAssertion(const char* logPrefix);
    bool releasePowerAssertion();
    // What a session set up on the desktop is put back: the power assertion and Do-Not-Disturb.
    void releaseSessionResources();
    void disconnectDoneSteps(std::function<void()> completion);
    void rearmInitialDiscoveryTimer(std::function<void()> target);
    // A hub call on the current session; completes with a closed-session error when there is none.
    void callHub(const std::string& procedure, const nlohmann::json& args, wamp::CallCompletion completion);

    // Join and start internals
    // Finds the hub, prepares the session and, once the hub passes the checks, takes the road.
    using Road = void (Application::*)(const nlohmann::json& argument, const DiscoveredHubPtr& hub);
    void beginSession(const nlohmann::json& argument, const char* logPrefix, Road road);
    void joinRoad(const nlohmann::json& argument, const DiscoveredHubPtr& hub);
    void startRoad(const nlohmann::json& argument, const DiscoveredHubPtr& hub);
    enum class SessionKind { Start, JoinWithCode, JoinWithoutCode };
    void sessionStartSteps(SessionKind kind);
    // A road that ends without a session puts back what its beginning set up.
    void abandonSession(const char* why);
    void showHubFullNotice(std::function<void()> dismissed);
    // The reserved-room preference: enabled, and its code as typed.
    std::pair<bool, std::string> reservedRoomPreference() const;
    // The message's text takes messageArguments as a format's ("%@").
    void showNotice(const char* messageKey, const char* captionKey, const char* buttonKey, bool modal,
                    std::function<void()> dismissed, const std::vector<std::string>& messageArguments = {});
    // A road whose session did not open ends; a refused certificate is told, with where a trusted
    // one goes.
    void sessionDidNotOpen(SessionOpening opening);
    void showHubNotTrustedNotice();

    // Status internals
    StatusSnapshot statusSnapshot(bool multicamStartedBefore) const;
    void runStatusAction(const StatusAction& action);
    void presenterGranted(bool autoLock);

    // Stream internals
    std::uint32_t streamState(std::uint32_t subsystem) const;
    std::uint32_t streamTransition(std::uint32_t subsystem) const;
    void setStreamState(std::uint32_t state, std::uint32_t subsystem, const std::optional<nlohmann::json>& settings);
    dispatch::Condition& stopCondition(std::uint32_t subsystem);
    void blockingStop(std::uint32_t subsystem, std::function<void()> request, std::function<void()> completion);
    void recoverPipeline(std::uint32_t subsystem);
    // `stopsBefore`: the stream's stop count when the recovery went ahead (see _streamStops).
    void retryPipeline(std::uint32_t subsystem, std::uint64_t stopsBefore);
    // Whether the recovery that read `stopsBefore` may start the stream again: no stop but its
    // own came since. When another came, the stream's warning goes: it is under recovery no more.
    bool onlyRecoveryStopped(std::uint32_t subsystem, std::uint64_t stopsBefore);
    void giveUpPipeline(std::uint32_t subsystem);
    std::atomic<int>& retries(std::uint32_t subsystem);
    // Screen out stopped under a presenter (its recovery, a display change that left the main
    // screen as it was): the share comes back whatever the room looks like now.
    void restartShare();
    // presenter_add, whatever the presenter role says.
    void requestPresenterPlace();
    void broadcastStopCondition(std::uint32_t subsystem);
    void stopScreenInAndClosePresenterWindow();
    // Shows a presenter's screen in the presenter window.
    void showPresenterScreen(const std::string& sessionID);
    // The keyboard shortcuts that share a screen.
    void setMeAsPresenterObserver();
    void setMeAsPresenterOnExtendedMonitorObserver();

    void addNotificationObservers();
    void resizeObserver(const nlohmann::json& userInfo);
    void openSubmenu();
    void closeMainMenuAndSubmenu();
    // The preview view of whichever multicam window is open (0 without one).
    std::uint64_t openMulticamPreviewView() const;
    void handPreviewToVideoIn(UiWindow window);
    // Code entry: a code check that can be called off, and what an admission after the cancel
    // leaves behind.
    struct CodeEntry;
    void checkSessionCode(std::int32_t code, const std::string& hubKey, std::function<void(std::int32_t)> callback,
                          std::shared_ptr<CodeEntry> entry);
    void leaveAdmission(const wamp::WampClientPtr& client, const std::shared_ptr<CodeEntry>& entry);
    // Makes the caller's leave the one under way (true: the caller carries it out and ends it
    // with finishLeave), or queues `completion` for the leave already running (false).
    bool enterLeave(std::function<void()> completion);
    void finishLeave();

    // Global hot keys: slot 0 Escape, slots 1 to 5 the shortcuts of those ids.
    struct RegisteredHotKey {
        HotKeys::Ref ref = 0;
        HotKey key;
    };
    void installHotKeyHandler();
    void unregisterHotKeySlot(std::size_t slot);
    const char* hotKeyHolding(const HotKey& key) const;
    void unregisterAllHotKeys();

    ApplicationDependencies _deps;
    std::unique_ptr<SingleInstance> _singleInstance;
    std::array<std::optional<RegisteredHotKey>, 6> _registeredShortcutRefs;
    bool _hotKeyHandlerInstalled = false;
    bool _firstRun = false;
    bool _startUpFailed = false;
    std::atomic<MediaEngine*> _gathryHubController{nullptr};

    // Roles and hub-status copies
    mutable std::recursive_mutex _statusChangeLock;
    std::int32_t _clientRole = 0;
    std::int32_t _clientRoleTransitionState = 0;
    std::int32_t _presenterRole = 0;
    std::int32_t _multicamRole = 0;
    HubFlags _flags;
    std::string _currentPresenter;  // whose screen screen in shows; "" = none

    // Session
    mutable std::mutex _sessionMutex;
    wamp::WampClientPtr _wamp;
    std::string _hubKey;
    DiscoveredHubPtr _hub;
    std::map<std::string, DiscoveredHubPtr> _discoveredHubs;  // main thread
    dispatch::Condition _wampSessionCondition;
    bool _wampSessionEstabilished = false;
    bool _wampSessionCertificateRefused = false;
    std::atomic<bool> _openerRunning{false};
    std::shared_ptr<dispatch::Timer> _heartBeatTimer;
    std::shared_ptr<dispatch::Timer> _initialDiscoveryTimer;
    std::atomic<bool> _skipExitDialog{false};
    std::atomic<std::int32_t> _code{0};
    bool _isWaitingForPin = false;
    bool _isFiltering = false;
    std::atomic<int> _presenterClosedByUser{0};
    // Presenter windows opened so far in this run (main thread writes).
    std::atomic<std::uint64_t> _presenterWindowsOpened{0};
    std::atomic<int> _presenterOpenedByUser{0};
    std::mutex _assertionMutex;
    std::uint32_t _assertionID = 0;
    std::atomic<bool> _doNotDisturbSet{false};

    // Streams
    dispatch::Condition _stopCameraOutCondition;
    dispatch::Condition _stopScreenInCondition;
    dispatch::Condition _stopVideoInCondition;
    dispatch::Condition _stopScreenOutCondition;
    dispatch::Condition _stopAudioOutCondition;
    std::atomic<int> _cameraOutRetries{0}, _videoInRetries{0}, _screenOutRetries{0}, _screenInRetries{0},
        _audioOutRetries{0};
    mutable std::mutex _pipelineWarningLock;
    std::map<std::uint32_t, bool> _pipelineWarning;
    // What stream control asked of each stream: wanted from a start until a stop, and how many
    // stops. Only a wanted stream is recovered, and a recovery starts it again only while no
    // stop besides its own came: a stream the user stopped, or never asked for, stays stopped.
    std::array<std::atomic<bool>, kVideoSubsystemCount> _streamWanted{};
    std::array<std::atomic<std::uint64_t>, kVideoSubsystemCount> _streamStops{};
    std::mutex _screenMutex;
    std::int64_t _selectedScreen = 0;
    double _mainScreenX = 0, _mainScreenY = 0, _mainScreenWidth = 0, _mainScreenHeight = 0;

    // Plug-in notices
    std::shared_ptr<dispatch::Timer> _initMenuTimer;

    // Menus and windows (main thread unless said otherwise)
    MenuRows _presenterRows, _submenuRows, _sidebarRows;
    std::shared_ptr<dispatch::Timer> _closeMainMenuTimer;
    bool _submenuIsOpened = false;
    std::chrono::steady_clock::time_point _submenuResignTime{};
    // When the main popover last closed for losing the focus: the click on the status item that
    // took the focus must not open it again at once.
    std::chrono::steady_clock::time_point _mainMenuResignCloseTime{};
    std::mutex _windowResizingLock;
    bool _windowIsLiveResizing = false;
    bool _windowIsEnteringFullScreen = false;
    std::atomic<std::int64_t> _screenInWidth{0}, _screenInHeight{0};
    std::atomic<std::int32_t> _settingsHandOverCode{0};
    std::shared_ptr<CodeEntry> _codeEntry;
    // Opening attempts: a switch's completion connects only for the attempt still waiting.
    std::atomic<std::uint64_t> _openAttempt{0};
    // Completions waiting for the leave under way.
    mutable std::mutex _leaveMutex;
    bool _leaving = false;
    std::vector<std::function<void()>> _leaveWaiters;

    SettingsSnapshot _settings;
    std::vector<ObserverHandle> _observers;
    std::vector<std::function<void()>> _systemObserverRemovals;
    // Shared with the start-up block that makes this object the engine's delegate, and with work
    // queued for later: such work may still run after this object is gone (a quit while GStreamer
    // starts, a redraw queued as it ends), and must then do nothing.
    struct EngineHandOver {
        std::mutex mutex;
        bool applicationAlive = true;
        bool alive()
        {
            std::lock_guard lock(mutex);
            return applicationAlive;
        }
    };
    std::shared_ptr<EngineHandOver> _engineHandOver = std::make_shared<EngineHandOver>();
};

}  // namespace tessura
