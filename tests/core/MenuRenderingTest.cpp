/*
 * Turns session snapshots into menu states with renderMenuState, and discovered hubs into list
 * rows with filterHubs followed by hubRowsFor. Expected results are written as short text or plain
 * values, so a failure shows the whole state at once. The snapshot cases start from a common
 * in-session baseline and change only what they are about. In the hub test the filtered map, the
 * input struct and the list of chosen actions are shared by the later steps, so their order
 * matters.
 */
#include "core/MenuRendering.h"
#include "core/SessionRules.h"

#include <gtest/gtest.h>

using namespace tessura;
using nlohmann::json;

namespace {

// Tooltip formats take the room label as their one object.
std::string localize(const std::string& key)
{
    // Returning the key itself makes the expected tooltip show both the chosen format and the
    // label put into it, as in "TRAYICON_HINT_CONNECTED[Sala]"; with no room the brackets stay
    // empty.
    return key + "[%@]";
}

// The baseline is a connected viewer who is not presenting. The own session id "5" is what the
// cases put in the presenter list or the active-speaker flag when they mean this client.
MenuSnapshot inSession()
{
    MenuSnapshot s;
    s.clientRole = 1;
    s.presenterRole = 2;
    s.room = "Sala";
    s.ownSessionId = "5";
    s.pluginsAreInstalled = true;
    return s;
}

// Only id and name are filled in. The cases set the current presenter's stream, pause and lock
// flags directly, because updateFlags does not run here.
json presenters(std::initializer_list<const char*> ids)
{
    json list = json::array();
    for (const char* id : ids) list.push_back({{"id", id}, {"name", std::string("P") + id}});
    return list;
}

// The presenter row and the submenu as one line: hidden/enabled, then the six slots and the
// multipresentation flag; submenu rows by position, "-" hidden, "x" disabled.
std::string describe(const MenuState& m)
{
    const PresenterRowState& r = m.presenterRow;
    std::string out = r.hidden ? "row:hidden" : "row:shown";
    // Disabled and multipresentation are written only when they hold, so an expected line without
    // those words also asserts that they are off.
    if (!r.enabled) out += ",disabled";
    out += " play=" + std::to_string(r.playStatus) + " open=" + (r.openPresentationHidden ? "no" : "yes") +
           " camera=" + std::to_string(r.addRemoveMyCameraStatus) + " speaker=" + (r.setMeAsSpeakerHidden ? "no" : "yes") +
           " lock=" + std::to_string(r.lockStatus) + " add=" + (r.addPresentationHidden ? "no" : "yes") +
           (r.multipresentation ? " multi" : "") + " submenu=";
    // Hidden is tested first, so a hidden row gives "-" whether or not it is enabled. "--xxx"
    // therefore means two hidden rows followed by three visible but disabled ones.
    for (const SubmenuRowState& row : m.submenu) out += row.hidden ? "-" : (row.enabled ? "o" : "x");
    return out;
}

}  // namespace

