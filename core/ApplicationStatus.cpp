// The hub status as it arrives (status topic, status fetch, plug-in notices) and what it means
// for this client, and the presenter commands that turn the user's choices into hub calls.
#include "common/Keys.h"
#include "core/AppUi.h"
#include "core/Application.h"
#include "common/HubProtocol.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <cstdlib>

namespace tessura {

using nlohmann::json;

namespace {
// A granted presenter call answers a non-zero integer.
bool granted(const wamp::CallResult& result)
{
    // A failed call is ruled out before its arguments are read. An answer of 1 counts as granted,
    // and an answer of 0 or a failed call as refused.
    return result.ok && hub::firstArgument(result.args).asInt() != 0;
}
}  // namespace

// Merges a status into the shared flags. The qualified name calls the free function, since the
// plain name would find this method again. The lock has to be recursive: statusManagement holds it
// while statusSnapshot takes it again on the same thread.
void Application::updateFlags(const json& status)
{
    std::lock_guard lock(_statusChangeLock);
    tessura::updateFlags(_flags, status);
}

void Application::updatePresenterFlags()
{
    std::lock_guard lock(_statusChangeLock);
    tessura::updatePresenterFlags(_flags);
}

bool Application::iAmPresenter() const
{
    const std::string own = ownSessionId();
    std::lock_guard lock(_statusChangeLock);
    return tessura::iAmPresenter(_flags, own);
}

// Copies the hub's text under the status lock and parses it after the release, so the settings
// update runs without that lock. With no text the stored settings stay as they are. startScreenOut
// calls this before it reads the settings, so the new values reach the stream being started.
void Application::updatePresentationParameters()
{
    std::optional<std::string> text;
    {
        std::lock_guard lock(_statusChangeLock);
        text = _flags.FLAG_presentationParameters;
    }
    if (!text) {
        tlog("[Application updatePresentationParameters] undefined presentation parameters");
        return;
    }
    _settings.update([&](AppSettings& s) {
        // Starts from the stored settings, so a field the parser leaves alone keeps its present
        // value when all three are written back.
        StreamParameters p{s.SETTING_screenTxSize, s.SETTING_screenTxFramerate, s.SETTING_screenTxBitrate};
        parseStreamParameters(*text, p);
        // Has to come after the parse, or the hub's size would replace the forced one. Frame rate
        // and bitrate still follow the hub.
        if (s.SETTING_forceSD) p.size = SizeType720p;
        s.SETTING_screenTxSize = p.size;
        s.SETTING_screenTxFramerate = p.framerate;
        s.SETTING_screenTxBitrate = p.bitrate;
    });
    // The hub's own three fields, whatever the preferences made of them.
    std::string fields[3];
    // Splits by hand for the log line. "a,b" gives "a", "b" and an empty third field, and a fourth
    // field is ignored. After a trailing comma start equals the text's size, where substr still
    // returns an empty string and does not throw.
    size_t start = 0;
    for (int i = 0; i < 3 && start <= text->size(); ++i) {
        const size_t comma = text->find(',', start);
        fields[i] = text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // strtol turns a missing or non-numeric second field into 0. That affects the log alone, as
    // the settings were written above.
    tlog("[Application updatePresentationParameters] parsed parameters 0:%s 1:%d 2:%s", fields[0].c_str(),
         static_cast<int>(std::strtol(fields[1].c_str(), nullptr, 10)), fields[2].c_str());
}

// The camera's counterpart of updatePresentationParameters: same copy under the lock and same
// seeding from the stored values, but SETTING_forceSD has no say here. startCameraOut calls it
// before reading the settings.
void Application::updateMulticamParameters()
{
    std::optional<std::string> text;
    {
        std::lock_guard lock(_statusChangeLock);
        text = _flags.FLAG_multicamParameters;
    }
    if (!text) return;
    _settings.update([&](AppSettings& s) {
        StreamParameters p{s.SETTING_videoTxSize, s.SETTING_videoTxFramerate, s.SETTING_videoTxBitrate};
        parseStreamParameters(*text, p);
        s.SETTING_videoTxSize = p.size;
        s.SETTING_videoTxFramerate = p.framerate;
        s.SETTING_videoTxBitrate = p.bitrate;
    });
}

// A word that maps to no size leaves SETTING_videoRxSize unchanged. startVideoIn calls this first,
// so the size is in place when the stream's settings are put together.
void Application::updateWebcamParameters()
{
    std::string word;
    {
        std::lock_guard lock(_statusChangeLock);
        word = _flags.FLAG_webcamRes;
    }
    if (auto size = sizeTypeForResolution(word, /*webcamWordsOnly=*/true))
        _settings.update([&](AppSettings& s) { s.SETTING_videoRxSize = *size; });
}

// Gathers what decideStatus needs into one value. The caller supplies multicamStartedBefore
// because the flags already hold the new status by now, and the old value can no longer be read
// from them.
StatusSnapshot Application::statusSnapshot(bool multicamStartedBefore) const
{
    StatusSnapshot s;
    const std::string own = ownSessionId();
    s.screenOutState = streamState(VideoSubsystemScreenOut);
    s.screenOutTransition = streamTransition(VideoSubsystemScreenOut);
    s.screenInState = streamState(VideoSubsystemScreenIn);
    s.screenInTransition = streamTransition(VideoSubsystemScreenIn);
    s.videoInState = streamState(VideoSubsystemVideoIn);
    s.videoInTransition = streamTransition(VideoSubsystemVideoIn);
    s.presenterWindowExists = _deps.ui && _deps.ui->windowExists(UiWindow::Presenter);
    s.presenterClosedByUser = _presenterClosedByUser != 0;
    s.presenterOpenedByUser = _presenterOpenedByUser != 0;
    s.multicamStartedBefore = multicamStartedBefore;

    std::lock_guard lock(_statusChangeLock);
    s.clientRole = _clientRole;
    s.presenterRole = _presenterRole;
    s.multicamRole = _multicamRole;
    s.iAmPresenter = tessura::iAmPresenter(_flags, own);
    s.presenterSessionId = _flags.FLAG_presenterSessionId;
    // Without the check for an empty own id, a client that has no session yet would match an empty
    // presenter id and take itself for the presenter.
    s.currentPresenterIsMe = !own.empty() && _flags.FLAG_presenterSessionId == own;
    s.currentPresenter = _currentPresenter;
    s.presenterStreamAvailable = _flags.FLAG_presenterStreamAvailable;
    s.hubAudio = _flags.FLAG_hubAudio;
    s.hdmiPluggedIn = _flags.FLAG_HDMIPluggedIn;
    s.multicamEnabled = _flags.FLAG_wirelessAVEnabled;
    s.multicamStarted = _flags.FLAG_wirelessAVStarted;
    return s;
}

// Takes in one hub status: remember the old values, merge the new ones, decide, act, then bring
// the incoming screen's pause state into line. A status that is not an object skips the merge, but
// the decisions still run on the flags as they stand.
void Application::statusManagement(const json& status)
{
    tlog("[Application statusManagement:]");
    bool multicamStartedBefore;
    std::int64_t usersBefore;
    {
        std::lock_guard lock(_statusChangeLock);
        // Has to be read before updateFlags overwrites it. With 3 users before and 4 in the new
        // status, the comparison further down reports a change; read afterwards, both sides would
        // be 4.
        multicamStartedBefore = _flags.FLAG_wirelessAVStarted;
        usersBefore = _flags.FLAG_connectedUsers;
    }
    if (status.is_object()) {
        updateFlags(status);
        // The multicam panel's layout controls follow the hub's status.
        dispatch::mainQueue().async([this, status] {
            if (_deps.ui && _deps.ui->windowExists(UiWindow::Multicam)) _deps.ui->setMulticamStatus(status);
        });
    }
    updateAppStatus();

    StatusDecision decision;
    {
        // The decisions and the role changes they make happen under one hold of the lock.
        std::lock_guard lock(_statusChangeLock);
        const bool usersChanged = _flags.FLAG_connectedUsers != usersBefore;
        decision = decideStatus(statusSnapshot(multicamStartedBefore), usersChanged);
        // The actions run in the order decided, still under the lock. The blocking stops among
        // them just place their request here and do their waiting on a global queue, so the lock
        // is not held until a stream has ended.
        for (const StatusAction& action : decision.actions) runStatusAction(action);
    }

    if (_deps.ui && _deps.ui->windowExists(UiWindow::Presenter)) {
        bool available, paused;
        {
            // Read again after the actions, under a fresh hold, and released before the engine is
            // asked. pauseScreenIn and resumeScreenIn test the stream's state themselves, so a
            // repeated status does not pause a paused stream or resume a playing one.
            std::lock_guard lock(_statusChangeLock);
            available = _flags.FLAG_presenterStreamAvailable;
            paused = _flags.FLAG_presenterPaused;
        }
        if (available) {
            if (paused) pauseScreenIn();
            else resumeScreenIn();
        }
    }
    if (decision.usersChanged) updateAppStatus();
}

// Carries out one decision. The caller must hold _statusChangeLock, because the writes to the
// roles and to _currentPresenter take no lock here. Actions use either value or text, depending on
// the command.
void Application::runStatusAction(const StatusAction& action)
{
    switch (action.command) {
    case StatusCommand::SetPresenterRole: _presenterRole = action.value; break;
    case StatusCommand::SetMulticamRole: _multicamRole = action.value; break;
    case StatusCommand::StartAudioOut: startAudioOut(); break;
    case StatusCommand::StopAudioOut: stopAudioOut(); break;
    case StatusCommand::StopScreenOut: stopScreenOut([] {}); break;
    case StatusCommand::StopScreenInAndCloseWindow: stopScreenInAndClosePresenterWindow(); break;
    case StatusCommand::SetCurrentPresenter: _currentPresenter = action.text; break;
    case StatusCommand::OpenPresenterWindow: openPresenterWindow(settings()->SETTING_startFullSize); break;
    case StatusCommand::RestartScreenIn:
        // The stop request itself clears _currentPresenter, so the new id is stored in the
        // completion and not before. The completion runs on a global queue thread, outside the
        // caller's hold, which is why it takes the lock itself and returns to the main queue to
        // show the screen.
        stopScreenIn([this, presenter = action.text] {
            {
                std::lock_guard lock(_statusChangeLock);
                _currentPresenter = presenter;
            }
            dispatch::mainQueue().async([this, presenter] { showPresenterScreen(presenter); });
        });
        break;
    case StatusCommand::StartScreenIn: showPresenterScreen(action.text); break;
    case StatusCommand::StartVideoIn: startVideoIn(); break;
    case StatusCommand::PlayVideoIn: playVideoIn(); break;
    case StatusCommand::StopVideoIn: stopVideoIn(); break;
    case StatusCommand::SendClientReadyToPlugin: sendClientReadyToPlugin(); break;
    }
}

// ---- Presenter row actions --------------------------------------------------------------------

void Application::chooseScreen()
{
    if (!_deps.screens) return;
    const std::vector<ApplicationDependencies::Screen> screens = _deps.screens();
    const auto main = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.isMain; });
    if (main == screens.end()) return;
    std::optional<std::int64_t> chosen;
    if (!settings()->SETTING_zvr_extended_monitor_enabled || screens.size() == 1) {
        chosen = main->id;
    } else {
        for (const auto& screen : screens)
            if (screen.id != main->id) {
                chosen = screen.id;
                break;
            }
    }
    if (!chosen) return;
    // Without a provider the frame is four zeros, as the empty braces value-initialize the array.
    const std::array<double, 4> frame = _deps.mainScreenVisibleFrame ? _deps.mainScreenVisibleFrame() : std::array<double, 4>{};
    setSelectedScreen(*chosen, frame[0], frame[1], frame[2], frame[3]);
}

