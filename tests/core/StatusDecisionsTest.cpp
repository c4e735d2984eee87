/*
 * Tests the decision step that turns a snapshot of the session into an ordered list of commands.
 * Each table row starts from a fresh snapshot, changes the fields that matter and compares the
 * commands, written out as one string, with the expected text. One table covers presenting,
 * viewing and audio out, the other the room camera and video in. Nothing is executed: decideStatus
 * only returns what should be done, so the rows need no hub or media engine.
 */
#include "core/StatusDecisions.h"

#include <gtest/gtest.h>

using namespace tessura;
using C = StatusCommand;

namespace {

// Writes the actions in their order, separated by spaces, for example "SetPresenterRole=2
// StopScreenOut" or "StartScreenIn(9)". Because whole strings are compared, a changed order fails
// a row just as a missing command does.
std::string describe(const StatusDecision& d)
{
    std::string out;
    for (const StatusAction& a : d.actions) {
        if (!out.empty()) out += " ";
        out += statusCommandName(a.command);
        // The value is printed for the two role commands only; a value carried by another command
        // would not show up in a comparison.
        if (a.command == C::SetPresenterRole || a.command == C::SetMulticamRole) out += "=" + std::to_string(a.value);
        if (!a.text.empty()) out += "(" + a.text + ")";
    }
    return out;
}

// The common starting point is a client in session as a viewer (presenter role 2). The other
// fields keep their defaults, so a row lists only what differs.
StatusSnapshot session()
{
    StatusSnapshot s;
    s.clientRole = 1;
    s.presenterRole = 2;
    return s;
}

}  // namespace

TEST(StatusDecisions, PresenterTable)
{
    struct Case {
        const char* what;
        std::function<void(StatusSnapshot&)> setup;
        std::string expected;
        // Expected true exactly in the rows that are decided with presenter role 2.
        bool usersChanged;
    };
    const std::vector<Case> cases = {
        {"idle client drops its roles and audio", [](StatusSnapshot& s) { s.clientRole = 0; s.presenterRole = 1; },
         "SetPresenterRole=0 SetMulticamRole=0 StopAudioOut", false},
        {"idle client while the hub plays audio keeps it",
         [](StatusSnapshot& s) { s.clientRole = 0; s.hubAudio = true; }, "SetPresenterRole=0 SetMulticamRole=0", false},
        {"presenting and listed, hub without audio: start audio",
         [](StatusSnapshot& s) { s.presenterRole = 1; s.iAmPresenter = true; }, "StartAudioOut", false},
        {"presenting and listed with hub audio: nothing",
         [](StatusSnapshot& s) { s.presenterRole = 1; s.iAmPresenter = true; s.hubAudio = true; }, "", false},
        {"presentation taken away while sharing", [](StatusSnapshot& s) {
             // Role 1 without iAmPresenter means the presentation was taken away, so the role
             // returns to 2. The viewer rules do not run in the same decision: no StopAudioOut
             // follows and usersChanged stays false.
             s.presenterRole = 1; s.screenOutState = VideoSubsystemStatePlaying; },
         "SetPresenterRole=2 StopScreenOut", false},
        {"presentation taken away while screen out already stops", [](StatusSnapshot& s) {
             // Playing is still the state while the stop is under way. The transition is what
             // prevents a second StopScreenOut.
             s.presenterRole = 1; s.screenOutState = VideoSubsystemStatePlaying;
             s.screenOutTransition = VideoSubsystemTransitionStopping; },
         "SetPresenterRole=2", false},
        {"viewer, nobody presents", [](StatusSnapshot&) {}, "StopScreenInAndCloseWindow StopAudioOut", true},
        {"viewer, I am the current presenter", [](StatusSnapshot& s) {
             // The stream is available, yet no window opens and no screen in starts, since the
             // picture would be our own.
             s.presenterSessionId = "5"; s.currentPresenterIsMe = true; s.presenterStreamAvailable = true; },
         "StopAudioOut", true},
        {"viewer, another presenter appears: window opens and shows it", [](StatusSnapshot& s) {
             // No current presenter is set, so "9" is new: it is recorded first, then the window
             // opens, then screen in starts in it.
             s.presenterSessionId = "9"; s.presenterStreamAvailable = true; },
         "SetCurrentPresenter(9) OpenPresenterWindow StartScreenIn(9) StopAudioOut", true},
        {"viewer, presenter's stream not yet available", [](StatusSnapshot& s) { s.presenterSessionId = "9"; },
         "StopAudioOut", true},
        {"viewer who closed the window by hand", [](StatusSnapshot& s) {
             // The new presenter is still recorded; only opening the window and starting screen in
             // are held back.
             s.presenterSessionId = "9"; s.presenterStreamAvailable = true; s.presenterClosedByUser = true; },
         "SetCurrentPresenter(9) StopAudioOut", true},
        {"HDMI in use: the window opens only when the user asked", [](StatusSnapshot& s) {
             s.presenterSessionId = "9"; s.presenterStreamAvailable = true; s.hdmiPluggedIn = true; },
         "SetCurrentPresenter(9) StopAudioOut", true},
        {"HDMI in use and opened by hand", [](StatusSnapshot& s) {
             s.presenterSessionId = "9"; s.presenterStreamAvailable = true; s.hdmiPluggedIn = true;
             s.presenterOpenedByUser = true; },
         "SetCurrentPresenter(9) OpenPresenterWindow StartScreenIn(9) StopAudioOut", true},
        {"window open, presenter changed while screen in plays", [](StatusSnapshot& s) {
             // The window shows "8" while "9" now presents. With screen in already playing, a
             // single restart replaces the separate set and start commands.
             s.presenterSessionId = "9"; s.currentPresenter = "8"; s.presenterStreamAvailable = true;
             s.presenterWindowExists = true; s.screenInState = VideoSubsystemStatePlaying; },
         "RestartScreenIn(9) StopAudioOut", true},
        {"window open, same presenter resuming from pause", [](StatusSnapshot& s) {
             // The presenter is unchanged, so a plain start is enough to leave the pause, with
             // neither a restart nor SetCurrentPresenter.
             s.presenterSessionId = "9"; s.currentPresenter = "9"; s.presenterStreamAvailable = true;
             s.presenterWindowExists = true; s.screenInState = VideoSubsystemStatePaused; },
         "StartScreenIn(9) StopAudioOut", true},
        {"window open, screen in still getting ready", [](StatusSnapshot& s) {
             // Screen in is already on its way to ready, so no second start is issued.
             s.presenterSessionId = "9"; s.currentPresenter = "9"; s.presenterStreamAvailable = true;
             s.presenterWindowExists = true; s.screenInTransition = VideoSubsystemTransitionToReady; },
         "StopAudioOut", true},
        {"in session without presenter role", [](StatusSnapshot& s) { s.presenterRole = 0; }, "StopAudioOut", false},
    };
    for (const Case& c : cases) {
        StatusSnapshot s = session();
        c.setup(s);
        StatusDecision d = decideStatus(s, false);
        EXPECT_EQ(describe(d), c.expected) << c.what;
        EXPECT_EQ(d.usersChanged, c.usersChanged) << c.what;
    }
}