TEST(MenuRendering, StateTable)
{
    struct Case {
        const char* what;
        // Receives a fresh in-session snapshot and may change single fields or, as the idle cases
        // do, replace it with a default one.
        std::function<void(MenuSnapshot&)> setup;
        const char* image;
        const char* tooltip;
        std::string rows;
    };
    // A session code is added to the room label padded to four digits: 42 gives "Sala (0042)" and
    // 7 gives "Sala (0007)".
    const std::vector<Case> cases = {
        {"idle", [](MenuSnapshot& s) { s = MenuSnapshot{}; }, "StatusIconNeutral", "TRAYICON_HINT_RUNNING[]",
         "row:hidden play=4 open=no camera=0 speaker=no lock=0 add=no submenu=--o-o"},
        {"viewer, nobody presents", [](MenuSnapshot&) {}, "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=no camera=0 speaker=no lock=0 add=no submenu=--ooo"},
        {"viewer with a session code", [](MenuSnapshot& s) { s.code = 42; }, "StatusIconBlueNine",
         "TRAYICON_HINT_CONNECTED[Sala (0042)]", "row:shown play=0 open=no camera=0 speaker=no lock=0 add=no submenu=--ooo"},
        {"viewer, one presenter streaming, room for more", [](MenuSnapshot& s) {
             // One presenter is below the maximum of 2, so adding a presentation is offered; the
             // available stream with no window open yet also offers to open it.
             s.flags.FLAG_presenterSessionIds = presenters({"9"});
             s.flags.FLAG_maxPresenters = 2;
             s.flags.FLAG_presenterStreamAvailable = true; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=yes camera=0 speaker=no lock=0 add=yes submenu=--ooo"},
        {"viewer, presenters at the hub's maximum", [](MenuSnapshot& s) {
             // Two presenters reach the maximum of 2, which withdraws the add action, and more
             // than one entry sets the multipresentation flag.
             s.flags.FLAG_presenterSessionIds = presenters({"8", "9"});
             s.flags.FLAG_maxPresenters = 2;
             s.flags.FLAG_presenterStreamAvailable = true; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=yes camera=0 speaker=no lock=0 add=no multi submenu=--ooo"},
        {"viewer, the presenter window already open", [](MenuSnapshot& s) {
             s.flags.FLAG_presenterSessionIds = presenters({"9"});
             s.flags.FLAG_maxPresenters = 2;
             s.flags.FLAG_presenterStreamAvailable = true;
             // An open window takes away only the open action; adding a presentation depends on
             // the count and the lock, so it remains.
             s.presenterWindowOpen = true; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=no camera=0 speaker=no lock=0 add=yes submenu=--ooo"},
        {"viewer, presentation locked, window open: the row goes", [](MenuSnapshot& s) {
             s.flags.FLAG_presenterSessionIds = presenters({"9"});
             s.flags.FLAG_maxPresenters = 2;
             // The lock removes the add action and changes the play status from 0 to 4, and the
             // open window removes the open action. With no action left for the viewer, the row is
             // hidden.
             s.flags.FLAG_presenterLocked = true;
             s.flags.FLAG_presenterStreamAvailable = true;
             s.presenterWindowOpen = true; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:hidden play=4 open=no camera=0 speaker=no lock=0 add=no submenu=--ooo"},
        {"presenting alone: lock offered", [](MenuSnapshot& s) {
             s.presenterRole = 1;
             // The only listed presenter is this client, since the id equals ownSessionId, and
             // that is what gives lock status 1.
             s.flags.FLAG_presenterSessionIds = presenters({"5"});
             s.flags.FLAG_presenterSessionId = "5"; },
         "StatusIconOrangeNine", "TRAYICON_HINT_PRESENTING[Sala]",
         "row:shown play=1 open=no camera=0 speaker=no lock=1 add=no submenu=--ooo"},
        {"presenting locked and paused", [](MenuSnapshot& s) {
             s.presenterRole = 1;
             s.flags.FLAG_presenterSessionIds = presenters({"5"});
             s.flags.FLAG_presenterSessionId = "5";
             // Being locked turns the lock status from 1 to 2, and being paused turns the play
             // status from 1 to 3.
             s.flags.FLAG_presenterLocked = true;
             s.flags.FLAG_presenterPaused = true; },
         "StatusIconOrangeNine", "TRAYICON_HINT_PRESENTING[Sala]",
         "row:shown play=3 open=no camera=0 speaker=no lock=2 add=no submenu=--ooo"},
        {"presenting beside another: no lock, pause under way", [](MenuSnapshot& s) {
             s.presenterRole = 1;
             // A second presenter brings the lock status back to 0, although this client is still
             // presenting.
             s.flags.FLAG_presenterSessionIds = presenters({"5", "9"});
             s.flags.FLAG_presenterSessionId = "9";
             // The play status 2 comes from the transition of the own screen output, not from the
             // hub's pause flag, which this case leaves unset.
             s.screenOutTransition = VideoSubsystemTransitionToPause; },
         "StatusIconOrangeNine", "TRAYICON_HINT_PRESENTING[Sala]",
         "row:shown play=2 open=no camera=0 speaker=no lock=0 add=no multi submenu=--ooo"},
        {"warning while presenting", [](MenuSnapshot& s) { s.presenterRole = 1; s.warning = true; },
         "StatusIconWarning", "TRAYICON_HINT_ERROR[Sala]",
         "row:shown play=1 open=no camera=0 speaker=no lock=0 add=no submenu=--ooo"},
        {"warning while idle", [](MenuSnapshot& s) { s = MenuSnapshot{}; s.warning = true; },
         "StatusIconWarning", "TRAYICON_HINT_ERROR[]", "row:hidden play=4 open=no camera=0 speaker=no lock=0 add=no submenu=--o-o"},
        {"leaving: every row disabled, presenter row hidden", [](MenuSnapshot& s) {
             // The presenter role is still 1 here, yet the icon is neutral and the row hidden,
             // because the client role is already 0. The transition is what disables the rows,
             // while the tooltip keeps the room and its code.
             s.clientRole = 0; s.transition = 1; s.presenterRole = 1; s.code = 7; },
         "StatusIconNeutral", "TRAYICON_HINT_RUNNING[Sala (0007)]",
         "row:hidden,disabled play=4 open=no camera=0 speaker=no lock=0 add=no submenu=--xxx"},
        {"multicam: camera offered, speaker in active-speaker layout", [](MenuSnapshot& s) {
             s.multicamRole = 1;
             s.isMulticamAvailable = true;
             s.flags.FLAG_maxMulticamStreams = 4;
             s.flags.FLAG_layoutMode = 1;
             // A playing camera output makes the camera status 2; the later cases with room for a
             // camera and none playing get 1.
             s.cameraOutState = VideoSubsystemStatePlaying; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=no camera=2 speaker=yes lock=0 add=no submenu=-oooo"},
        {"multicam: six cameras leave no room", [](MenuSnapshot& s) {
             s.multicamRole = 1;
             s.isMulticamAvailable = true;
             s.flags.FLAG_maxMulticamStreams = 8;
             // The room's own webcam is counted in the streams but is no participant's camera, so
             // 7 streams mean 6 cameras. That refuses another one even though the hub's maximum is
             // 8.
             s.flags.FLAG_streams = 7;
             s.flags.FLAG_webcamIncluded = true; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=no camera=0 speaker=no lock=0 add=no submenu=-oooo"},
        {"multicam: five cameras and the room's leave room", [](MenuSnapshot& s) {
             s.multicamRole = 1;
             s.isMulticamAvailable = true;
             s.flags.FLAG_maxMulticamStreams = 8;
             // 6 streams less the room's webcam leave 5 cameras, one below the limit of six, so
             // the camera is offered.
             s.flags.FLAG_streams = 6;
             s.flags.FLAG_webcamIncluded = true; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=no camera=1 speaker=no lock=0 add=no submenu=-oooo"},
        {"multicam: I am the active speaker; the layout window is open", [](MenuSnapshot& s) {
             s.multicamRole = 1;
             s.isMulticamAvailable = true;
             s.flags.FLAG_maxMulticamStreams = 4;
             s.flags.FLAG_activeSpeakerSessionId = "5";
             // The second submenu row, visible in the other multicam cases, is hidden while its
             // window exists.
             s.multicamWindowExists = true; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=no camera=1 speaker=no lock=0 add=no submenu=--ooo"},
        {"wireless camera offered: room webcam, no multicam streams, drivers in", [](MenuSnapshot& s) {
             s.multicamRole = 1;
             // The installed drivers come from the baseline snapshot, so the webcam and the
             // multicam role are all this case has to add for the first submenu row to show.
             s.flags.FLAG_webcamPluggedIn = true; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=no camera=0 speaker=no lock=0 add=no submenu=o-ooo"},
        {"wireless camera not offered while its preview shows", [](MenuSnapshot& s) {
             s.multicamRole = 1;
             s.flags.FLAG_webcamPluggedIn = true;
             s.wirelessCameraPreviewVisible = true; },
         "StatusIconBlueNine", "TRAYICON_HINT_CONNECTED[Sala]",
         "row:shown play=0 open=no camera=0 speaker=no lock=0 add=no submenu=--ooo"},
    };
    for (const Case& c : cases) {
        // Built anew for each case so that no change leaks into the next one.
        MenuSnapshot s = inSession();
        c.setup(s);
        const MenuState m = renderMenuState(s, localize);
        EXPECT_EQ(m.statusItem.image, c.image) << c.what;
        EXPECT_EQ(m.statusItem.tooltip, c.tooltip) << c.what;
        EXPECT_EQ(describe(m), c.rows) << c.what;
    }
}

TEST(MenuRendering, HeaderFollowsTheSessionAndTheCodeEntry)
{
    MenuSnapshot s = inSession();
    s.code = 42;
    // The four flags at the end say what is hidden. Only the last is false here, and it belongs to
    // the close icon.
    EXPECT_EQ(renderMenuState(s, localize).header, (HeaderState{std::string("Sala"), 42, true, true, true, false}))
        << "in session: title and code together, only the close icon";

    // Without a session the title is nullopt, which differs from an empty string: the header makes
    // no statement about the title at all.
    s = MenuSnapshot{};
    EXPECT_EQ(renderMenuState(s, localize).header, (HeaderState{std::nullopt, 0, false, true, true, true}))
        << "idle: the title belongs to the hub list";
    s.isWaitingForPin = true;
    EXPECT_EQ(renderMenuState(s, localize).header, (HeaderState{std::nullopt, 0, true, true, false, true}))
        << "asking a code: the search field gives way to the cancel icon";

    s = inSession();
    s.transition = 1;
    // A transition with client role 0 is a session being left. The snapshot still holds the room
    // "Sala", but the header gets an empty title rather than none, and the search field is back.
    s.clientRole = 0;
    EXPECT_EQ(renderMenuState(s, localize).header, (HeaderState{std::string(), 0, false, true, true, true}));

    s = inSession();
    s.presenterRole = 1;
    s.highlightToolbar = true;
    EXPECT_TRUE(renderMenuState(s, localize).highlightBorder);
    // The toolbar setting is still on, so this shows that the border also needs the presenter
    // role.
    s.presenterRole = 2;
    EXPECT_FALSE(renderMenuState(s, localize).highlightBorder);
}

namespace {

// A room code of 0 stands for a room without a lock. The icon number is fixed so that the row test
// can find it again.
DiscoveredHubPtr hub(const std::string& room, int users, int roomCode)
{
    auto h = std::make_shared<DiscoveredHub>();
    h->setRoom(room);
    h->setUsers(users);
    h->setRoomCode(roomCode);
    h->setIcon(3);
    h->setHdmi(false);
    return h;
}

}  // namespace

TEST(MenuRendering, HubFilterAndRows)
{
    // Discovery's records: a locked empty room goes unless it is the reserved one.
    const std::map<std::string, DiscoveredHubPtr> discovered = {
        {"ZVR@127.0.0.1", hub("Aula Magna", 2, 0)},
        {"ZVR@127.0.0.2", hub("Board room", 0, 0)},
        {"ZVR@127.0.0.3", hub("Locked", 0, 1234)},
        {"ZVR@127.0.0.4", hub("Locked busy", 1, 99)},
    };
    // Of the two rooms with a code only "Locked" is dropped, because it has no users; "Locked
    // busy" has one and stays, which leaves three.
    auto shown = filterHubs(discovered, false, "");
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_FALSE(shown.count("ZVR@127.0.0.3"));
    // The reserved code is text padded with zeros to eight digits, while the hub holds the number
    // 1234; the two have to be recognised as the same code.
    shown = filterHubs(discovered, true, "00001234");
    ASSERT_TRUE(shown.count("ZVR@127.0.0.3")) << "the reserved room stays";

    std::vector<std::string> chosen;
    HubRowsInput input;
    // The input holds only a pointer, so the filtered map must outlive each use of it below.
    input.hubs = &shown;
    input.reservedEnabled = true;
    input.reservedCode = "00001234";
    // Both actions write to one list, so the order in which rows are run can be checked along with
    // the choice between joining and starting.
    input.joinAction = [&](const MenuActionArgument&) { chosen.push_back("join"); };
    input.startAction = [&](const MenuActionArgument&) { chosen.push_back("start"); };

    struct Case {
        const char* filter;
        std::vector<std::string> rooms;
        bool addressFilter;
    };
    // Name filters match any part of the room name regardless of case. For the two address filters
    // the room names play no part: the result is every hub or none, and madeAnyRow tells the two
    // apart.
    for (const Case& c : std::vector<Case>{
             {"", {"Aula Magna", "Board room", "Locked", "Locked busy"}, false},
             {"LOCK", {"Locked", "Locked busy"}, false},
             {"room", {"Board room"}, false},
             {"*", {"Aula Magna", "Board room", "Locked", "Locked busy"}, true},  // a valid address: every hub
             {"#", {}, true},                                                   // a dot but no address
             {"nothing", {}, false},
         }) {
        input.filter = c.filter;
        const HubRows made = hubRowsFor(input);
        std::vector<std::string> rooms;
        // The rows are an ordered map keyed by position, so this loop collects the names in
        // display order.
        for (const auto& [index, row] : made.rows) rooms.push_back(row->title->toStdString());
        EXPECT_EQ(rooms, c.rooms) << c.filter;
        EXPECT_EQ(made.madeAnyRow, !c.rooms.empty()) << c.filter;
        EXPECT_EQ(made.addressFilter, c.addressFilter) << c.filter;
    }

    // Letters beyond ASCII match in either case, as the user reads them; an accent still counts.
    const std::map<std::string, DiscoveredHubPtr> accented = {
        {"ZVR@127.0.0.5", hub("\u00c9cole \u00c9T\u00c9", 1, 0)},
        {"ZVR@127.0.0.6", hub("Ecole", 1, 0)},
    };
    HubRowsInput folded;
    folded.hubs = &accented;
    // Folding only ASCII letters would leave the accented capitals as they are, and the lower-case
    // filters would find nothing. Stripping accents would go too far and also match "Ecole",
    // giving two rows instead of one.
    for (const char* filter : {"\u00e9cole", "\u00c9COLE", "\u00e9t\u00e9"}) {
        folded.filter = filter;
        const HubRows made = hubRowsFor(folded);
        ASSERT_EQ(made.rows.size(), 1u) << filter;
        EXPECT_EQ(made.rows.at(0)->title->toStdString(), "\u00c9cole \u00c9T\u00c9") << filter;
    }

    // The loop above left its last filter in place, so it is cleared to get all four rows back.
    input.filter = "";
    const HubRows all = hubRowsFor(input);
    // Position 1 is "Board room", as rows follow the order of the hub keys. It has no users, hence
    // the false in userDefined_2, and its icon number arrives in userDefined_4.
    const MenuItemProperty& empty = *all.rows.at(1);
    EXPECT_EQ(empty.userDefined_1, "ZVR@127.0.0.2");
    EXPECT_EQ(empty.userDefined_2, false);
    EXPECT_EQ(empty.userDefined_4, 3);
    EXPECT_FALSE(empty.reserved);
    // Position 2 is "Locked", whose code matches the reserved one given in the input.
    EXPECT_TRUE(all.rows.at(2)->reserved);
    EXPECT_EQ(all.rows.at(0)->userDefined_2, true);
    // Rooms with users are joined and empty ones started: user counts of 2, 0, 0 and 1 give join,
    // start, start, join.
    for (const auto& [index, row] : all.rows) row->action({});
    EXPECT_EQ(chosen, (std::vector<std::string>{"join", "start", "start", "join"}));

    // The preferred-room order is applied to the rows made.
    input.sortRooms = [](const MenuRows& rows) {
        MenuRows reversed;
        int i = 0;
        // The rows are numbered again from 0, since the position is the map key; the last row,
        // "Locked busy", moves from 3 to 0.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) reversed[i++] = it->second;
        return reversed;
    };
    EXPECT_EQ(hubRowsFor(input).rows.at(0)->title->toStdString(), "Locked busy");
}