void Application::setMeAsPresenterObserver()
{
    // Only in a session; the main screen is shared, replacing the share of another screen.
    if (clientRole() != 1 || !_deps.screens) return;
    const std::vector<ApplicationDependencies::Screen> screens = _deps.screens();
    const auto main = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.isMain; });
    if (main == screens.end()) return;
    std::int64_t selected;
    {
        std::lock_guard lock(_screenMutex);
        selected = _selectedScreen;
    }
    // Taken once, before the selection changes, so both branches below judge the same state.
    const std::uint32_t screenOut = streamState(VideoSubsystemScreenOut);
    if (selected == main->id) {
        // The main screen is already selected, so no stop is needed. The comparison relies on the
        // numeric order of the state constants: a state at or above Playing is left alone.
        if (screenOut < VideoSubsystemStatePlaying) dispatch::mainQueue().async([this] { setMeAsPresenter(); });
        return;
    }
    const std::array<double, 4> frame = _deps.mainScreenVisibleFrame ? _deps.mainScreenVisibleFrame() : std::array<double, 4>{};
    setSelectedScreen(main->id, frame[0], frame[1], frame[2], frame[3]);
    // startScreenOut reads the selected screen when it starts, so a running share has to end
    // before the new choice counts. Starting from the completion also matters because
    // setMeAsPresenter returns at once while this client is the sole presenter and still sharing.
    if (screenOut == VideoSubsystemStateStopped)
        dispatch::mainQueue().async([this] { setMeAsPresenter(); });
    else
        stopPresenter([this](bool) { dispatch::mainQueue().async([this] { setMeAsPresenter(); }); });
}

