/*
 * Turns a session snapshot into the complete menu state, and the discovered hubs into the rows of
 * the hub list. renderMenuState starts from a default MenuState and lets the client, presenter and
 * multicam passes write into it in that order, so a later pass can override an earlier one; while
 * a leave is running, one separate pass takes the place of all three. hubRowsFor is a path of its
 * own: it filters by room name, builds a row for each hub that remains and then applies the
 * caller's order. Neither path keeps anything between calls.
 */
#include "core/MenuRendering.h"

#include "core/SessionRules.h"
#include "platform/resources/Resources.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tessura {

std::string roomLabel(const std::string& room, std::int32_t code)
{
    if (code == 0) return room;
    // Code 42 becomes "0042". The longest 32-bit value, "-2147483648", takes 11 characters and a
    // terminator, so 16 bytes are enough.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(code));
    return room + " (" + digits + ")";
}

bool areMulticamControlsVisible(const MenuSnapshot& s)
{
    return s.multicamRole != 0 && s.flags.FLAG_maxMulticamStreams > 0 && !s.multicamWindowExists &&
           !s.undockedMulticamWindowExists;
}

namespace {

void renderLeaving(MenuState& m)
{
    for (SubmenuRowState& row : m.submenu) row.enabled = false;
    m.presenterRow.enabled = false;
    m.presenterRow.hidden = true;
    // The same play status that a locked presentation gets in renderPresenterRole.
    m.presenterRow.playStatus = 4;
    m.presenterRow.openPresentationHidden = true;
    m.presenterRow.addRemoveMyCameraStatus = 0;
    m.presenterRow.setMeAsSpeakerHidden = true;
    m.presenterRow.lockStatus = 0;
    m.presenterRow.addPresentationHidden = true;
    m.submenu[SubmenuWirelessCamera].hidden = true;
    m.submenu[SubmenuMulticam].hidden = true;
    // The title is set to an empty text here, whereas the branch without a session in
    // renderClientRole leaves it absent.
    m.header = HeaderState{std::string(), 0, false, true, true, true};
}

void renderClientRole(const MenuSnapshot& s, MenuState& m)
{
    PresenterRowState& row = m.presenterRow;
    if (s.clientRole == 1) {
        m.submenu[SubmenuWirelessCamera].hidden = true;
        m.submenu[SubmenuMulticam].hidden = true;
        if (s.multicamRole != 0) m.submenu[SubmenuMulticam].hidden = !areMulticamControlsVisible(s);
        // This choice lasts only while multicamRole is 0. For any other role renderMulticamRole
        // runs later and decides the row again, from FLAG_webcamPluggedIn instead of
        // FLAG_wirelessAVEnabled.
        m.submenu[SubmenuWirelessCamera].hidden =
            !(s.flags.FLAG_wirelessAVEnabled && s.flags.FLAG_maxMulticamStreams == 0 && s.pluginsAreInstalled);
        m.header = HeaderState{s.room, s.code, true, true, true, false};
    } else {
        m.submenu[SubmenuWirelessCamera].hidden = true;
        m.submenu[SubmenuMulticam].hidden = true;
        m.submenu[SubmenuDisconnect].hidden = true;
        // Outside a session the hub list and the code entry own the title.
        m.header = HeaderState{std::nullopt, 0, s.isWaitingForPin, true, !s.isWaitingForPin, true};
        row.addRemoveMyCameraStatus = 0;
        row.setMeAsSpeakerHidden = true;
    }
}

void renderPresenterRole(const MenuSnapshot& s, MenuState& m)
{
    PresenterRowState& row = m.presenterRow;
    const std::size_t presenters = s.flags.presenterCount();
    switch (s.presenterRole) {
    case 2:
        row.hidden = false;
        row.playStatus = 0;
        row.lockStatus = 0;
        if (presenters == 0) {
            row.openPresentationHidden = true;
            row.addPresentationHidden = true;
        } else {
            row.openPresentationHidden = false;
            // With a maximum of 2, one presenter leaves the row visible and two hide it. The cast
            // keeps the comparison signed, since the hub's maximum is a signed number.
            row.addPresentationHidden = static_cast<std::int64_t>(presenters) >= s.flags.FLAG_maxPresenters;
        }
        row.openPresentationHidden = !s.flags.FLAG_presenterStreamAvailable || s.presenterWindowOpen;
        // The lock is applied last because it overrides the play status and the add row chosen
        // above.
        if (s.flags.FLAG_presenterLocked) {
            row.playStatus = 4;
            row.addPresentationHidden = true;
            if (s.presenterWindowOpen) row.hidden = true;
        }
        row.multipresentation = presenters > 1;
        break;
    case 1: {
        row.hidden = false;
        // An empty presenter id means that nobody presents, and an empty own id that there is no
        // session. Without the emptiness test the two would compare equal.
        const bool onlyMe = presenters == 1 && !s.ownSessionId.empty() && s.flags.FLAG_presenterSessionId == s.ownSessionId;
        // The lock is offered to a sole presenter only: 2 when locked, 1 when not. As soon as a
        // second presenter is listed the status falls to 0.
        row.lockStatus = onlyMe ? (s.flags.FLAG_presenterLocked ? 2 : 1) : 0;
        // The running transition is tested first, so a stream on its way to pause shows 2 even if
        // the hub already reports it as paused. Status 3 needs just one of the two sources, the
        // hub's flag or our own stream state.
        if (s.screenOutTransition == VideoSubsystemTransitionToPause) row.playStatus = 2;
        else if (s.flags.FLAG_presenterPaused || s.screenOutState == VideoSubsystemStatePaused) row.playStatus = 3;
        else row.playStatus = 1;
        row.openPresentationHidden = true;
        row.addPresentationHidden = true;
        row.multipresentation = presenters > 1;
        break;
    }
    default: row.hidden = true; break;
    }
}

void renderMulticamRole(const MenuSnapshot& s, MenuState& m)
{
    PresenterRowState& row = m.presenterRow;
    if (s.multicamRole == 0) {
        row.addRemoveMyCameraStatus = 0;
        row.setMeAsSpeakerHidden = true;
        // Returning here leaves the wireless camera and multicam rows as renderClientRole set
        // them.
        return;
    }
    m.submenu[SubmenuWirelessCamera].hidden = !(s.flags.FLAG_webcamPluggedIn && s.flags.FLAG_maxMulticamStreams == 0 &&
                                                s.pluginsAreInstalled && !s.wirelessCameraPreviewVisible);
    m.submenu[SubmenuMulticam].hidden = !areMulticamControlsVisible(s);
    if (s.isMulticamAvailable) {
        row.addRemoveMyCameraStatus = 1;
        // Only layout mode 1 can offer this row, and only while our camera stream is not stopped.
        row.setMeAsSpeakerHidden = s.flags.FLAG_layoutMode == 1 ? s.cameraOutState == VideoSubsystemStateStopped : true;
    } else {
        row.addRemoveMyCameraStatus = 0;
        row.setMeAsSpeakerHidden = true;
    }
    // The hub's webcam is counted in FLAG_streams but does not use up a camera place: 6 streams
    // including it are 5 cameras, below the limit, while 6 without it reach the limit.
    const std::int64_t cameras = s.flags.FLAG_streams - (s.flags.FLAG_webcamIncluded ? 1 : 0);
    // Playing is tested before the limit, so a camera already being sent keeps status 2 even when
    // all places are taken.
    if (s.cameraOutState == VideoSubsystemStatePlaying) row.addRemoveMyCameraStatus = 2;
    else if (cameras >= 6) row.addRemoveMyCameraStatus = 0;
    // Whoever is the active speaker already is not offered the row, whatever the layout decided
    // above.
    if (!s.ownSessionId.empty() && s.flags.FLAG_activeSpeakerSessionId == s.ownSessionId) row.setMeAsSpeakerHidden = true;
}

}  // namespace

