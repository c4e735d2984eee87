// Start-up, preferences and the read-outs of the application.
#include "core/Application.h"

#include "common/Keys.h"
#include "common/StreamTypes.h"
#include "core/AppUi.h"
#include "core/SessionRules.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/dnd/DoNotDisturb.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/power/PowerAssertion.h"
#include "platform/singleinstance/SingleInstance.h"

#include <sys/stat.h>

namespace tessura {

using nlohmann::json;

Application::Application(ApplicationDependencies dependencies) : _deps(std::move(dependencies))
{
    if (!_deps.defaults) _deps.defaults = &Defaults::standard();
    if (!_deps.power) _deps.power = &PowerAssertion::shared();
    if (!_deps.doNotDisturb) _deps.doNotDisturb = &DoNotDisturb::shared();
    if (!_deps.notificationCenter) _deps.notificationCenter = &NotificationCenter::defaultCenter();
    if (_deps.instanceName.empty()) _deps.instanceName = ids::ClientBundle;
    if (_deps.licenseAcceptedMarker.empty()) _deps.licenseAcceptedMarker = paths::stateDir() + "/license_accepted";
    _heartBeatTimer = dispatch::Timer::make([this] { heartBeatTimeout(); });
}

Application::~Application()
{
    unregisterAllHotKeys();
    _observers.clear();
    for (auto& remove : _systemObserverRemovals)
        if (remove) remove();
    _systemObserverRemovals.clear();
    for (auto* timer : {&_heartBeatTimer, &_initialDiscoveryTimer, &_initMenuTimer, &_closeMainMenuTimer})
        if (*timer) (*timer)->cancel();
    // Under the hand-over's lock: either the start-up block has made us the delegate and we undo
    // it here, or it will see that we are gone and leave the engine alone.
    MediaEngine* engine = nullptr;
    {
        std::lock_guard lock(_engineHandOver->mutex);
        _engineHandOver->applicationAlive = false;
        engine = _gathryHubController.load();
    }
    // Outside it, as the engine waits for its calls to us in flight on the streams' queues.
    if (engine) engine->setDelegate(nullptr);
}

bool Application::awakeFromNib()
{
    dispatch::assertMainThread("Application awakeFromNib");

    // One copy per user: a second copy ends itself, the running one is not disturbed.
    _singleInstance = std::make_unique<SingleInstance>(_deps.instanceName);
    switch (_singleInstance->acquire()) {
    case SingleInstance::Acquisition::Acquired: break;
    case SingleInstance::Acquisition::HeldByAnother:
        tlog("[Application awakeFromNib] Another instance is running");
        return false;
    case SingleInstance::Acquisition::Failed:
        // Not a sign of another copy: without the lock this copy cannot know, and must not run.
        tlog("[Application awakeFromNib] Unable to take the single-instance lock: %s",
             _singleInstance->failure().c_str());
        _startUpFailed = true;
        return false;
    }

    // First run: the licence agreement has not been accepted yet.
    struct stat st {};
    _firstRun = ::stat(_deps.licenseAcceptedMarker.c_str(), &st) != 0;
    if (!acceptLicense()) {
        tlog("[Application awakeFromNib] License not accepted");
        return false;
    }

    if (_deps.startServices) _deps.startServices();

    // The media engine starts in the background; until it is there every stream reads stopped.
    if (_deps.mediaEngine) {
        dispatch::globalQueue().async([this, handOver = _engineHandOver, make = _deps.mediaEngine] {
            MediaEngine* engine = make();
            tlog("[Application _init] GathryHubController initialized");
            if (!engine) return;
            {
                std::lock_guard lock(handOver->mutex);
                if (!handOver->applicationAlive) return;
                engine->setDelegate(this);
                _gathryHubController = engine;
            }
            tlog("[Application _init] GathryHubController's delegate initialized");
        });
    }

    {
        std::lock_guard lock(_statusChangeLock);
        _clientRole = _clientRoleTransitionState = _presenterRole = _multicamRole = 0;
        _flags.FLAG_presenterSessionId.clear();
    }
    if (_deps.setSessionInProgress) _deps.setSessionInProgress(false);

    _code = 0;
    _isWaitingForPin = false;
    _isFiltering = false;
    _skipExitDialog = false;

    initSettings();
    _settings.set(readSettingsAtStartup(*_deps.defaults));
    registerShortcuts();

    if (_firstRun) offerDriverInstallation();

    {
        std::lock_guard lock(_sessionMutex);
        _hubKey.clear();
        _hub.reset();
    }

    addNotificationObservers();

    _initialDiscoveryTimer = dispatch::Timer::after(timeouts().noHubTimer, [this] { noHubsFound(); });
    if (_deps.startDiscovery) _deps.startDiscovery();

    updateAppStatus();

    // The drivers' state closes the start-up.
    const int plugins = _deps.pluginsAreInstalled ? _deps.pluginsAreInstalled() : 0;
    tlog("[Application awakeFromNib] Plugins installed at startup: %d", plugins > 0 ? 1 : 0);
    // Carried drivers newer than the installed ones: the popover's driver-update banner.
    if (_deps.ui && _deps.pluginsAreInstalled && _deps.pluginsAreInstalled() == PluginsUpdateAvailable)
        _deps.ui->setUpdateDriverNotificationHidden(false);
    tlog("[Application awakeFromNib] Started");
    return true;
}

void Application::offerDriverInstallation()
{
    if (!_deps.pluginsAreInstalled || !_deps.installDrivers) return;
    // The application may end before either step runs: the background step holds only its own
    // copy of the check, and the offer is made only while the application is alive.
    dispatch::globalQueue(dispatch::Qos::UserInitiated).async([this, installed = _deps.pluginsAreInstalled,
                                                               handOver = _engineHandOver] {
        if (installed() != PluginsNotInstalled) return;
        dispatch::mainQueue().async([this, handOver] {
            if (!handOver->alive()) return;
            if (!_deps.ui) return;
            auto text = [this](const char* key) {
                return _deps.localizedString ? _deps.localizedString(key) : std::string(key);
            };
            _deps.ui->showDialog(text("MESSAGEBOX_INSTALLDRIVERSNOW_MESSAGE_1") + "\n" +
                                     text("MESSAGEBOX_INSTALLDRIVERSNOW_MESSAGE_2"),
                                 text("MESSAGEBOX_INSTALLDRIVERSNOW_TITLE"), text("MESSAGEBOX_INSTALLDRIVERSNOW_BUTTON_OK"),
                                 text("MESSAGEBOX_INSTALLDRIVERSNOW_BUTTON_CANCEL"), true, [install = _deps.installDrivers](int button) {
                                     if (button != 1) return;
                                     dispatch::globalQueue(dispatch::Qos::UserInitiated).async([install] { install(); });
                                 });
        });
    });
}

bool Application::acceptLicense()
{
    if (!_firstRun) return true;
    if (!_deps.ui || !_deps.ui->runLicenseAgreement()) return false;
    // Remembered in the background; when it cannot be written the next start asks again.
    const std::string marker = _deps.licenseAcceptedMarker;
    dispatch::globalQueue().async([marker] {
        const size_t slash = marker.rfind('/');
        if (slash != std::string::npos) paths::makeDirs(marker.substr(0, slash), 0700);
        paths::writeFileAtomically(marker, "accepted\n", 0600);
    });
    return true;
}

void Application::initSettings()
{
    tessura::initSettings(*_deps.defaults, _deps.settingsEnvironment);
}

void Application::updateFromSettings()
{
    dispatch::assertMainThread("Application updateFromSettings");
    _settings.set(readSettingsUpdate(*_deps.defaults, *_settings.get()));
    applyLoginItem(*_deps.defaults, _deps.settingsEnvironment);

    if (clientRole() != 0) {
        if (!_deps.defaults->boolForKey(prefs::DisablePowerSavingKey)) {
            if (releasePowerAssertion()) tlog("[Application updateFromSettings] Enabled energy savings");
        } else {
            takePowerAssertion("[Application updateFromSettings]");
        }
    }
    registerShortcuts();
    // Keep-on-top and close-on-click decide the main popover's level.
    updateMainMenuProperties();
    // The settings window may have installed, updated or removed the drivers.
    if (_deps.ui && _deps.pluginsAreInstalled)
        _deps.ui->setUpdateDriverNotificationHidden(_deps.pluginsAreInstalled() != PluginsUpdateAvailable);
    updatePointerMonitors();
    updatePresenterInfo();
    updateAppStatus();
}

void Application::writeSettingsHandOver()
{
    Defaults& d = *_deps.defaults;
    d.setData(prefs::TmpHub, DiscoveredHub::archive(hub()));
    std::int64_t users, maxMulticam;
    std::int32_t client;
    {
        std::lock_guard lock(_statusChangeLock);
        users = _flags.FLAG_connectedUsers;
        maxMulticam = _flags.FLAG_maxMulticamStreams;
        client = _clientRole;
    }
    d.setInteger(prefs::TmpHubUsers, users);
    // The session code is a secret of the room: the settings window reads it from memory, and a
    // copy an older version left in the file goes.
    _settingsHandOverCode = _code.load();
    if (d.hasKey(prefs::TmpHubCode)) d.removeObject(prefs::TmpHubCode);
    d.setInteger(prefs::TmpMulticamEnabled, client == 1 && maxMulticam > 0 ? 1 : 0);
    d.synchronize();
}

bool Application::isMulticamAvailable() const
{
    std::lock_guard lock(_statusChangeLock);
    const std::int64_t streams = _flags.FLAG_streams - (_flags.FLAG_webcamIncluded ? 1 : 0);
    return _flags.FLAG_maxMulticamStreams > 0 && streams < _flags.FLAG_maxMulticamStreams && _flags.FLAG_wirelessAVInUse;
}

Application::Roles Application::roles() const
{
    std::lock_guard lock(_statusChangeLock);
    return Roles{_clientRole, _clientRoleTransitionState, _presenterRole, _multicamRole};
}

HubFlags Application::hubFlags() const
{
    std::lock_guard lock(_statusChangeLock);
    return _flags;
}

std::string Application::hubKey() const
{
    std::lock_guard lock(_sessionMutex);
    return _hubKey;
}

DiscoveredHubPtr Application::hub() const
{
    std::lock_guard lock(_sessionMutex);
    return _hub;
}

wamp::WampClientPtr Application::wampClient() const
{
    std::lock_guard lock(_sessionMutex);
    return _wamp;
}

void Application::setDiscoveredHubs(std::map<std::string, DiscoveredHubPtr> hubs)
{
    dispatch::assertMainThread("Application setDiscoveredHubs");
    std::lock_guard lock(_sessionMutex);
    _discoveredHubs = std::move(hubs);
}

void Application::setSelectedScreen(std::int64_t screenId, double x, double y, double width, double height)
{
    std::lock_guard lock(_screenMutex);
    _selectedScreen = screenId;
    _mainScreenX = x;
    _mainScreenY = y;
    _mainScreenWidth = width;
    _mainScreenHeight = height;
}

std::pair<bool, std::string> Application::reservedRoomPreference() const
{
    return {_deps.defaults->boolForKey(prefs::ReservedRoomEnabled),
            _deps.defaults->stringForKey(prefs::ReservedRoomCode).value_or("")};
}

void Application::takePowerAssertion(const char* logPrefix)
{
    std::lock_guard lock(_assertionMutex);
    if (_assertionID != 0) return;
    _assertionID = _deps.power->create("NoDisplaySleepAssertion", 255, "QVT Session In Progress");
    if (_assertionID != 0) tlog("%s Disabled energy savings", logPrefix);
    else tlog("%s Unable to disable energy savings", logPrefix);
}

bool Application::releasePowerAssertion()
{
    std::lock_guard lock(_assertionMutex);
    if (_assertionID == 0) return false;
    _deps.power->release(_assertionID);
    _assertionID = 0;
    return true;
}

void Application::releaseSessionResources()
{
    releasePowerAssertion();
    // Only what this client switched on is switched off, whatever the preference says by now.
    turnDoNotDisturbOff();
}

void Application::addNotificationObservers()
{
    NotificationCenter& center = *_deps.notificationCenter;
    // Observers run on the posting thread; the work always moves to the main thread.
    auto observeNote = [&](const char* name, std::function<void(const Notification&)> handler) {
        _observers.emplace_back(center, center.addObserver(name, nullptr, [handler](const Notification& note) {
            dispatch::mainQueue().async([handler, note] { handler(note); });
        }));
    };
    auto observe = [&](const char* name, std::function<void()> handler) {
        observeNote(name, [handler](const Notification&) { handler(); });
    };
    observe(notes::DiscoveryService, [this] { hubsChanged(); });
    observe(notes::UpdateAppStatusEvent, [this] { updateAppStatus(); });
    observe(notes::EscPressedEvent, [this] { escPressed(); });
    observeNote(notes::ClickEvent, [this](const Notification& note) { click(note.object); });
    observeNote(notes::RightClickEvent, [this](const Notification& note) { rightClick(note.object); });
    observe(shortcuts::SetMeAsPresenter, [this] { setMeAsPresenterObserver(); });
    observe(shortcuts::SetMeAsPresenterOnExtended, [this] { setMeAsPresenterOnExtendedMonitorObserver(); });
    observe(shortcuts::Pause, [this] { pauseResumePresenter(); });
    observe(shortcuts::SetMeAsActiveSpeaker, [this] { makeMeActiveSpeaker(); });
    observe(shortcuts::OpenCloseToolbar, [this] { statusItemAction(); });
    observe(notes::DockEvent, [this] { multicamPreview(); });
    observe(notes::UndockEvent, [this] { undockedMulticamPreview(); });
    observeNote(notes::ResizeEvent, [this](const Notification& note) { resizeObserver(note.userInfo); });
    // The video link's frame size concerns only the camera host.
    _observers.emplace_back(center, center.addObserver(notes::NewFrameSizeEvent, nullptr, [](const Notification&) {}));
    observe(notes::ScreenParametersChanged, [this] { handleScreenChanges(); });

    // The camera host's notices (and those of the older plug-in), whatever object they carry.
    if (_deps.observeSystemNotification) {
        for (auto [name, handler] : {std::pair<const char*, std::function<void()>>{plugin::Init, [this] { initMessageNotification(); }},
                                     {plugin::Start, [this] { startMessageNotification(); }},
                                     {plugin::Stop, [this] { stopMessageNotification(); }}})
            _systemObserverRemovals.push_back(_deps.observeSystemNotification(name, std::move(handler)));
    }
}

}  // namespace tessura