void Application::setMeAsPresenterOnExtendedMonitorObserver()
{
    // Only in a session; the first screen that is not the main one, when it is another than the
    // one shared now. With one screen there is nothing to do.
    if (clientRole() != 1 || !_deps.screens) return;
    const std::vector<ApplicationDependencies::Screen> screens = _deps.screens();
    const auto main = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.isMain; });
    const auto other = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return !s.isMain; });
    if (main == screens.end() || other == screens.end()) return;
    {
        std::lock_guard lock(_screenMutex);
        if (_selectedScreen == other->id) return;
    }
    const std::array<double, 4> frame = _deps.mainScreenVisibleFrame ? _deps.mainScreenVisibleFrame() : std::array<double, 4>{};
    setSelectedScreen(other->id, frame[0], frame[1], frame[2], frame[3]);
    // Goes through the stop even when nothing is shared. In that case the wait finds the stream
    // stopped at its first test, and the completion follows without a delay.
    stopPresenter([this](bool) { dispatch::mainQueue().async([this] { setMeAsPresenter(); }); });
}

// Maps a menu choice to a presenter command. Pause and lock return early when this client is not
// presenting, which leaves the menu open; the other choices, unknown ones included, reach the menu
// setting at the end.
void Application::presenterAction(const json& argument)
{
    if (!argument.is_object()) return;
    const std::string action = hub::Reading(argument)["action"].asString();
    // Done before the commands below, because a granted request leads to startScreenOut, which
    // shares whatever screen is selected by then.
    if (action == "PRESENTATION_MENU_ACTION_PLAY_PRESENTATION" || action == "PRESENTATION_MENU_ACTION_ADD_PRESENTATION")
        chooseScreen();
    const bool presenting = roles().presenter == 1;
    if (action == "PRESENTATION_MENU_ACTION_PLAY_PRESENTATION") {
        _presenterOpenedByUser = 0;
        setMeAsPresenter();
    } else if (action == "PRESENTATION_MENU_ACTION_STOP_PRESENTATION") {
        if (presenting) stopPresenter([](bool) {});
    } else if (action == "PRESENTATION_MENU_ACTION_PAUSE_RESUME_PRESENTATION") {
        if (!presenting) return;
        pauseResumePresenter();
    } else if (action == "PRESENTATION_MENU_ACTION_LOCK_UNLOCK_PRESENTATION") {
        if (!presenting) return;
        lockMeAsPresenter();
    } else if (action == "PRESENTATION_MENU_ACTION_OPEN_PRESENTATION") {
        // The two marks are kept as opposites here. statusSnapshot hands both to decideStatus, so
        // later statuses see that the user asked for this window.
        _presenterClosedByUser = 0;
        _presenterOpenedByUser = 1;
        // An open window (on whichever desktop) comes to the front instead.
        if (_deps.ui && _deps.ui->windowExists(UiWindow::Presenter)) _deps.ui->makeKeyAndOrderFront(UiWindow::Presenter);
        else openPresenterWindow(settings()->SETTING_startFullSize);
    } else if (action == "PRESENTATION_MENU_ACTION_ADD_PRESENTATION") {
        _presenterOpenedByUser = 0;
        // The choice works as a toggle: a client that presents stops, and one that does not asks
        // for a place beside the others.
        if (presenting) stopPresenter([](bool) {});
        else addMyPresentation();
    } else if (action == "PRESENTATION_MENU_ACTION_ADD_REMOVE_MY_CAMERA") {
        // Any state but Stopped, so also Paused or Ready, counts as on and leads to a stop.
        if (streamState(VideoSubsystemCameraOut) == VideoSubsystemStateStopped) startCameraOut();
        else stopCameraOut();
    } else if (action == "PRESENTATION_MENU_ACTION_SET_ME_AS_SPEAKER") {
        makeMeActiveSpeaker();
    }
    if (settings()->SETTING_closeMenuOnClick) closeMainMenuAndSubmenu();
}

