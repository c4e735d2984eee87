// Driving the media engine's five streams: starts with their settings, blocking stops, the stop of
// every stream, the engine's callbacks, the recovery of a failed stream and display changes.
//
// Blocking stops wait on global queues, never on the main thread, each on its own stream's
// condition, which the state callback broadcasts under the condition's lock.
#include "common/Keys.h"
#include "core/AppUi.h"
#include "core/Application.h"
#include "common/HubProtocol.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

namespace tessura {

using nlohmann::json;

// The pointer is loaded once, so the test and the call use the same engine. With no engine a
// stream counts as Stopped, which lets a blocking stop finish without waiting.
std::uint32_t Application::streamState(std::uint32_t subsystem) const
{
    MediaEngine* engine = _gathryHubController.load();
    return engine ? engine->getState(subsystem) : VideoSubsystemStateStopped;
}

std::uint32_t Application::streamTransition(std::uint32_t subsystem) const
{
    MediaEngine* engine = _gathryHubController.load();
    return engine ? engine->getTransitionStateForVideoSubsystem(subsystem) : VideoSubsystemTransitionNone;
}

// The single way to ask the engine for a state. It also keeps the record that recovery relies on:
// whether the stream is wanted and how often a stop was requested. Pausing changes neither, so a
// stream that fails while paused is still recovered. The record is kept even while there is no
// engine.
void Application::setStreamState(std::uint32_t state, std::uint32_t subsystem, const std::optional<json>& settings)
{
    if (subsystem < kVideoSubsystemCount) {
        if (state == VideoSubsystemStatePlaying) {
            // Set before the engine is asked, so a failure reported during the call already finds
            // the stream wanted.
            _streamWanted[subsystem] = true;
        } else if (state == VideoSubsystemStateStopped) {
            _streamWanted[subsystem] = false;
            // Counts requests and not completed stops. onlyRecoveryStopped compares this number to
            // find out whether someone else asked for a stop during a recovery.
            ++_streamStops[subsystem];
        }
    }
    // Until the engine has started there is nothing to ask.
    if (MediaEngine* engine = _gathryHubController.load()) engine->setState(state, subsystem, settings);
}

// Each stream has its own condition, so a state change of one does not wake a stop waiting for
// another. An index outside the list falls to the audio condition, which is why the engine
// callbacks check the range first.
dispatch::Condition& Application::stopCondition(std::uint32_t subsystem)
{
    switch (subsystem) {
    case VideoSubsystemCameraOut: return _stopCameraOutCondition;
    case VideoSubsystemVideoIn: return _stopVideoInCondition;
    case VideoSubsystemScreenOut: return _stopScreenOutCondition;
    case VideoSubsystemScreenIn: return _stopScreenInCondition;
    default: return _stopAudioOutCondition;
    }
}

// Holding the lock closes a gap: a waiter tests the state and goes to sleep under the same lock.
// Without it the broadcast could fall between test and sleep, and the waiter would sit out its
// whole timeout.
void Application::broadcastStopCondition(std::uint32_t subsystem)
{
    dispatch::Condition& condition = stopCondition(subsystem);
    condition.lock();
    condition.broadcast();
    condition.unlock();
}

void Application::stopScreenInAndClosePresenterWindow()
{
    // The close is for the window open now (or for none); the stop may end after a newer
    // presenter's window has opened, which stays.
    const std::uint64_t opened = _presenterWindowsOpened;
    stopScreenIn([this, opened] { closePresenterWindow(opened); });
}

// Without a UI the view is 0, and startScreenInWithService then drops the request.
void Application::showPresenterScreen(const std::string& sessionID)
{
    startScreenInWithService("SCREENIN", _deps.ui ? _deps.ui->presenterContentView() : 0, sessionID);
}

// The count of recovery attempts for a stream. recoverPipeline raises it, and the state callback
// sets it back to 0 once the stream plays or pauses.
std::atomic<int>& Application::retries(std::uint32_t subsystem)
{
    switch (subsystem) {
    case VideoSubsystemCameraOut: return _cameraOutRetries;
    case VideoSubsystemVideoIn: return _videoInRetries;
    case VideoSubsystemScreenOut: return _screenOutRetries;
    case VideoSubsystemScreenIn: return _screenInRetries;
    default: return _audioOutRetries;
    }
}

// ---- Starts and stops -------------------------------------------------------------------------

void Application::startVideoIn()
{
    tlog("[Application startVideoIn]");
    if (!_deps.pluginsAreInstalled || _deps.pluginsAreInstalled() == 0) {
        tlog("[Application startVideoIn] Missing plugins, skip");
        return;
    }
    updateWebcamParameters();
    dispatch::mainQueue().async([this] {
        DiscoveredHubPtr hub = this->hub();
        const std::uint64_t view = openMulticamPreviewView();
        if (!hub || !hub->ip() || view == 0) return;
        // Has to be fetched before the next declaration, whose name hides the settings() method
        // from there on. Inside the initializer settings:: still means the namespace, because a
        // name before :: is not looked up among variables.
        std::shared_ptr<const AppSettings> s = settings();
        json settings = {{settings::HubIp, *hub->ip()},
                         {settings::SizeType, s->SETTING_videoRxSize},
                         {settings::CodecType, s->SETTING_videoRxCodec},
                         {settings::BitrateType, s->SETTING_videoRxBitrate},
                         {settings::Framerate, s->SETTING_videoTxFramerate},
                         {settings::VideoInView, view}};
        setStreamState(VideoSubsystemStatePlaying, VideoSubsystemVideoIn, settings);
    });
}

// Can be triggered twice for one start, by the Ready callback and by a status decision. The second
// call finds a transition under way or the stream already playing, and does nothing.
void Application::playVideoIn()
{
    if (streamTransition(VideoSubsystemVideoIn) == VideoSubsystemTransitionNone &&
        streamState(VideoSubsystemVideoIn) == VideoSubsystemStateReady)
        setStreamState(VideoSubsystemStatePlaying, VideoSubsystemVideoIn, std::nullopt);
}

// The windows are taken off the screen right away, and closed later, when the callback reports
// Stopped. The stop itself is requested on the calling thread and does not wait for the main
// queue.
void Application::stopVideoIn()
{
    dispatch::mainQueue().async([this] {
        if (_deps.ui) _deps.ui->orderOutVideoWindows();
    });
    setStreamState(VideoSubsystemStateStopped, VideoSubsystemVideoIn, std::nullopt);
}

void Application::startScreenOut()
{
    dispatch::globalQueue().async([this] {
        // Comes first because it rewrites the stored size, frame rate and bitrate. A settings copy
        // taken before it would start the stream with the old values.
        updatePresentationParameters();
        DiscoveredHubPtr hub = this->hub();
        std::shared_ptr<const AppSettings> s = settings();
        std::int64_t screen;
        {
            // Read when the start runs and not when it was requested, so a selection made in
            // between is the one shared.
            std::lock_guard lock(_screenMutex);
            screen = _selectedScreen;
        }
        // The high frame rate entry is 1 only with SETTING_forceHighFramerate on and
        // SETTING_forceSD off; with both on it is 0, so the forced size wins.
        json settings = {{settings::HubIp, hub ? hub->ip().value_or("") : std::string()},
                         {settings::SizeType, s->SETTING_screenTxSize},
                         {settings::CodecType, s->SETTING_screenTxCodec},
                         {settings::BitrateType, s->SETTING_screenTxBitrate},
                         {settings::Framerate, s->SETTING_screenTxFramerate},
                         {settings::ScreenOutService, "SCREEN"},
                         {settings::ScreenOutShowPointer, s->SETTING_showPointerWhilePresenting},
                         {settings::ScreenOutPointerType, s->SETTING_pointerType},
                         {settings::ScreenOutForceHighFramerate,
                          s->SETTING_forceHighFramerate && !s->SETTING_forceSD ? 1 : 0},
                         {settings::ScreenOutScreenId, screen}};
        setStreamState(VideoSubsystemStatePlaying, VideoSubsystemScreenOut, settings);
    });
}

// Works on the calling thread, unlike the start of the screen share. The hub's parameters are
// stored first, so the copy of the settings taken afterwards includes them.
void Application::startCameraOut()
{
    updateMulticamParameters();
    DiscoveredHubPtr hub = this->hub();
    std::shared_ptr<const AppSettings> s = settings();
    json settings = {{settings::HubIp, hub ? hub->ip().value_or("") : std::string()},
                     {settings::SizeType, s->SETTING_videoTxSize},
                     {settings::CodecType, s->SETTING_videoTxCodec},
                     {settings::BitrateType, s->SETTING_videoTxBitrate},
                     {settings::Framerate, s->SETTING_videoTxFramerate},
                     {settings::CameraOutUuid, s->SETTING_videoTxCameraUUID}};
    setStreamState(VideoSubsystemStatePlaying, VideoSubsystemCameraOut, settings);
}

void Application::stopCameraOut()
{
    setStreamState(VideoSubsystemStateStopped, VideoSubsystemCameraOut, std::nullopt);
}

void Application::startAudioOut()
{
    // The stream sends what the virtual audio driver plays; without the driver there is nothing
    // to send, and a start could only fail and keep the warning on.
    if (!_deps.pluginsAreInstalled || _deps.pluginsAreInstalled() == 0) return;
    DiscoveredHubPtr hub = this->hub();
    setStreamState(VideoSubsystemStatePlaying, VideoSubsystemAudioOut,
                   json{{settings::HubIp, hub ? hub->ip().value_or("") : std::string()}});
}

void Application::stopAudioOut()
{
    setStreamState(VideoSubsystemStateStopped, VideoSubsystemAudioOut, std::nullopt);
}

// Shows one presenter's screen, replacing another that still runs. The arguments are checked on
// the calling thread, and the rest moves to a global queue because it may wait for the old stream
// to end. An incomplete request is dropped without touching the present stream.
void Application::startScreenInWithService(const std::string& service, std::uint64_t view, const std::string& sessionID)
{
    DiscoveredHubPtr hub = this->hub();
    if (!hub || !hub->ip() || service.empty() || view == 0 || sessionID.empty()) return;
    // Copied now, so the queued work uses the address that was checked, even if the hub changes
    // before it runs.
    const std::string address = *hub->ip();
    dispatch::globalQueue().async([this, service, view, sessionID, address] {
        if (streamState(VideoSubsystemScreenIn) != VideoSubsystemStateStopped) {
            {
                std::lock_guard lock(_statusChangeLock);
                if (_currentPresenter == sessionID) return;  // that screen already shows
            }
            // Shared with the completion, because the wait below can time out first. The late
            // signal then still has a live semaphore to reach.
            auto stopped = std::make_shared<dispatch::Semaphore>();
            stopScreenIn([stopped] { stopped->signal(); });
            if (!stopped->wait(timeouts().streamStop)) tlog("[Application startScreenInWithService] SEMAPHORE WAIT TIMEOUT");
        }
        bool paused;
        {
            std::lock_guard lock(_statusChangeLock);
            // Set after the stop above, since stopScreenIn clears both ids as part of its request.
            // Set earlier, they would be wiped and the presenter's flags would be worked out for
            // nobody.
            _flags.FLAG_presenterSessionId = sessionID;
            _currentPresenter = sessionID;
            tessura::updatePresenterFlags(_flags);
            // The entry points into the flags, so it is read before the lock is released. A
            // presenter that is not listed counts as not paused.
            const json* entry = _flags.presenterEntry(sessionID);
            paused = entry && statusBool(*entry, "paused");
        }
        // Hidden until the engine reports a state other than Stopped or Ready, when the callback
        // shows the content again.
        dispatch::mainQueue().async([this] {
            if (_deps.ui) _deps.ui->setPresenterContentHidden(true);
        });
        // A paused presenter has nothing to show yet. The ids are already stored, but neither the
        // waiting indicator nor the stream is started.
        if (paused) return;
        dispatch::mainQueue().async([this] {
            if (_deps.ui && _deps.ui->windowExists(UiWindow::Presenter)) _deps.ui->setPresenterWaitingIndicator(true);
        });
        setStreamState(VideoSubsystemStatePlaying, VideoSubsystemScreenIn,
                       json{{settings::HubIp, address},
                            {settings::ScreenInService, service},
                            {settings::ScreenInView, view},
                            {settings::ScreenInSessionId, sessionID}});
    });
}

// Requests the stop without waiting, then forgets whose screen was shown. The ids are gone when
// this returns, so a caller that needs the presenter afterwards must copy the id first or carry it
// in its completion.
void Application::stopScreenIn()
{
    dispatch::mainQueue().async([this] {
        if (_deps.ui && _deps.ui->windowExists(UiWindow::Presenter)) _deps.ui->setPresenterWaitingIndicator(false);
    });
    setStreamState(VideoSubsystemStateStopped, VideoSubsystemScreenIn, std::nullopt);
    std::lock_guard lock(_statusChangeLock);
    _currentPresenter.clear();
    _flags.FLAG_presenterSessionId.clear();
    tessura::updatePresenterFlags(_flags);
}

// Acts on a playing stream alone, so a pause notice that arrives during a start or after a stop
// has no effect.
void Application::pauseScreenIn()
{
    if (streamState(VideoSubsystemScreenIn) == VideoSubsystemStatePlaying)
        setStreamState(VideoSubsystemStatePaused, VideoSubsystemScreenIn, std::nullopt);
}

// The three states are those from which a play request makes sense. A stream that already plays is
// left alone, so repeated statuses do not ask the engine again.
void Application::resumeScreenIn()
{
    const std::uint32_t state = streamState(VideoSubsystemScreenIn);
    if (state == VideoSubsystemStateStopped || state == VideoSubsystemStateReady || state == VideoSubsystemStatePaused)
        setStreamState(VideoSubsystemStatePlaying, VideoSubsystemScreenIn, std::nullopt);
}

// The shared path of the stops that take a completion: request now, wait on a global queue, then
// call back. The completion also runs after a timeout and is not told which it was, so code that
// must know reads the stream's state again.
void Application::blockingStop(std::uint32_t subsystem, std::function<void()> request, std::function<void()> completion)
{
    // The stop is asked for here, in the order of the caller's decisions; only the wait moves to
    // a global queue. Asked for from the queue, it could reach the engine after a start decided
    // later (the queue's threads run in no order, and a busy machine delays them), and end the
    // newer stream.
    request();
    dispatch::globalQueue().async([this, subsystem, completion = std::move(completion)] {
        dispatch::Condition& condition = stopCondition(subsystem);
        condition.lock();
        // The state is tested again after each wake, because the callback broadcasts for every
        // state of the stream and not just for Stopped. Each round starts a new timeout, so the
        // total wait can exceed one. A stream that is already stopped skips the loop.
        while (streamState(subsystem) != VideoSubsystemStateStopped)
            if (!condition.waitFor(timeouts().streamStop)) break;
        condition.unlock();
        if (completion) completion();
    });
}

void Application::stopVideoIn(std::function<void()> completion)
{
    // The call without an argument picks the plain stop. Passing a completion inside the lambda
    // would lead back into this method.
    blockingStop(VideoSubsystemVideoIn, [this] { stopVideoIn(); }, std::move(completion));
}

void Application::stopScreenOut(std::function<void()> completion)
{
    blockingStop(VideoSubsystemScreenOut,
                 [this] { setStreamState(VideoSubsystemStateStopped, VideoSubsystemScreenOut, std::nullopt); },
                 std::move(completion));
}

void Application::stopCameraOut(std::function<void()> completion)
{
    blockingStop(VideoSubsystemCameraOut, [this] { stopCameraOut(); }, std::move(completion));
}

void Application::stopScreenIn(std::function<void()> completion)
{
    blockingStop(VideoSubsystemScreenIn, [this] { stopScreenIn(); }, std::move(completion));
}

void Application::stopAudioOut(std::function<void()> completion)
{
    blockingStop(VideoSubsystemAudioOut, [this] { stopAudioOut(); }, std::move(completion));
}

// Stops the five streams side by side, so the whole wait is bounded by one group timeout and not
// by the sum of five. It runs on a global queue and may be called from the main thread. The
// completion follows in either case, after the last stop or after the timeout.
void Application::stopAllStreams(std::function<void()> completion)
{
    dispatch::globalQueue().async([this, completion = std::move(completion)] {
        tlog("[Application stopAllStreams:]");
        // Shared with the five completions, because one that comes after the timeout still has to
        // leave a group that exists.
        auto group = std::make_shared<dispatch::Group>();
        // The parameter's type selects the overload that takes a completion, as most of these
        // names also have a plain form.
        auto stop = [&](void (Application::*stopper)(std::function<void()>), const char* line) {
            // Entered before the stop is requested. Entered later, a quick completion could leave
            // first and upset the group's count.
            group->enter();
            (this->*stopper)([group, line] {
                tlog("[Application stopAllStreams:] %s", line);
                group->leave();
            });
        };
        stop(&Application::stopScreenIn, "screenIn stopped");
        stop(&Application::stopScreenOut, "screenOut stopped");
        stop(&Application::stopCameraOut, "cameraOut stopped");
        stop(&Application::stopVideoIn, "videoIn stopped");
        stop(&Application::stopAudioOut, "audioOut stopped");
        if (!group->wait(timeouts().stopAllStreams)) tlog("[Application stopAllStreams:] Group wait timeout");
        tlog("[Application stopAllStreams:] All streams stopped");
        if (completion) completion();
    });
}

// ---- Engine callbacks ---------------------------------------------------------------------------

void Application::multicamControllerVideoSubsystem(std::uint32_t videoSubsystem, std::uint32_t state, const void*)
{
    tlog("[Application multicamControllerVideoSubsystem:stateChanged:]");
    tlog("[Application multicamControllerVideoSubsystem:stateChanged:] stream %s, state %u", streamName(videoSubsystem), state);
    // Unknown numbers end here. Further on, the lookups of retries and conditions would take them
    // for the audio stream and reset its count.
    if (videoSubsystem >= kVideoSubsystemCount) return;
    // A stream that runs again gets its full number of attempts back, so the limit applies to
    // failures in a row and not to the whole session.
    if (state == VideoSubsystemStatePaused || state == VideoSubsystemStatePlaying) retries(videoSubsystem) = 0;
    // Done before the work for each stream, so a waiting stop does not have to sit through the hub
    // and plug-in calls below.
    broadcastStopCondition(videoSubsystem);

    switch (videoSubsystem) {
    case VideoSubsystemCameraOut:
        if (state == VideoSubsystemStatePlaying) clearWarningForSubsystem(VideoSubsystemCameraOut);
        break;
    case VideoSubsystemVideoIn:
        if (state == VideoSubsystemStateStopped) {
            clearWarningForSubsystem(VideoSubsystemVideoIn);
            {
                std::lock_guard lock(_statusChangeLock);
                // Ends an active part but keeps the client in the multicam: 2 or 3 becomes 1,
                // while 0 and 1 stay.
                if (_multicamRole >= 2) _multicamRole = 1;
            }
            sendClientShutdownToPlugin();
            if (wampConnected()) callHub(hub::procedure::MulticamInUse, hub::booleanFlag(false), [](const wamp::CallResult&) {});
            // Only the windows that show the room video go with it; the settings window and
            // message boxes stay.
            dispatch::mainQueue().async([this] {
                if (_deps.ui) _deps.ui->closeVideoWindows();
            });
        } else if (state == VideoSubsystemStateReady) {
            // The start named the docked panel's preview, which always exists: an undocked
            // preview open beside it is the one to show the room video.
            dispatch::mainQueue().async([this] {
                if (_deps.ui && _deps.ui->windowExists(UiWindow::UndockedMulticam))
                    handPreviewToVideoIn(UiWindow::UndockedMulticam);
            });
            // Ready does not yet mean the room has started. If it has not, the stream stays ready,
            // and a later PlayVideoIn decision starts it. The flag is copied so that playVideoIn
            // runs outside the lock.
            bool started;
            {
                std::lock_guard lock(_statusChangeLock);
                started = _flags.FLAG_wirelessAVStarted;
            }
            if (started) playVideoIn();
        } else if (state == VideoSubsystemStatePlaying) {
            clearWarningForSubsystem(VideoSubsystemVideoIn);
            {
                std::lock_guard lock(_statusChangeLock);
                // Raises 0 to 1 and leaves a higher role alone, so a part already taken is not
                // lost when the video resumes.
                if (_multicamRole == 0) _multicamRole = 1;
            }
            sendClientReadyToPlugin();
            if (wampConnected()) callHub(hub::procedure::MulticamInUse, hub::booleanFlag(true), [](const wamp::CallResult&) {});
        }
        break;
    case VideoSubsystemScreenOut:
        if (state == VideoSubsystemStatePlaying) {
            clearWarningForSubsystem(VideoSubsystemScreenOut);
            updatePointerMonitors();
            updatePresenterInfo();
        }
        break;
    case VideoSubsystemScreenIn:
        if (state == VideoSubsystemStatePlaying) {
            clearWarningForSubsystem(VideoSubsystemScreenIn);
            dispatch::mainQueue().async([this] {
                if (_deps.ui && _deps.ui->windowExists(UiWindow::Presenter)) _deps.ui->setPresenterWaitingIndicator(false);
            });
        }
        // Paused keeps the content visible, as just Stopped and Ready hide it. The state is
        // captured by value, so the queued work uses the one reported here and not a later one.
        dispatch::mainQueue().async([this, state] {
            if (_deps.ui && _deps.ui->windowExists(UiWindow::Presenter))
                _deps.ui->setPresenterContentHidden(state == VideoSubsystemStateStopped || state == VideoSubsystemStateReady);
        });
        break;
    case VideoSubsystemAudioOut:
        if (state == VideoSubsystemStatePlaying) clearWarningForSubsystem(VideoSubsystemAudioOut);
        break;
    }
    updateAppStatus();
}

void Application::multicamControllerVideoSubsystemStateChangeFailed(std::uint32_t videoSubsystem)
{
    if (videoSubsystem >= kVideoSubsystemCount) return;
    // A refusal while the stream runs, or while an earlier start of it is still under way (a second
    // start, say), is no failure of the stream: that start reports its own outcome.
    if (streamState(videoSubsystem) != VideoSubsystemStateStopped ||
        streamTransition(videoSubsystem) != VideoSubsystemTransitionNone)
        return;
    // The test above found the stream stopped, so a blocking stop woken here sees that and ends
    // without using up its timeout.
    broadcastStopCondition(videoSubsystem);
    recoverPipeline(videoSubsystem);
}

// Unlike a refused change, this is taken as a failure whatever state the engine reports, and goes
// straight to recovery.
void Application::multicamControllerVideoSubsystemFailed(std::uint32_t videoSubsystem)
{
    if (videoSubsystem >= kVideoSubsystemCount) return;
    broadcastStopCondition(videoSubsystem);
    recoverPipeline(videoSubsystem);
}

// Tells whether recovery's own stop was the only one since its start. With 7 stops counted at the
// start, recovery's makes 8 and the restart goes ahead; a user's stop in between makes 9 and it
// does not. Call it after recovery has requested its stop, or the count is one short.
bool Application::onlyRecoveryStopped(std::uint32_t subsystem, std::uint64_t stopsBefore)
{
    if (_streamStops[subsystem] == stopsBefore + 1) return true;
    tlog("[Application recoverPipeline] %s was stopped meanwhile: not started again", streamName(subsystem));
    // Nothing is under recovery any more: the stop was asked for.
    clearWarningForSubsystem(subsystem);
    return false;
}

// ---- Recovery -----------------------------------------------------------------------------------

void Application::recoverPipeline(std::uint32_t subsystem)
{
    // Indexed by the stream's number, so the order has to match the subsystem constants. Both
    // callers have checked the range.
    static const char* const names[] = {"recoverCameraOutPipeline", "recoverVideoInPipeline", "recoverScreenOutPipeline",
                                        "recoverScreenInPipeline", "recoverAudioOutPipeline"};
    // A failure of a stream stream control does not want running (the user stopped it, or it was
    // never asked for) is no reason to start it.
    if (!_streamWanted[subsystem]) {
        tlog("[Application recoverPipeline] %s is not wanted: it stays stopped", streamName(subsystem));
        return;
    }
    tlog("[Application %s]", names[subsystem]);
    setWarningForSubsystem(subsystem);
    // The pause happens on the thread that reported the failure, as the engine expects of its
    // delegate; the recovery itself continues on the main queue.
    dispatch::sleepFor(timeouts().recoveryPause);
    dispatch::mainQueue().async([this, subsystem] {
        // With the hub connection gone a single stream cannot be brought back, so the client's
        // status is reset and this recovery ends.
        if (!wampConnected()) {
            resetInitialStatus();
            return;
        }
        // Read before the wish: a stop after this shows in the count.
        const std::uint64_t stops = _streamStops[subsystem];
        if (!_streamWanted[subsystem]) {
            tlog("[Application recoverPipeline] %s was stopped meanwhile: no recovery", streamName(subsystem));
            clearWarningForSubsystem(subsystem);
            return;
        }
        // n is the count before the increase. The first five failures in a row give 0 to 4 and are
        // retried; the sixth gives 5 and the stream is given up.
        const int n = retries(subsystem)++;
        if (n > 4) giveUpPipeline(subsystem);
        else retryPipeline(subsystem, stops);
    });
}

// Chooses how a stopped share comes back from what the hub lists. Listed among three presenters,
// it shares again without asking. Not listed, with two presenters and room for four, it asks for a
// place; with four of four it does nothing. The values are copied under the lock and used later on
// the main queue.
void Application::restartShare()
{
    std::size_t presenters;
    std::int64_t maxPresenters;
    bool listed;
    {
        const std::string own = ownSessionId();
        std::lock_guard lock(_statusChangeLock);
        presenters = _flags.presenterCount();
        maxPresenters = _flags.FLAG_maxPresenters;
        listed = tessura::iAmPresenter(_flags, own);
    }
    dispatch::mainQueue().async([this, presenters, maxPresenters, listed] {
        // Alone, or with nobody listed: asked for as a new share is.
        if (presenters == 0 || (listed && presenters == 1)) {
            // This is not cut short by the early return for a sole presenter, since that also
            // requires the share to be running and recovery has stopped it.
            setMeAsPresenter();
            return;
        }
        // Still one of several presenters: the hub keeps our place, so the screen is simply
        // shared again (asking to be added would be refused as we already present).
        if (listed) {
            presenterGranted(/*autoLock=*/false);
            return;
        }
        // Our place is gone: another one is asked for while the room has one.
        if (static_cast<std::int64_t>(presenters) >= maxPresenters) return;
        requestPresenterPlace();
    });
}

// Each branch fetches a fresh hub status, requests one stop and starts again if
// onlyRecoveryStopped agrees. Keep it at one stop before that check: a second would look like the
// user's and prevent the restart. Without a status there is no restart.
void Application::retryPipeline(std::uint32_t subsystem, std::uint64_t stops)
{
    switch (subsystem) {
    case VideoSubsystemCameraOut:
        getStatusOfTheHub([this, stops](bool ok) {
            if (!ok) return;
            stopCameraOut([this, stops] {
                bool roomCameraInUse;
                {
                    std::lock_guard lock(_statusChangeLock);
                    // Needs both flags: with HDMI and webcam plugged in at the hub, the room's own
                    // camera is in use and this client's is not started again.
                    roomCameraInUse = _flags.FLAG_HDMIPluggedIn && _flags.FLAG_webcamPluggedIn;
                }
                if (!roomCameraInUse && onlyRecoveryStopped(VideoSubsystemCameraOut, stops)) startCameraOut();
            });
        });
        break;
    case VideoSubsystemVideoIn:
        getStatusOfTheHub([this, stops](bool ok) {
            if (!ok) return;
            stopVideoIn([this, stops] {
                if (onlyRecoveryStopped(VideoSubsystemVideoIn, stops)) startVideoIn();
            });
        });
        break;
    case VideoSubsystemScreenOut:
        // Here the stop comes before the status request, so the list that restartShare goes by was
        // fetched after the share had ended.
        stopScreenOut([this, stops] {
            getStatusOfTheHub([this, stops](bool ok) {
                if (ok && onlyRecoveryStopped(VideoSubsystemScreenOut, stops)) restartShare();
            });
        });
        break;
    case VideoSubsystemScreenIn:
        getStatusOfTheHub([this, stops](bool ok) {
            if (!ok || !_deps.ui || !_deps.ui->windowExists(UiWindow::Presenter)) return;
            std::string presenter;
            bool available;
            {
                std::lock_guard lock(_statusChangeLock);
                // Copied before the stop, which clears the id in the flags. The completion carries
                // the copy so it can show the same presenter again.
                presenter = _flags.FLAG_presenterSessionId;
                available = _flags.FLAG_presenterStreamAvailable;
            }
            if (!presenter.empty() && available) {
                stopScreenIn([this, presenter, stops] {
                    if (!onlyRecoveryStopped(VideoSubsystemScreenIn, stops)) return;
                    dispatch::mainQueue().async([this, presenter] { showPresenterScreen(presenter); });
                });
            } else {
                // No presenter or no stream is left to show, so the window goes too. This stop
                // also marks the stream as not wanted, which ends its recovery.
                stopScreenInAndClosePresenterWindow();
            }
        });
        break;
    case VideoSubsystemAudioOut:
        stopAudioOut([this, stops] {
            getStatusOfTheHub([this, stops](bool ok) {
                bool hubAudio;
                {
                    std::lock_guard lock(_statusChangeLock);
                    // Read after the answer, so a hub that has switched its audio off meanwhile
                    // does not get the stream again.
                    hubAudio = _flags.FLAG_hubAudio;
                }
                if (ok && hubAudio && onlyRecoveryStopped(VideoSubsystemAudioOut, stops)) startAudioOut();
            });
        });
        break;
    }
}

// Every branch requests a stop even though the stream has failed, because that clears the wanted
// mark: a failure reported later is then ignored by recoverPipeline. The warning is not cleared
// here.
void Application::giveUpPipeline(std::uint32_t subsystem)
{
    tlog("[Application recoverPipeline] Giving up on %s", streamName(subsystem));
    switch (subsystem) {
    case VideoSubsystemCameraOut: stopCameraOut(); break;
    case VideoSubsystemVideoIn: stopVideoIn(); break;
    case VideoSubsystemScreenOut: stopScreenOut([] {}); break;
    case VideoSubsystemScreenIn: stopScreenInAndClosePresenterWindow(); break;
    case VideoSubsystemAudioOut: stopAudioOut(); break;
    }
}

// ---- Warnings -----------------------------------------------------------------------------------

void Application::setWarningForSubsystem(std::uint32_t subsystem)
{
    {
        std::lock_guard lock(_pipelineWarningLock);
        _pipelineWarning[subsystem] = true;
    }
    // Outside the block, so the warning lock is already free when the status is refreshed.
    updateAppStatus();
}

void Application::clearWarningForSubsystem(std::uint32_t subsystem)
{
    {
        std::lock_guard lock(_pipelineWarningLock);
        // Stores false and does not remove the entry, so the map can hold streams without a
        // warning.
        _pipelineWarning[subsystem] = false;
    }
    updateAppStatus();
}

bool Application::isWarningActive() const
{
    std::lock_guard lock(_pipelineWarningLock);
    // The values have to be looked at, as an entry may be false; a map that is not empty does not
    // yet mean a warning. An empty map gives false.
    for (const auto& [subsystem, on] : _pipelineWarning)
        if (on) return true;
    return false;
}

// Empties the map in one step and, unlike the two methods for a single stream, does not refresh
// the app status. A caller that wants the change to show calls updateAppStatus itself.
void Application::clearAllWarnings()
{
    std::lock_guard lock(_pipelineWarningLock);
    _pipelineWarning.clear();
}

}  // namespace tessura
