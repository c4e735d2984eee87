// The client program: wires the application core to the desktop layers and runs the event loop.
#include "app/AppDelegate.h"
#include "app/DesktopUi.h"
#include "ui/settings/LogCollection.h"
#include "ui/settings/PluginButtons.h"
#include "ui/settings/SettingsViewController.h"
#include "app/MenuBus.h"
#include "common/DiscoveredHub.h"
#include "common/Keys.h"
#include "common/StreamTypes.h"
#include "core/AppHelpers.h"
#include "core/Application.h"
#include "discovery/DiscoveryService.h"
#include "discovery/PreferredRoomsHelper.h"
#include "ui/menus/HubDiscovery.h"
#include "ui/update/SettingsUpdates.h"
#include "media/GathryHubController.h"
#include "platform/capture/Displays.h"
#include "platform/crash/CrashReports.h"
#include "platform/defaults/Defaults.h"
#include "platform/paths/Paths.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/hotkeys/X11HotKeys.h"
#include "platform/log/Log.h"
#include "platform/resources/Resources.h"
#include "platform/signals/TerminationSignals.h"
#include "platform/systemnotifier/SystemNotifier.h"
#include "wamp/WampClient.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

int main(int argc, char** argv)
{
    using namespace tessura;

    // A crash leaves a report where the diagnostic log collection looks for it.
    crash::installCrashHandler(paths::stateDir(), resources::bundleVersion());

    // The client's windows (the status window, popovers placed under the status item, the global
    // keys) need to know where they are on the screen, which only X11 tells a program: under
    // Wayland the client runs through XWayland when the user chose no platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    // SIGTERM and SIGINT end the client cleanly at any moment, start-up and licence window included.
    TerminationSignals terminationSignals;

    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessura"));
    QApplication::setApplicationDisplayName(QString::fromStdString(resources::bundleDisplayName()));
    // The client lives in the status area: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    resources::registerFontAliases();

    DesktopUi desktop;
    // The media engine starts beside the rest of start-up, when the application services are made.
    AppHelpers::setMediaEngineStarter([] { media::GathryHubController::shared(); });
    // The application services are made by the start-up itself, once this copy knows it is the
    // only one and the licence is accepted: a second copy never starts an engine it then leaves.
    auto discovery = [] { return AppHelpers::shared().getDiscoveryService(); };

    ApplicationDependencies dependencies;
    dependencies.ui = &desktop;
    dependencies.settingsEnvironment = SettingsEnvironment::system();
    dependencies.bundleVersion = resources::bundleVersion();
    dependencies.localizedString = [](const std::string& key) { return resources::localizedString(key); };
    dependencies.makeWampClient = wamp::makeWampClient;
    // The engine lives for the process; whichever caller comes first makes it.
    dependencies.mediaEngine = []() -> MediaEngine* { return media::GathryHubController::shared().get(); };
    dependencies.startServices = [] { AppHelpers::shared(); };
    dependencies.discoveredHubs = [discovery] { return discovery()->getDiscoveredHubs(); };
    dependencies.startDiscovery = [discovery] { discovery()->startOnPort(6000); };
    dependencies.stopDiscovery = [discovery] { discovery()->stop(); };
    dependencies.startFileLogging = [] { AppHelpers::shared().startFileLogging(); };
    dependencies.stopFileLogging = [] { AppHelpers::shared().stopFileLogging(); };
    dependencies.setSessionInProgress = [](bool on) { AppHelpers::shared().setSessionInProgress(on); };
    // The virtual devices (camera host and audio stand-in): their state gates video in, the audio
    // bridge and the wireless-camera rows; the first run offers to install them.
    dependencies.pluginsAreInstalled = [] { return AppHelpers::shared().pluginsAreInstalled(); };
    dependencies.installDrivers = [] { return AppHelpers::shared().installDrivers(); };
    dependencies.observeSystemNotification = [](const std::string& name, std::function<void()> handler) {
        const auto token = SystemNotifier::shared().addObserver(
            name, "", [handler](const std::string&, const std::string&) { handler(); });
        return std::function<void()>([token] { SystemNotifier::shared().removeObserver(token); });
    };
    dependencies.postSystemNotification = [](const std::string& name, const std::string& object) {
        SystemNotifier::shared().post(name, object);
    };
    dependencies.sortRooms = [](const MenuRows& rows) { return PreferredRoomsHelper::sortRooms(rows); };
    dependencies.screens = [] {
        std::vector<ApplicationDependencies::Screen> screens;
        for (const capture::DisplayInfo& display : capture::displays()) screens.push_back({display.id, display.isMain});
        return screens;
    };
    dependencies.mainScreenVisibleFrame = [] {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect frame = screen ? screen->availableGeometry() : QRect();
        return std::array<double, 4>{double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())};
    };

    dependencies.retrieveLatestVersion = [] { return AppHelpers::shared().retrieveLatestVersion(); };

    dependencies.terminate = [] { QCoreApplication::quit(); };
    // The global shortcuts, on a connection of their own to the X server; they outlive the
    // application, which frees them when it goes.
    X11HotKeys hotKeys;
    dependencies.hotKeys = &hotKeys;

    // The audio bridge serves only while the virtual drivers are installed, as the core sees it.
    media::GathryHubController::setPluginsAreInstalled(dependencies.pluginsAreInstalled);
    Application application(std::move(dependencies));
    bool started = false;
    terminationSignals.watch([&application, &started, &terminationSignals] {
        tlog("[Application terminate] Leaving on request (%s)", terminationSignals.request().c_str());
        if (!started) {
            // Start-up is still running, perhaps inside the licence window's own event loop: end
            // every running loop, so the start-up stops where it stands and the program ends.
            QCoreApplication::exit(0);
            return;
        }
        // Like quitting from the menu: the session is left, then the event loop ends.
        application.quitMenuItemAction([] { QCoreApplication::quit(); });
    });
    if (!application.awakeFromNib()) {
        if (application.startUpFailed() && !terminationSignals.requested()) return 1;
        // Started again while a copy runs: that copy opens its menu.
        if (MenuBus::askRunningCopyToShowMenu()) tlog("[Application awakeFromNib] The running copy shows its menu");
        return 0;
    }
    started = true;
    // The settings window reads the session flag and, from memory, the session code.
    ui::SettingsViewEnvironment& settings = desktop.settingsViewController()->environment();
    settings.sessionInProgress = [] { return AppHelpers::shared().sessionInProgress(); };
    settings.sessionCode = [&application] { return application.settingsHandOverCode(); };
    desktop.setHubDiscovery(ui::makeHubDiscovery(AppHelpers::shared().getDiscoveryService()));
    // The settings window's logs row.
    ui::LogCollectorEnvironment logs;
    logs.logFolder = AppHelpers::getLogPath();
    logs.crashFolder = paths::stateDir();
    logs.selectedHubIp = []() -> std::optional<std::string> {
        const auto data = Defaults::standard().dataForKey(prefs::TmpHub);
        const auto hub = data ? DiscoveredHub::unarchive(*data) : nullptr;
        return hub ? hub->ip() : std::nullopt;
    };
    logs.discoveredHubIps = [] {
        std::vector<std::string> ips;
        for (const auto& [key, hub] : AppHelpers::shared().getDiscoveryService()->getDiscoveredHubs())
            if (hub && hub->ip()) ips.push_back(*hub->ip());
        return ips;
    };
    logs.finished = [](const std::string& folder, const std::vector<std::string>& copied) {
        tlog("[SettingsViewController logsAction] Collected %zu files into %s", copied.size(), folder.c_str());
    };
    logs.tell = [&desktop](const std::string& message) {
        dispatch::mainQueue().async([&desktop, message] {
            desktop.showDialog(message, "", resources::localizedString("MESSAGEBOX_LOGSCOLLECTED_BUTTON_OK"), "", false,
                               nullptr);
        });
    };
    const auto logCollector = ui::LogCollector::make(std::move(logs));
    desktop.settingsViewController()->hooks().logsAction = [logCollector](ui::SettingsViewController&) {
        logCollector->logsAction();
    };
    // The update section of the settings window: its check, its button and the installer download.
    ui::UpdateEnvironment updateEnvironment;
    updateEnvironment.retrieveLatestVersion = [] { return AppHelpers::shared().retrieveLatestVersion(); };
    updateEnvironment.bundleVersion = resources::bundleVersion();
    ui::SettingsUpdates settingsUpdates(*desktop.settingsViewController(), std::move(updateEnvironment));
    desktop.settingsViewController()->hooks().updateUpdatesButtons = [&settingsUpdates](ui::SettingsViewController&) {
        settingsUpdates.refreshUpdateControls();
    };
    // The plug-in tab's buttons; their refresh runs after the update section's.
    ui::DriverButtonsSource driverButtons;
    driverButtons.pluginsAreInstalled = [] { return AppHelpers::shared().pluginsAreInstalled(); };
    driverButtons.installedDriversVersion = [] { return AppHelpers::shared().installedDriversVersion(); };
    driverButtons.bundledDriversVersion = [] { return AppHelpers::shared().bundledDriversVersion(); };
    driverButtons.installDrivers = [] { return AppHelpers::shared().installDrivers(); };
    driverButtons.uninstallDrivers = [] { return AppHelpers::shared().uninstallDrivers(); };
    ui::installDriverButtonHooks(*desktop.settingsViewController(), std::move(driverButtons));
    MenuBus menuBus;
    menuBus.registerService([&application, &desktop] {
        if (!desktop.isMainPopoverShown()) application.statusItemAction();
    });

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching(application);
    const int status = QApplication::exec();
    // GStreamer may still be starting on its own thread (it scans its plug-ins at every start):
    // the process must not unload its libraries under it, so wait until the engine stands. The
    // leave's stops of streams that were not running return at once while the engine still works
    // on them: that work ends before anything it uses is torn down.
    if (!media::GathryHubController::shared()->waitForQueuedWork(timeouts().stopAllStreams))
        tlog("[Application terminate] The streams' work did not end in time");
    tlog("[Application terminate] Exited");
    return status;
}