// ---- Presenter commands -----------------------------------------------------------------------

void Application::presenterGranted(bool autoLock)
{
    stopScreenInAndClosePresenterWindow();
    {
        std::lock_guard lock(_statusChangeLock);
        _presenterRole = 1;
    }
    if (autoLock && settings()->SETTING_autoLockPresentation) lockMeAsPresenter();
    updateAppStatus();
    startScreenOut();
}

void Application::setMeAsPresenter()
{
    {
        // Already the only presenter with the screen shared: nothing to ask. A share that has
        // stopped (a recovery restarting it) asks again, or it would never come back.
        const bool sharing = streamState(VideoSubsystemScreenOut) != VideoSubsystemStateStopped;
        const std::string own = ownSessionId();
        std::lock_guard lock(_statusChangeLock);
        // The role alone does not settle it. With role 1 but two presenters listed, onlyMe is
        // false and the hub is asked again, which is how one of several asks to present alone.
        const bool onlyMe = _flags.presenterCount() == 1 && tessura::iAmPresenter(_flags, own);
        if (_presenterRole == 1 && onlyMe && sharing) return;
    }
    // Asked after the lock is released. A refused or failed call changes nothing here: role,
    // window and streams stay as they were.
    callHub(hub::procedure::PresenterAcquire, json::array(), [this](const wamp::CallResult& result) {
        if (granted(result)) presenterGranted(/*autoLock=*/true);
    });
}

