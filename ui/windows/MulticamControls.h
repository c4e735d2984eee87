#pragma once
// The decisions of the multicam layout panel, apart from its widgets: what the controls show for a
// hub status, which hub calls a control makes, and which controls it enables a moment later.
//
// The panel mirrors the hub: a click sends the choice to the hub, and the hub's next status puts
// every control right.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tessura::ui {

enum class MulticamLayout { None, Grid, ActiveSpeaker, ActiveSpeakerAndThumbnails };
enum class MulticamPosition { None, Top, Right, Left, Bottom };

// What the panel's controls show: the radio that is on in each group, the check boxes, and which
// controls can be used.
struct MulticamControls {
    MulticamLayout layout = MulticamLayout::None;
    bool layoutRadiosEnabled = true;
    MulticamPosition position = MulticamPosition::None;
    bool positionRadiosEnabled = true;
    bool fill = false;    // the video fills its tiles
    bool remove = false;  // the room camera is left out
    bool lock = false;    // the room camera is locked as the active speaker
    bool lockEnabled = true;

    bool operator==(const MulticamControls&) const = default;
};

// The controls for a hub status, starting from what they show now: a status that names no
// thumbnail position, for one, leaves the position radios as they are. Missing values read as
// false or as no match.
MulticamControls controlsForStatus(const nlohmann::json& status, MulticamControls current);

enum class MulticamControl {
    GridRadio,
    ActiveSpeakerRadio,
    ActiveSpeakerAndThumbnailsRadio,
    TopRadio,
    RightRadio,
    LeftRadio,
    BottomRadio,
    FillBox,
    RemoveBox,
    LockBox,
};

// One hub call: the procedure and its positional arguments.
struct MulticamHubCall {
    std::string procedure;
    nlohmann::json args;

    bool operator==(const MulticamHubCall&) const = default;
};

// The enabling step that follows a layout choice, 0.25 s later: the position radios and the lock
// box enabled or not.
struct MulticamEnabling {
    bool positions = false;
    bool lock = false;

    bool operator==(const MulticamEnabling&) const = default;
};

struct MulticamAction {
    std::vector<MulticamHubCall> calls;  // in the order they are sent
    std::optional<MulticamEnabling> enabling;
};

// What a control does when the user sets it (on: the state a check box was set to; radios are
// always turned on).
MulticamAction actionForControl(MulticamControl control, bool on);

// Applies an enabling step to the controls.
MulticamControls withEnabling(MulticamControls controls, const MulticamEnabling& enabling);

}  // namespace tessura::ui
