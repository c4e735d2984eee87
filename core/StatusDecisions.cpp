/*
 * Turns one snapshot of roles, stream states and flags into an ordered list of commands, without
 * carrying any of them out. The presenter side is worked out first and the multicam side second,
 * both appending to the same list. A command queued early can change what later steps have to see,
 * so the multicam role, the window flag and the shown presenter are kept as working copies beside
 * the read-only snapshot. Stream states have no such copy: each test of them reads the value from
 * when the snapshot was taken.
 */
#include "core/StatusDecisions.h"

namespace tessura {

namespace {

// Lives for a single decision and holds the snapshot by reference, so the snapshot must outlive
// it.
class Decider {
public:
    explicit Decider(const StatusSnapshot& s)
        : s(s), presenterWindowExists(s.presenterWindowExists), currentPresenter(s.currentPresenter)
    {
    }

    void add(StatusCommand command, std::int32_t value = 0, std::string text = {})
    {
        decision.actions.push_back(StatusAction{command, value, std::move(text)});
    }

    // "Audio off": the hub plays no audio of ours, so our audio to it stops.
    void audioOff()
    {
        if (!s.hubAudio) add(StatusCommand::StopAudioOut);
    }

    // The viewer's presenter window follows the current presenter.
    void windowStep()
    {
        if (!presenterWindowExists || !s.presenterStreamAvailable) return;
        if (!currentPresenter.empty() && currentPresenter != s.presenterSessionId)
            add(StatusCommand::RestartScreenIn, 0, s.presenterSessionId);
        // A start needs a stream that is in no transition and is stopped, ready or paused; one
        // already playing gets no StartScreenIn.
        const bool idle = s.screenInTransition == VideoSubsystemTransitionNone;
        const bool startable = s.screenInState == VideoSubsystemStateStopped || s.screenInState == VideoSubsystemStateReady ||
                               s.screenInState == VideoSubsystemStatePaused;
        if (idle && startable) add(StatusCommand::StartScreenIn, 0, s.presenterSessionId);
    }

    void presenterPart()
    {
        if (s.clientRole == 0) {
            add(StatusCommand::SetPresenterRole, 0);
            add(StatusCommand::SetMulticamRole, 0);
            // The working copy must follow the queued command, because multicamPart() switches on
            // it. With multicam role 2, no hub audio and video in playing, the list becomes
            // SetPresenterRole 0, SetMulticamRole 0, StopAudioOut, StopVideoIn; with the old role
            // 2 the last step could have gone on feeding the stream.
            multicamRole = 0;
            audioOff();
            return;
        }
        // Any client role other than 0 and 1 skips the presenter side, but the multicam side still
        // runs.
        if (s.clientRole != 1) return;
        switch (s.presenterRole) {
        case 1:
            if (s.iAmPresenter) {
                if (!s.hubAudio) add(StatusCommand::StartAudioOut);
            } else {
                // The hub gave the presentation to somebody else.
                add(StatusCommand::SetPresenterRole, 2);
                // A screen stream that is already stopped or on its way there gets no second stop.
                if (s.screenOutTransition != VideoSubsystemTransitionStopping && s.screenOutState != VideoSubsystemStateStopped)
                    add(StatusCommand::StopScreenOut);
            }
            break;
        case 2:
            if (s.presenterSessionId.empty()) {
                add(StatusCommand::StopScreenInAndCloseWindow);
            } else if (!s.currentPresenterIsMe && !presenterWindowExists && s.presenterStreamAvailable) {
                add(StatusCommand::SetCurrentPresenter, 0, s.presenterSessionId);
                currentPresenter = s.presenterSessionId;
                // The user's last choice decides, with a different default: with HDMI plugged in
                // the window stays shut unless the user opened it, otherwise it opens unless the
                // user closed it.
                const bool open = s.hdmiPluggedIn ? s.presenterOpenedByUser : !s.presenterClosedByUser;
                if (open) {
                    add(StatusCommand::OpenPresenterWindow);
                    presenterWindowExists = true;
                }
            }
            // Runs after the copies were updated, so a window opened just above can get its
            // StartScreenIn in the same decision, and its presenter already matches, so no restart
            // is queued.
            windowStep();
            decision.usersChanged = true;
            audioOff();
            break;
        case 0:
            audioOff();
            break;
        default:
            break;
        }
    }

