#pragma once
// The central object of the client. Other parts of the program call it by its documented names;
// its logic lives in focused units (settings, session, status decisions, stream control), and this
// class holds the state they share.

#include "common/DiscoveredHub.h"
#include "core/Settings.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/NotificationCenter.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessura {

class AppUi;
class Defaults;
class PowerAssertion;
class SingleInstance;

// Everything the application reaches outside itself; main() passes the real ones, tests their own.
struct ApplicationDependencies {
    Defaults* defaults = nullptr;
    AppUi* ui = nullptr;
    PowerAssertion* power = nullptr;
    SettingsEnvironment settingsEnvironment;
    // Where acceptance of the licence agreement is remembered (the install tree is read-only).
    std::string licenseAcceptedMarker;
    // The single-instance lock's identifier.
    std::string instanceName;
    NotificationCenter* notificationCenter = nullptr;
};

class Application {
public:
    explicit Application(ApplicationDependencies dependencies);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The start-up, on the main thread. False when the program must end (another copy runs, or
    // the licence agreement was refused); the caller then quits.
    bool awakeFromNib();

    // YES when the licence needs no answer or was accepted.
    bool acceptLicense();
    bool isFirstRun() const { return _firstRun; }

    // Preferences
    void initSettings();
    void updateFromSettings();
    std::shared_ptr<const AppSettings> settings() const { return _settings.get(); }

    bool isMulticamAvailable() const;

    // Roles, read and written under _statusChangeLock.
    std::int32_t clientRole() const;

private:
    void addNotificationObservers();

    ApplicationDependencies _deps;
    std::unique_ptr<SingleInstance> _singleInstance;
    bool _firstRun = false;

    mutable std::recursive_mutex _statusChangeLock;
    std::int32_t _clientRole = 0;
    std::int32_t _clientRoleTransitionState = 0;
    std::int32_t _presenterRole = 0;
    std::int32_t _multicamRole = 0;

    std::map<std::string, DiscoveredHubPtr> _discoveredHubs;
    std::string _hubKey;
    DiscoveredHubPtr _hub;

    dispatch::Condition _wampSessionCondition;
    dispatch::Condition _stopCameraOutCondition;
    dispatch::Condition _stopScreenInCondition;
    dispatch::Condition _stopVideoInCondition;
    dispatch::Condition _stopScreenOutCondition;
    dispatch::Condition _stopAudioOutCondition;

    std::int32_t _code = 0;
    bool _isWaitingForPin = false;
    bool _isFiltering = false;
    bool _skipExitDialog = false;
    std::string FLAG_presenterSessionId;  // empty: none

    std::mutex _pipelineWarningLock;
    std::map<std::uint32_t, bool> _pipelineWarning;
    std::mutex _windowResizingLock;
    bool _windowIsLiveResizing = false;
    bool _windowIsEnteringFullScreen = false;

    // Hub status copies, written under _statusChangeLock by the status handling and read without
    // it by the menu renderer.
    std::atomic<std::int32_t> FLAG_maxMulticamStreams{0};
    std::atomic<std::int32_t> FLAG_streams{0};
    std::atomic<bool> FLAG_webcamIncluded{false};
    std::atomic<bool> FLAG_wirelessAVInUse{false};

    std::uint32_t _assertionID = 0;

    SettingsSnapshot _settings;
    std::vector<ObserverHandle> _observers;
};

}  // namespace tessura