MenuState renderMenuState(const MenuSnapshot& s, const Localize& localize)
{
    // Every tooltip is a format that takes the room label as its one object.
    const std::string label = roomLabel(s.room, s.code);
    auto tooltip = [&](const char* key) {
        // Without a localizer the key itself serves as the format.
        return resources::formatObjects(localize ? localize(key) : std::string(key), {label});
    };

    MenuState m;
    if (s.transition == 1) {
        // Leaving: nothing can be chosen until the leave has finished.
        m.statusItem = {"StatusIconNeutral", tooltip("TRAYICON_HINT_RUNNING")};
        renderLeaving(m);
    } else {
        if (s.clientRole == 1) m.statusItem = {"StatusIconBlueNine", tooltip("TRAYICON_HINT_CONNECTED")};
        else m.statusItem = {"StatusIconNeutral", tooltip("TRAYICON_HINT_RUNNING")};
        // The client pass has to come before the multicam pass, which replaces its submenu choices
        // when multicamRole is not 0.
        renderClientRole(s, m);
        renderPresenterRole(s, m);
        // Presenting outranks the connected icon set above, so this has to follow it; the warning
        // below outranks both.
        if (s.presenterRole == 1) m.statusItem = {"StatusIconOrangeNine", tooltip("TRAYICON_HINT_PRESENTING")};
        renderMulticamRole(s, m);
    }
    // A stream under recovery shows in every state.
    if (s.warning) m.statusItem = {"StatusIconWarning", tooltip("TRAYICON_HINT_ERROR")};
    m.highlightBorder = s.highlightToolbar && s.presenterRole == 1;
    return m;
}