    void multicamPart()
    {
        const bool enabled = s.multicamEnabled, started = s.multicamStarted;
        const bool inTransition = s.videoInTransition != VideoSubsystemTransitionNone;
        const std::uint32_t state = s.videoInState;
        switch (multicamRole) {
        case 2:
            if (!enabled) {
                add(StatusCommand::SetMulticamRole, 0);
                add(StatusCommand::StopVideoIn);
            } else if (!started) {
                add(StatusCommand::SetMulticamRole, 1);
                add(StatusCommand::StopVideoIn);
            } else if (!inTransition) {
                // Starting hands the request on, so the state read here is still the old one.
                if (state == VideoSubsystemStateStopped) add(StatusCommand::StartVideoIn);
                if (state == VideoSubsystemStateReady) add(StatusCommand::PlayVideoIn);
                if (state == VideoSubsystemStatePlaying) add(StatusCommand::SendClientReadyToPlugin);
            }
            break;
        case 1:
            if (!enabled) {
                add(StatusCommand::SetMulticamRole, 0);
                add(StatusCommand::StopVideoIn);
            } else {
                // Comparing with the previous status makes this fire only when started turns true,
                // not again on each later status that still reports it.
                if (started && !s.multicamStartedBefore) add(StatusCommand::StartVideoIn);
                if (!inTransition && state != VideoSubsystemStateStopped && !started) add(StatusCommand::StopVideoIn);
            }
            break;
        case 0:
            if (s.clientRole == 1 && enabled) {
                add(StatusCommand::SetMulticamRole, 1);
                add(StatusCommand::StartVideoIn);
            }
            if (state != VideoSubsystemStateStopped) add(StatusCommand::StopVideoIn);
            break;
        default:
            break;
        }
    }

    const StatusSnapshot& s;
    bool presenterWindowExists;
    std::string currentPresenter;
    // Initialised through s, so s has to stay declared before it.
    std::int32_t multicamRole = s.multicamRole;
    StatusDecision decision;
};

}  // namespace

StatusDecision decideStatus(const StatusSnapshot& snapshot, bool usersChanged)
{
    Decider decider(snapshot);
    // Set before the parts run: they may raise the flag but do not clear it, so the caller's true
    // survives.
    decider.decision.usersChanged = usersChanged;
    // Must come before multicamPart(), which relies on the multicam role this step may have reset
    // to 0.
    decider.presenterPart();
    decider.multicamPart();
    return decider.decision;
}

const char* statusCommandName(StatusCommand command)
{
    // There is no default label, so a compiler that checks enum switches can report a command
    // added without a name; the fallback below serves values outside the enum.
    switch (command) {
    case StatusCommand::SetPresenterRole: return "SetPresenterRole";
    case StatusCommand::SetMulticamRole: return "SetMulticamRole";
    case StatusCommand::StartAudioOut: return "StartAudioOut";
    case StatusCommand::StopAudioOut: return "StopAudioOut";
    case StatusCommand::StopScreenOut: return "StopScreenOut";
    case StatusCommand::StopScreenInAndCloseWindow: return "StopScreenInAndCloseWindow";
    case StatusCommand::SetCurrentPresenter: return "SetCurrentPresenter";
    case StatusCommand::OpenPresenterWindow: return "OpenPresenterWindow";
    case StatusCommand::RestartScreenIn: return "RestartScreenIn";
    case StatusCommand::StartScreenIn: return "StartScreenIn";
    case StatusCommand::StartVideoIn: return "StartVideoIn";
    case StatusCommand::PlayVideoIn: return "PlayVideoIn";
    case StatusCommand::StopVideoIn: return "StopVideoIn";
    case StatusCommand::SendClientReadyToPlugin: return "SendClientReadyToPlugin";
    }
    return "?";
}

}  // namespace tessura
