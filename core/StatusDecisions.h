#pragma once
// What a new hub status means for this client, as a pure decision: from a snapshot of the roles,
// the status copies and the streams' states to the role changes and stream commands to carry out,
// in order. The application takes the snapshot and runs the commands under its status lock.

#include "common/StreamTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessura {

struct StatusSnapshot {
    std::int32_t clientRole = 0;
    std::int32_t presenterRole = 0;
    std::int32_t multicamRole = 0;

    bool iAmPresenter = false;
    bool currentPresenterIsMe = false;       // the hub's current presenter is this session
    std::string presenterSessionId;          // the hub's current presenter, "" = none
    std::string currentPresenter;            // whose screen the presenter window shows, "" = none
    bool presenterStreamAvailable = false;
    bool hubAudio = false;
    bool hdmiPluggedIn = false;

    bool presenterWindowExists = false;
    bool presenterClosedByUser = false;
    bool presenterOpenedByUser = false;

    std::uint32_t screenOutState = 0, screenOutTransition = 0;
    std::uint32_t screenInState = 0, screenInTransition = 0;
    std::uint32_t videoInState = 0, videoInTransition = 0;

    bool multicamEnabled = false;
    bool multicamStarted = false;
    bool multicamStartedBefore = false;  // "multicamStarted" before this status
};

enum class StatusCommand {
    SetPresenterRole,         // value
    SetMulticamRole,          // value
    StartAudioOut,
    StopAudioOut,
    StopScreenOut,            // blocking stop, nothing on completion
    StopScreenInAndCloseWindow,
    SetCurrentPresenter,      // text: the presenter shown from now on
    OpenPresenterWindow,
    RestartScreenIn,          // stop screen in, then show the current presenter (text) in the window
    StartScreenIn,            // show presenter (text) in the window
    StartVideoIn,
    PlayVideoIn,
    StopVideoIn,
    SendClientReadyToPlugin,
};

struct StatusAction {
    StatusCommand command;
    std::int32_t value = 0;
    std::string text;
    bool operator==(const StatusAction&) const = default;
};

struct StatusDecision {
    std::vector<StatusAction> actions;
    bool usersChanged = false;  // ask for a second rendering of the menus
};

// Presenter part, then multicam part; usersChanged comes in as the hub's user-count change.
StatusDecision decideStatus(const StatusSnapshot& snapshot, bool usersChanged);

const char* statusCommandName(StatusCommand command);

}  // namespace tessura