TEST(StatusDecisions, MulticamTable)
{
    struct Case {
        const char* what;
        std::function<void(StatusSnapshot&)> setup;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"camera host asked, multicam disabled", [](StatusSnapshot& s) { s.multicamRole = 2; },
         "SetMulticamRole=0 StopVideoIn"},
        {"camera host asked, multicam enabled but not started",
         [](StatusSnapshot& s) { s.multicamRole = 2; s.multicamEnabled = true; }, "SetMulticamRole=1 StopVideoIn"},
        {"camera host asked, started, video in stopped", [](StatusSnapshot& s) {
             // This row and the next two follow video in from stopped to ready to playing. Each
             // decision asks for one step only, and the plugin is told the client is ready once
             // video in plays.
             s.multicamRole = 2; s.multicamEnabled = s.multicamStarted = true; }, "StartVideoIn"},
        {"camera host asked, started, video in ready", [](StatusSnapshot& s) {
             s.multicamRole = 2; s.multicamEnabled = s.multicamStarted = true; s.videoInState = VideoSubsystemStateReady; },
         "PlayVideoIn"},
        {"camera host asked, started, video in plays", [](StatusSnapshot& s) {
             s.multicamRole = 2; s.multicamEnabled = s.multicamStarted = true; s.videoInState = VideoSubsystemStatePlaying; },
         "SendClientReadyToPlugin"},
        {"camera host asked, video in in a transition", [](StatusSnapshot& s) {
             // While a transition runs, no step is asked for; the state it ends in decides the
             // next one.
             s.multicamRole = 2; s.multicamEnabled = s.multicamStarted = true;
             s.videoInTransition = VideoSubsystemTransitionToReady; }, ""},
        {"multicam available, disabled now", [](StatusSnapshot& s) { s.multicamRole = 1; },
         "SetMulticamRole=0 StopVideoIn"},
        {"multicam available, just started", [](StatusSnapshot& s) {
             s.multicamRole = 1; s.multicamEnabled = s.multicamStarted = true; }, "StartVideoIn"},
        {"multicam available, already started before", [](StatusSnapshot& s) {
             // Unlike the row above, the hub had already started multicam before and video in
             // plays, so nothing is asked for.
             s.multicamRole = 1; s.multicamEnabled = s.multicamStarted = s.multicamStartedBefore = true;
             s.videoInState = VideoSubsystemStatePlaying; }, ""},
        {"multicam available, stopped on the hub while video in plays", [](StatusSnapshot& s) {
             // Multicam is still enabled, so the role stays at 1 and only video in stops.
             s.multicamRole = 1; s.multicamEnabled = true; s.videoInState = VideoSubsystemStatePlaying; }, "StopVideoIn"},
        {"no role, session with multicam enabled", [](StatusSnapshot& s) { s.multicamEnabled = true; },
         "SetMulticamRole=1 StartVideoIn"},
        {"no role, video in left running", [](StatusSnapshot& s) { s.videoInState = VideoSubsystemStateReady; },
         "StopVideoIn"},
        {"no role, nothing to do", [](StatusSnapshot&) {}, ""},
    };
    for (const Case& c : cases) {
        StatusSnapshot s = session();
        // Role 0 keeps the viewer rules out, which would otherwise add StopScreenInAndCloseWindow
        // to every row.
        s.presenterRole = 0;
        s.hubAudio = true;  // keep the presenter part quiet
        c.setup(s);
        EXPECT_EQ(describe(decideStatus(s, false)), c.expected) << c.what;
    }
    // An idle client's multicam part sees the role it just lost.
    StatusSnapshot idle;
    // Losing the session sets the role to 0 first. The multicam part then works with 0, not 2, so
    // SetMulticamRole=0 appears once, and video in, still playing without a role, is stopped.
    idle.multicamRole = 2;
    idle.hubAudio = true;
    idle.videoInState = VideoSubsystemStatePlaying;
    EXPECT_EQ(describe(decideStatus(idle, false)), "SetPresenterRole=0 SetMulticamRole=0 StopVideoIn");
}