void Application::addMyPresentation()
{
    if (roles().presenter == 1) return;
    requestPresenterPlace();
}

// Asks without looking at the local role. restartShare depends on that: after a failed share the
// role can still be 1 although the hub no longer lists this client, and addMyPresentation would
// return without asking.
void Application::requestPresenterPlace()
{
    callHub(hub::procedure::PresenterAdd, json::array(), [this](const wamp::CallResult& result) {
        if (granted(result)) presenterGranted(/*autoLock=*/false);
    });
}

void Application::lockMeAsPresenter()
{
    tlog("[Application lockMeAsPresenter] Calling zvrnet.message.presenter_lock");
    callHub(hub::procedure::PresenterLock, json::array(), [](const wamp::CallResult&) {});
}

// Toggles by the engine's state and not by the flag. In a state other than Playing or Paused
// nothing is switched and just the app status is refreshed. No settings are passed, as the running
// stream is merely paused or resumed.
void Application::pauseResumePresenter()
{
    const std::uint32_t state = streamState(VideoSubsystemScreenOut);
    if (state == VideoSubsystemStatePlaying) {
        {
            std::lock_guard lock(_statusChangeLock);
            _flags.FLAG_presenterPaused = true;
        }
        setStreamState(VideoSubsystemStatePaused, VideoSubsystemScreenOut, std::nullopt);
    } else if (state == VideoSubsystemStatePaused) {
        {
            std::lock_guard lock(_statusChangeLock);
            _flags.FLAG_presenterPaused = false;
        }
        setStreamState(VideoSubsystemStatePlaying, VideoSubsystemScreenOut, std::nullopt);
    }
    updateAppStatus();
}

// The role becomes 2 before the stop is requested, so a status handled during the wait no longer
// sees this client as presenting. The completion gets true even when the wait ran out, and it runs
// on a global queue thread; callers that go on to present hop to the main queue.
void Application::stopPresenter(std::function<void(bool)> completion)
{
    tlog("[Application stopPresenter:]");
    {
        std::lock_guard lock(_statusChangeLock);
        _presenterRole = 2;
    }
    stopScreenOut([this, completion = std::move(completion)] {
        updateAppStatus();
        if (completion) completion(true);
    });
}

void Application::makeMeActiveSpeaker()
{
    // Role 0 means no part in the multicam, so no request is sent. The role leaves 0 at the latest
    // when the incoming room video starts to play.
    if (roles().multicam == 0) return;
    tlog("[Application makeMeActiveSpeaker] Calling zvrnet.message.focus_request");
    callHub(hub::procedure::FocusRequest, json::array(), [](const wamp::CallResult&) {
        tlog("[Application makeMeActiveSpeaker] Sent message: zvrnet.message.focus_request");
    });
}

}  // namespace tessura