bool isAddressFilter(const std::string& filter)
{
    // "*" counts only when it is the whole filter, but "#" counts anywhere: "lab*" is a name
    // filter, "10#" is not.
    return filter == "*" || filter.find('#') != std::string::npos;
}

HubRows hubRowsFor(const HubRowsInput& in)
{
    HubRows out;
    out.addressFilter = isAddressFilter(in.filter);
    // addressFilter is already set at this point, so the caller gets it even without a hub map.
    if (!in.hubs) return out;
    // Names are compared by Unicode case folding: "école" finds "École".
    QString filter = QString::fromStdString(in.filter).toCaseFolded();
    // A lone "*" leaves an empty filter, which lists every room; "Lab*" is searched as "lab".
    filter.remove(QLatin1Char('*'));

    MenuRows rows;
    int index = 0;
    for (const auto& [key, hub] : *in.hubs) {
        if (!hub) continue;
        const std::string room = hub->room().value_or("");
        if (!filter.isEmpty() && !QString::fromStdString(room).toCaseFolded().contains(filter)) continue;
        // A hub that reports no user count is treated as empty, so its row gets the start action.
        const bool hasUsers = hub->users().value_or(0) >= 1;
        auto row = std::make_shared<MenuItemProperty>();
        row->title = QString::fromStdString(room);
        row->userDefined_1 = key;
        row->userDefined_2 = hasUsers;
        row->userDefined_3 = hub->isHdmiAvailable();
        row->userDefined_4 = static_cast<int>(hub->icon().value_or(0));
        row->reserved = isReservedRoom(*hub, in.reservedEnabled, in.reservedCode);
        row->enabled = in.enabled;
        row->action = hasUsers ? in.joinAction : in.startAction;
        // The index advances only for rows really made, so the keys run 0, 1, 2 without gaps where
        // hubs were skipped.
        rows[index++] = row;
    }
    // Taken from the rows before sorting, so it does not depend on what sortRooms returns.
    out.madeAnyRow = !rows.empty();
    out.rows = in.sortRooms ? in.sortRooms(rows) : rows;
    return out;
}

}  // namespace tessura
