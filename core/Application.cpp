#include "core/Application.h"

#include "common/Keys.h"
#include "core/AppUi.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/power/PowerAssertion.h"
#include "platform/singleinstance/SingleInstance.h"

#include <sys/stat.h>

namespace tessura {

Application::Application(ApplicationDependencies dependencies) : _deps(std::move(dependencies))
{
    if (!_deps.defaults) _deps.defaults = &Defaults::standard();
    if (!_deps.power) _deps.power = &PowerAssertion::shared();
    if (!_deps.notificationCenter) _deps.notificationCenter = &NotificationCenter::defaultCenter();
    if (_deps.instanceName.empty()) _deps.instanceName = ids::ClientBundle;
    if (_deps.licenseAcceptedMarker.empty()) _deps.licenseAcceptedMarker = paths::stateDir() + "/license_accepted";
}

Application::~Application() = default;

bool Application::awakeFromNib()
{
    dispatch::assertMainThread("Application awakeFromNib");

    // One copy per user: a second copy ends itself, the running one is not disturbed.
    _singleInstance = std::make_unique<SingleInstance>(_deps.instanceName);
    if (!_singleInstance->acquire()) {
        tlog("[Application awakeFromNib] Another instance is running");
        return false;
    }

    // First run: the licence agreement has not been accepted yet.
    struct stat st {};
    _firstRun = ::stat(_deps.licenseAcceptedMarker.c_str(), &st) != 0;
    if (!acceptLicense()) {
        tlog("[Application awakeFromNib] License not accepted");
        return false;
    }

    {
        std::lock_guard lock(_statusChangeLock);
        _clientRole = 0;
        _clientRoleTransitionState = 0;
        _presenterRole = 0;
        _multicamRole = 0;
    }

    _code = 0;
    _isWaitingForPin = false;
    FLAG_presenterSessionId.clear();
    _isFiltering = false;
    _skipExitDialog = false;
    _windowIsLiveResizing = false;
    _windowIsEnteringFullScreen = false;

    initSettings();
    _settings.set(readSettingsAtStartup(*_deps.defaults));

    _hubKey.clear();
    _hub.reset();

    addNotificationObservers();
    tlog("[Application awakeFromNib] Started");
    return true;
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
        const bool keepAwake = _deps.defaults->boolForKey(prefs::DisablePowerSavingKey);
        if (_assertionID != 0 && !keepAwake) {
            _deps.power->release(_assertionID);
            _assertionID = 0;
            tlog("[Application updateFromSettings] Enabled energy savings");
        } else if (_assertionID == 0 && keepAwake) {
            _assertionID = _deps.power->create("NoDisplaySleepAssertion", 255, "QVT Session In Progress");
            if (_assertionID != 0) tlog("[Application updateFromSettings] Disabled energy savings");
            else tlog("[Application updateFromSettings] Unable to disable energy savings");
        }
    }
}

bool Application::isMulticamAvailable() const
{
    const std::int32_t streams = FLAG_streams - (FLAG_webcamIncluded ? 1 : 0);
    return FLAG_maxMulticamStreams > 0 && streams < FLAG_maxMulticamStreams && FLAG_wirelessAVInUse;
}

std::int32_t Application::clientRole() const
{
    std::lock_guard lock(_statusChangeLock);
    return _clientRole;
}

void Application::addNotificationObservers()
{
}

}  // namespace tessura
