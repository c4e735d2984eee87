// The menus and windows through the application: what the interface is told, and what the
// window events and menu actions do to the session.
#include "common/Keys.h"
#include "tests/core/AppFixture.h"

using namespace tessura;
using namespace tessura::test;
using nlohmann::json;

namespace {

struct MenusTest : AppFixture {
    void SetUp() override
    {
        addHub("127.0.0.191", 1);
        start();
        app->initMenu();
        ASSERT_TRUE(settle());
    }
};

}  // namespace

TEST_F(MenusTest, FixedRowsAndHandlersGoToTheInterfaceOnce)
{
    ASSERT_EQ(ui.count("initMenu"), 1);
    ASSERT_EQ(ui.presenterRows.size(), 1u);
    EXPECT_EQ(ui.presenterRows.at(0)->height, 45.0);
    ASSERT_EQ(ui.submenuRows.size(), 5u);
    EXPECT_EQ(ui.submenuRows.at(SubmenuQuit)->title->toStdString(), "THREEDOTSMENU_QUIT");
    EXPECT_EQ(ui.sidebarRows.size(), 8u);
    EXPECT_EQ(ui.sidebarRows.at(4)->userDefined_1, 4);
    ASSERT_TRUE(ui.handlers.statusItemAction && ui.handlers.windowEvent && ui.handlers.hubCall);

    // The hub list: one row per hub, joined by its action.
    app->updateAppStatus();
    ASSERT_TRUE(waitUntil([&] { return ui.hubItems.size() == 1; }));
    EXPECT_EQ(ui.hubItems.at(0)->userDefined_1, "ZVR@127.0.0.191");

    // The status item toggles the popover; the panel's hub calls need a session.
    ui.handlers.statusItemAction();
    EXPECT_TRUE(ui.mainPopoverShown);
    ui.handlers.statusItemAction();
    EXPECT_FALSE(ui.mainPopoverShown);
    std::optional<bool> ok;
    ui.handlers.hubCall("zvrnet.message.get_status", json::array(), [&](bool good, const json&) { ok = good; });
    ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
    EXPECT_FALSE(*ok);
}

TEST_F(MenusTest, NoRoomsMessageAndTheHubListDuringASession)
{
    // Nothing discovered in time: the no-rooms message.
    hubs.clear();
    app->setDiscoveredHubs({});
    center.post("DISCOVERY_SERVICE");
    ASSERT_TRUE(waitUntil([&] { return ui.message == std::optional<std::string>("MAINMENU_DISCOVERY_NOROOMS"); }));
    // The first hub found hides it.
    addHub("127.0.0.191", 1);
    center.post("DISCOVERY_SERVICE");
    ASSERT_TRUE(waitUntil([&] { return ui.hubItems.size() == 1 && !ui.message; }));

    // A filter that matches nothing shows the message; a text that is no address shows nothing.
    ui.filter = "zzz";
    app->updateHubs();
    EXPECT_TRUE(ui.hubItems.empty());
    EXPECT_EQ(ui.message, std::optional<std::string>("MAINMENU_DISCOVERY_NOROOMS"));
    ui.filter.clear();

    // In a session the list is empty and discovery reports leave it so.
    joinWithoutCode("127.0.0.191");
    ASSERT_TRUE(waitUntil([&] { return ui.hubItems.empty() && ui.menuState && ui.menuState->header.title == "Room 127.0.0.191"; }));
    addHub("127.0.0.192", 1);
    center.post("DISCOVERY_SERVICE");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(ui.hubItems.empty());
}

// While the search field holds an address, the message line tells of the search (an invalid
// address, no hub answering at the address): the hub list's refresh, which the message's own
// timer asks for, neither hides nor replaces it. Only a hub that answered takes it away.
TEST_F(MenusTest, TheSearchsMessageOutlivesTheHubListRefresh)
{
    const std::optional<std::string> invalid("MAINMENU_DISCOVERY_INVALIDIP"), noAnswer("MAINMENU_DISCOVERY_NOHUBS"),
        noRooms("MAINMENU_DISCOVERY_NOROOMS"), none;
    struct Case {
        const char* name;
        std::string filter;
        bool hubListed;
        std::optional<std::string> shown, after;
    };
    const Case cases[] = {
        {"dotted text, a hub known", "#", true, invalid, invalid},
        {"dotted text, no hub", "#", false, invalid, invalid},
        {"address, no hub answered", "*", false, noAnswer, noAnswer},
        {"address, its hub answered", "*", true, noAnswer, none},
        {"name, no hub", "aula", false, none, noRooms},
        {"name, no room matches", "zzz", true, none, noRooms},
        {"name, a room matches", "room", true, noRooms, none},
    };
    const auto known = hubs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->setDiscoveredHubs(c.hubListed ? known : decltype(hubs){});
        ui.filter = c.filter;
        ui.message = c.shown;
        app->updateHubs();
        EXPECT_EQ(ui.message, c.after);
        // The start-up's no-hub timer ends the same way.
        ui.message = c.shown;
        app->noHubsFound();
        ASSERT_TRUE(settle());
        EXPECT_EQ(ui.message, c.filter == "#" || c.filter == "*" ? c.shown : noRooms);
    }
    ui.filter.clear();
}

TEST_F(MenusTest, SubmenuGuardAndTheCloseTimer)
{
    ui.handlers.statusItemAction();
    ui.handlers.headerAction({{"action", "dots"}});
    ASSERT_TRUE(waitUntil([&] { return ui.count("showSubmenu") == 1; }));
    ui.handlers.windowEvent(UiWindow::Submenu, WindowEvent::DidBecomeKey);

    // The click on the dots takes the focus from the submenu first: it is not opened again.
    ui.handlers.windowEvent(UiWindow::Submenu, WindowEvent::DidResignKey);
    ui.handlers.headerAction({{"action", "dots"}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(ui.count("showSubmenu"), 1);
    // Leaving the submenu for something else closed the main popover too, and a status-item click
    // straight after does not reopen it.
    EXPECT_FALSE(ui.mainPopoverShown);
    ui.handlers.statusItemAction();
    EXPECT_FALSE(ui.mainPopoverShown);

    // Past the guard after a close (0.2 s, measured on the clock): the time is the point here.
    spin(250);
    ui.handlers.statusItemAction();
    EXPECT_TRUE(ui.mainPopoverShown);
    ui.handlers.headerAction({{"action", "dots"}});
    ASSERT_TRUE(waitUntil([&] { return ui.count("showSubmenu") == 2; }));

    // Focus moving from the main popover to its submenu keeps both.
    ui.handlers.windowEvent(UiWindow::MainPopover, WindowEvent::DidResignKey);
    ui.handlers.windowEvent(UiWindow::Submenu, WindowEvent::DidBecomeKey);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(ui.mainPopoverShown);
    // Without close-menu-on-click the main popover stays when it loses the focus, and stays above
    // other windows even when keep-on-top is off; the settings take effect on the open popover.
    defaults.setInteger("PREF_KEEP_TOOLBAR_ON_TOP", 0);
    app->updateFromSettings();
    EXPECT_FALSE(ui.mainPopoverOnTop);
    defaults.setInteger("PREF_CLOSE_MENU_ON_CLICK", 0);
    app->updateFromSettings();
    ui.handlers.windowEvent(UiWindow::MainPopover, WindowEvent::DidResignKey);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(ui.mainPopoverShown);
    EXPECT_TRUE(ui.mainPopoverOnTop);
}

// A submenu asked for while the main popover is not shown never shows, so it never gets nor loses
// the focus: the dots still open it once the popover is back.
TEST_F(MenusTest, ASubmenuThatNeverShowedDoesNotHoldTheDotsOff)
{
    ASSERT_FALSE(ui.mainPopoverShown);
    ui.handlers.headerAction({{"action", "dots"}});
    ASSERT_TRUE(waitUntil([&] { return ui.count("showSubmenu") == 1; }));
    EXPECT_FALSE(ui.submenuShown);

    ui.handlers.statusItemAction();
    ui.handlers.headerAction({{"action", "dots"}});
    ASSERT_TRUE(waitUntil([&] { return ui.count("showSubmenu") == 2; }, 2000)) << "the dots were held off";
    EXPECT_TRUE(ui.submenuShown);
}

TEST_F(MenusTest, SettingsHandOverKeepsTheCodeOffTheDisk)
{
    defaults.setInteger("TMP_HUB_CODE", 1111);  // left by an older version
    addHub("127.0.0.193", 1, /*auth=*/true);
    app->setDiscoveredHubs(hubs);
    wampHub.answer("zvrnet.message.client_connect", {true, {{"connected", 1}, {"code", 4321}}});
    wampHub.answer("zvrnet.message.get_status", {true, json::object()});
    ui.codesToType = {4321};
    app->joinSessionAction({{"key", "ZVR@127.0.0.193"}});
    ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 1; }));
    ASSERT_EQ(app->code(), 4321);
    ui.handlers.updateDriverAction();
    EXPECT_EQ(ui.settingsTab, 4);
    EXPECT_EQ(app->settingsHandOverCode(), 4321);
    Defaults reader(defaults.path());
    EXPECT_FALSE(reader.hasKey("TMP_HUB_CODE"));
    EXPECT_TRUE(reader.hasKey("TMP_HUB_USERS"));
    std::string file;
    ASSERT_TRUE(paths::readFile(defaults.path(), file));
    EXPECT_EQ(file.find("TMP_HUB_CODE"), std::string::npos);

    // Open already: nothing is stored again, the window stays as it is.
    defaults.removeObject("TMP_HUB_USERS");
    ui.handlers.updateAppAction();
    EXPECT_EQ(ui.count("openSettingsWindow:4"), 1);
    EXPECT_EQ(ui.count("openSettingsWindow:1"), 0);
    EXPECT_FALSE(defaults.hasKey("TMP_HUB_USERS"));
    ui.close(UiWindow::Settings);
    EXPECT_EQ(app->settingsHandOverCode(), 0);
}

namespace {

struct WindowsTest : MenusTest {
    void SetUp() override
    {
        MenusTest::SetUp();
        joinWithoutCode("127.0.0.191");
    }
    void publishStatus(const json& status)
    {
        wampHub.last()->event("zvrnet.broadcast.status_changed", json::array({status}));
        ASSERT_TRUE(settle());
    }
    int screenInStarts()
    {
        int n = 0;
        for (const auto& r : engine.requestsFor(VideoSubsystemScreenIn)) n += r.state == VideoSubsystemStatePlaying;
        return n;
    }
    const json twoPresenters = {{"presenters",
                                 {{{"id", "8"}, {"name", "Ann"}, {"streamAvailable", true}},
                                  {{"id", "9"}, {"name", "Bob"}, {"streamAvailable", true}}}},
                                {"hubAudio", true}};
};

}  // namespace

TEST_F(WindowsTest, AUserCloseStaysClosedUntilOpenAndAProgrammaticCloseIsNoUserClose)
{
    defaults.setInteger("LAUNCH_MAXIMIZED_KEY", 0);
    publishStatus(twoPresenters);
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::Presenter) && screenInStarts() == 1; }));
    EXPECT_EQ(ui.presenterCaption, "Ann");
    EXPECT_EQ((*engine.requestsFor(VideoSubsystemScreenIn).back().settings)["SETTINGS_SCREEN_IN_VIEW"], 7);
    EXPECT_EQ(ui.count("openPresenterWindow"), 1) << "one window however many status passes";

    // The user closes it: screen in stops, and new statuses leave it closed.
    ui.close(UiWindow::Presenter);
    EXPECT_EQ(app->presenterClosedByUser(), 1);
    ASSERT_TRUE(waitUntil([&] { return !engine.requestsFor(VideoSubsystemScreenIn).empty() &&
                                       engine.requestsFor(VideoSubsystemScreenIn).back().state == 0; }));
    publishStatus(twoPresenters);
    EXPECT_FALSE(ui.windowExists(UiWindow::Presenter));

    // OPEN from the presenter row opens it again; with it open, OPEN brings it forward.
    app->presenterAction({{"action", "PRESENTATION_MENU_ACTION_OPEN_PRESENTATION"}});
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::Presenter); }));
    EXPECT_EQ(app->presenterOpenedByUser(), 1);
    app->presenterAction({{"action", "PRESENTATION_MENU_ACTION_OPEN_PRESENTATION"}});
    EXPECT_TRUE(ui.called("makeKeyAndOrderFront:Presenter"));

    // Our own close, asked twice: one close, and it does not count as the user's.
    StderrCapture log(home.configHome() + "/close.log");
    app->closePresenterWindow();
    app->closePresenterWindow();
    ASSERT_TRUE(waitUntil([&] { return !ui.windowExists(UiWindow::Presenter); }));
    ASSERT_TRUE(settle());
    const std::string text = log.text();
    EXPECT_NE(text.find("[Application closePresenterWindow] Already in progress... skipping"), std::string::npos);
    EXPECT_EQ(ui.count("performClose:Presenter"), 1);
    EXPECT_EQ(app->presenterClosedByUser(), 0);
}

// A status that leaves nobody presenting stops screen in and closes the presenter window; on a busy
// machine that stop may still be under way when the next status brings a presenter. The newer
// presenter's window and screen are not the ones the stop was for: both stay.
TEST_F(WindowsTest, AStopDecidedBeforeANewPresenterLeavesItsWindowAndScreen)
{
    defaults.setInteger("LAUNCH_MAXIMIZED_KEY", 0);
    struct BusyPool {
        BusyPool() { dispatch::setGlobalQueueLatencyForTesting(0.05); }
        ~BusyPool() { dispatch::setGlobalQueueLatencyForTesting(0); }
    } busy;
    wampHub.last()->event("zvrnet.broadcast.status_changed", json::array({{{"presenters", json::array()}}}));
    publishStatus(twoPresenters);
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::Presenter) && screenInStarts() == 1; }))
        << "window " << ui.windowExists(UiWindow::Presenter) << ", screen-in starts " << screenInStarts();
    // Once the stop and its close have run their course:
    ASSERT_TRUE(settle());
    EXPECT_TRUE(ui.windowExists(UiWindow::Presenter)) << "closes: " << ui.count("performClose:Presenter");
    const auto requests = engine.requestsFor(VideoSubsystemScreenIn);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().state, VideoSubsystemStatePlaying) << "the newer presenter's screen was stopped";
}

TEST_F(WindowsTest, RightClickOffersThePresentersWithTheShownOneChecked)
{
    app->rightClick(&ui.presenterContent);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(ui.called("showPresenterChooser")) << "no presenter, no chooser";

    publishStatus(twoPresenters);
    ASSERT_TRUE(waitUntil([&] { return screenInStarts() == 1; }));
    app->rightClick(&twoPresenters);  // someone else's click
    EXPECT_FALSE(ui.called("showPresenterChooser"));
    center.post("RIGHT_CLICK_EVENT", &ui.presenterContent);
    ASSERT_TRUE(waitUntil([&] { return ui.called("showPresenterChooser"); }));
    ASSERT_EQ(ui.chooserRows.size(), 2u);
    EXPECT_EQ(ui.chooserRows.at(0)->title->toStdString(), "Ann");
    EXPECT_EQ(ui.chooserRows.at(0)->userDefined_1, "8");
    EXPECT_TRUE(ui.chooserRows.at(0)->checked);
    EXPECT_FALSE(ui.chooserRows.at(1)->checked);
    EXPECT_TRUE(ui.chooserRows.at(1)->showState);

    // Choosing the other presenter shows that screen.
    ui.chooserRows.at(1)->action({json(), ui.chooserRows.at(1)});
    ASSERT_TRUE(waitUntil([&] { return screenInStarts() == 2; }));
    EXPECT_EQ((*engine.requestsFor(VideoSubsystemScreenIn).back().settings)["SETTINGS_SCREEN_IN_SESSION_ID"], "9");
}

TEST_F(WindowsTest, PictureSizesReshapeThePresenterWindow)
{
    // Before a window exists the size is only kept.
    center.post("RESIZE_EVENT", nullptr, {{"subsystem", "screenIn"}, {"width", 1920}, {"height", 1080}});
    ASSERT_TRUE(waitUntil([&] { return app->screenInSize()[0] == 1920; }));
    publishStatus(twoPresenters);
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::Presenter); }));
    ui.frames[UiWindow::Presenter] = {0, 0, 382, 700};
    center.post("RESIZE_EVENT", nullptr, {{"subsystem", "screenIn"}, {"width", 1920}, {"height", 1080}});
    ASSERT_TRUE(waitUntil([&] { return ui.presenterPictureSize == (std::array<double, 2>{679, 382}); }));
    EXPECT_EQ(ui.presenterContentSize, (std::array<double, 2>{679, 404}));

    // A zero size changes nothing (and divides nothing): once the next event, posted after it, has
    // been handled, the zero one has been too.
    ui.presenterPictureSize = {0, 0};
    center.post("RESIZE_EVENT", nullptr, {{"subsystem", "screenIn"}, {"width", 0}, {"height", 0}});
    center.post("RESIZE_EVENT", nullptr, {{"subsystem", "videoIn"}, {"width", 1280}, {"height", 720}});
    ASSERT_TRUE(waitUntil([&] { return ui.called("multicamPictureSize:1280x720"); }));
    EXPECT_EQ(ui.presenterPictureSize, (std::array<double, 2>{0, 0}));

    // Full screen: Esc leaves it, and leaving it sizes the window by the last picture (portrait),
    // once the client has taken that picture's size.
    center.post("RESIZE_EVENT", nullptr, {{"subsystem", "screenIn"}, {"width", 1080}, {"height", 1920}});
    ASSERT_TRUE(waitUntil([&] { return app->screenInSize()[0] == 1080; }));
    ui.fullScreen.insert(UiWindow::Presenter);
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::WillEnterFullScreen);
    center.post("ESC_PRESSED_EVENT");
    ASSERT_TRUE(waitUntil([&] { return !ui.isFullScreen(UiWindow::Presenter); }));
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::WillExitFullScreen);
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::DidExitFullScreen);
    ASSERT_TRUE(waitUntil([&] { return ui.presenterContentSize == (std::array<double, 2>{360, 662}); }));
    EXPECT_TRUE(ui.called("presenterTitleBarHidden=1"));
    EXPECT_TRUE(ui.called("presenterTitleBarHidden=0"));
}

TEST_F(WindowsTest, DockingAndTheWirelessCameraPreview)
{
    ui.multicamView = 5;
    ui.previewPoint = {12, 40};
    center.post("UNDOCK_EVENT");
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::UndockedMulticam); }));
    EXPECT_FALSE(ui.undockedOrigin) << "centred without a docked panel";
    ui.frames[UiWindow::UndockedMulticam] = {10, 300, 640, 360};
    center.post("DOCK_EVENT");
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::Multicam); }));
    ASSERT_TRUE(ui.multicamOrigin);
    EXPECT_EQ(*ui.multicamOrigin, (std::array<double, 2>{60, 282})) << "kept 60 from the left";
    {
        std::lock_guard lock(engine.mutex);
        ASSERT_FALSE(engine.changes.empty());
        EXPECT_EQ(engine.changes.back().key, "SETTINGS_VIDEO_IN_VIEW");
        EXPECT_EQ(engine.changes.back().value, 5);
    }

    // The wireless camera asks for the room video like the camera host; its close gives it back.
    publishStatus({{"multicamEnabled", true}, {"multicamStarted", true}, {"hubAudio", true}});
    ASSERT_EQ(app->roles().multicam, 1);
    app->wirelessCameraMenuItemAction();
    EXPECT_EQ(app->roles().multicam, 2);
    ui.close(UiWindow::WirelessCamera);
    EXPECT_EQ(app->roles().multicam, 1);
    ASSERT_TRUE(waitUntil([&] { return ui.called("orderOutAndForget:WirelessCamera"); }));
}

// Docked from low on the screen, the panel's bottom stays 20 above the screen's: the height that
// counts is the panel's own, though it is not open yet.
TEST_F(WindowsTest, DockingLowOnTheScreenKeepsThePanelOnIt)
{
    ui.multicamView = 5;
    ui.previewPoint = {12, 40};
    ui.panelHeight = 558;
    center.post("UNDOCK_EVENT");
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::UndockedMulticam); }));
    ui.frames[UiWindow::UndockedMulticam] = {500, 900, 640, 360};
    center.post("DOCK_EVENT");
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::Multicam); }));
    ASSERT_TRUE(ui.multicamOrigin);
    EXPECT_EQ(*ui.multicamOrigin, (std::array<double, 2>{488, 1050 - 20 - 558}));
}

TEST_F(WindowsTest, StoppedVideoInClosesOnlyTheVideoWindows)
{
    ui.multicamView = 5;
    app->multicamPreview();
    app->settingsMenuItemAction(-1);
    ASSERT_TRUE(ui.windowExists(UiWindow::Multicam) && ui.windowExists(UiWindow::Settings));
    engine.report(VideoSubsystemVideoIn, VideoSubsystemStateStopped);
    ASSERT_TRUE(waitUntil([&] { return !ui.windowExists(UiWindow::Multicam); }));
    EXPECT_TRUE(ui.windowExists(UiWindow::Settings));
    EXPECT_FALSE(ui.called("closeSessionWindows"));
}

TEST_F(WindowsTest, DisconnectAndQuitDuringALeaveSendOneDisconnect)
{
    // The leave waits two seconds for the hub's answer, which never comes.
    timeouts().clientDisconnect = 2.0;
    wampHub.answer("zvrnet.message.client_disconnect", {true, nullptr, /*noReply=*/true});
    std::atomic<int> terminated{0};
    ui.handlers.statusItemAction();
    app->disconnectMenuItemAction();
    // The menus are disabled from the first moment of the leave.
    ASSERT_TRUE(waitUntil([&] { return ui.menuState && !ui.menuState->submenu[SubmenuQuit].enabled; }));
    EXPECT_FALSE(ui.menuState->submenu[SubmenuDisconnect].enabled);
    EXPECT_FALSE(ui.mainPopoverShown);
    app->disconnectMenuItemAction();
    app->quitMenuItemAction([&] { ++terminated; });
    // What the quit put on the main queue has run, well inside the leave's wait.
    ASSERT_TRUE(drainEventLoop());
    EXPECT_EQ(terminated.load(), 0) << "Quit waits for the running leave";
    ASSERT_TRUE(waitUntil([&] { return terminated.load() == 1; }, 10000));
    EXPECT_EQ(wampHub.callsOf("zvrnet.message.client_disconnect").size(), 1u);
    EXPECT_EQ(app->roles().transition, 0);
    EXPECT_TRUE(ui.menuState->submenu[SubmenuQuit].enabled);
}

// While a leave waits for the hub, the rooms are listed again but cannot be chosen; a choice
// that comes anyway opens nothing, and once the leave is over the room is joined as usual.
TEST_F(WindowsTest, ARoomChosenWhileALeaveFinishesOpensNoSession)
{
    timeouts().clientDisconnect = 1.0;
    wampHub.answer("zvrnet.message.client_disconnect", {true, nullptr, /*noReply=*/true});
    const int logStartsBefore = logStarts;
    std::atomic<bool> left{false};
    app->leaveSession([&] { left = true; });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(ui.mutex);
        return wampHub.callsOf("zvrnet.message.client_disconnect").size() == 1 && ui.hubItems.size() == 1;
    }));
    {
        std::lock_guard lock(ui.mutex);
        EXPECT_FALSE(ui.hubItems.at(0)->enabled) << "a room can be chosen during the leave";
    }
    app->joinSessionAction({{"key", "ZVR@127.0.0.191"}});
    app->startSessionAction({{"key", "ZVR@127.0.0.191"}});
    ASSERT_TRUE(waitUntil([&] { return left.load(); }, 4000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(wampHub.clientCount(), 1u) << "a session was opened during the leave";
    EXPECT_EQ(logStarts.load(), logStartsBefore);
    EXPECT_EQ(app->clientRole(), 0);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(ui.mutex);
        return ui.hubItems.size() == 1 && ui.hubItems.at(0)->enabled;
    }));

    joinWithoutCode("127.0.0.191");
    EXPECT_EQ(wampHub.callsOf("zvrnet.message.client_disconnect").size(), 1u);
    EXPECT_TRUE(wampHub.last()->isConnected());
}

// A window closed while in full screen (the presenter left) never leaves full screen: Escape,
// held for the whole desktop since the window entered it, is given back, the title bar comes
// back, and the next window is not handled as one entering full screen.
TEST_F(WindowsTest, APresenterWindowClosedInFullScreenGivesEscapeBack)
{
    const auto escHeld = [&] { return hotKeys.byId().count(0) != 0; };
    publishStatus(twoPresenters);
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::Presenter); }));
    ASSERT_TRUE(ui.isFullScreen(UiWindow::Presenter));
    // What the window reports as it goes into full screen.
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::WillEnterFullScreen);
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::DidEnterFullScreen);
    ASSERT_TRUE(waitUntil([&] { return ui.called("presenterTitleBarHidden=1"); }));
    ASSERT_TRUE(escHeld());

    ui.clearCalls();
    publishStatus({{"presenters", json::array()}});
    ASSERT_TRUE(waitUntil([&] { return !ui.windowExists(UiWindow::Presenter); }));
    EXPECT_FALSE(escHeld()) << "Escape is still held after the window closed";
    EXPECT_TRUE(ui.called("presenterTitleBarHidden=0"));

    // The next presenter's window opens at its normal size: its pictures are not centred as
    // they are while entering full screen.
    defaults.setInteger("LAUNCH_MAXIMIZED_KEY", 0);
    publishStatus(twoPresenters);
    ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::Presenter); }));
    ui.frames[UiWindow::Presenter] = UiRect{0, 0, 640, 382};
    ui.presenterContentSize = {0, 0};
    center.post(notes::ResizeEvent, nullptr, {{"subsystem", "screenIn"}, {"width", 1280}, {"height", 720}});
    ASSERT_TRUE(waitUntil([&] { return ui.presenterContentSize[0] > 0; }));
    EXPECT_FALSE(ui.presenterContentCentred);
}

// The reason a hub gives for ending the session shows in a notice after the reset has closed the
// session's windows (the settings window here): the reset must not close the notice with them,
// even when a stream (the presenter's screen) had to stop first. The status item stays disabled
// until the notice is answered.
TEST_F(WindowsTest, TheNoticeOfAHubCloseOutlivesTheReset)
{
    struct Case {
        const char* reason;
        const char* message;
    };
    for (const Case& c : {Case{"maintenance", "MESSAGEBOX_SESSIONENDED_MESSAGE"},
                          Case{"presenterended", "MESSAGEBOX_FORCEDDISCONNECTIONBYPRESENTER_MESSAGE"}}) {
        SCOPED_TRACE(c.reason);
        if (app->clientRole() == 0) joinWithoutCode("127.0.0.191");
        ui.autoDismissDialogs = false;
        defaults.setInteger("LAUNCH_MAXIMIZED_KEY", 0);
        publishStatus(twoPresenters);
        ASSERT_TRUE(waitUntil([&] { return ui.windowExists(UiWindow::Presenter) && screenInStarts() >= 1; }));
        app->settingsMenuItemAction(-1);
        ASSERT_TRUE(ui.windowExists(UiWindow::Settings));
        ui.clearCalls();

        wampHub.last()->close(c.reason, json::object());
        ASSERT_TRUE(waitUntil([&] { return ui.called("closeSessionWindows") && !ui.windowExists(UiWindow::Presenter); }, 3000));
        EXPECT_TRUE(ui.windowExists(UiWindow::Dialog)) << "the notice went with the session's windows";
        ASSERT_FALSE(ui.dialogs.empty());
        EXPECT_EQ(ui.dialogs.back().message, c.message);
        const auto statusItemCalls = [&] {
            std::vector<std::string> enabled;
            for (const std::string& call : ui.calls())
                if (call.rfind("statusItemEnabled=", 0) == 0) enabled.push_back(call);
            return enabled;
        };
        ASSERT_FALSE(statusItemCalls().empty());
        EXPECT_EQ(statusItemCalls().back(), "statusItemEnabled=0") << "the status item works while the notice shows";
        ui.answerDialog(1);
        EXPECT_EQ(statusItemCalls().back(), "statusItemEnabled=1");
        EXPECT_FALSE(ui.windowExists(UiWindow::Dialog));
    }
}

// Cancelling a code entry leaves the session that checked the codes; a Quit while the hub takes
// its time over that leave waits for it instead of leaving the same session again.
TEST_F(MenusTest, QuittingWhileACancelledCodeEntryLeavesSendsOneDisconnect)
{
    timeouts().clientDisconnect = 1.0;
    addHub("127.0.0.197", 1, /*auth=*/true);
    app->setDiscoveredHubs(hubs);
    wampHub.answer("zvrnet.message.client_connect", {true, {{"connected", 0}}});
    wampHub.answer("zvrnet.message.client_disconnect", {true, nullptr, /*noReply=*/true});
    ui.codesToType = {1111};
    app->joinSessionAction({{"key", "ZVR@127.0.0.197"}});
    // The wrong code is refused; the entry asks again with the session still open.
    ASSERT_TRUE(waitUntil([&] { return ui.codeAnswers.size() == 1; }));
    ASSERT_TRUE(wampHub.last()->isConnected());

    ui.cancelCodeEntry();
    ASSERT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.client_disconnect").size() == 1; }));
    std::atomic<int> terminated{0};
    app->quitMenuItemAction([&] { ++terminated; });
    ASSERT_TRUE(waitUntil([&] { return terminated.load() == 1; }, 4000));
    EXPECT_EQ(wampHub.callsOf("zvrnet.message.client_disconnect").size(), 1u);
    EXPECT_FALSE(wampHub.last()->isConnected());
}

TEST_F(MenusTest, ALateAdmissionAfterTheCodeEntryWasCancelledIsLeft)
{
    addHub("127.0.0.194", 0, /*auth=*/true);
    hubs["ZVR@127.0.0.194"]->setUsers(1);
    app->setDiscoveredHubs(hubs);
    wampHub.answer("zvrnet.message.client_connect", {true, nullptr, /*noReply=*/true});
    wampHub.answer("zvrnet.message.client_disconnect", {true, nullptr, /*noReply=*/true});
    ui.codesToType = {4321};
    app->joinSessionAction({{"key", "ZVR@127.0.0.194"}});
    ASSERT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.client_connect").size() == 1; }));
    auto client = wampHub.last();

    // The user cancels while the hub decides; the cancel leaves the session it sees.
    ui.cancelCodeEntry();
    ASSERT_TRUE(waitUntil([&] { return wampHub.callsOf("zvrnet.message.client_disconnect").size() == 1; }));
    // The hub admits the code after all: no join, and no second leave.
    client->completePending("zvrnet.message.client_connect", true, {{"connected", 1}, {"code", 4321}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(app->clientRole(), 0);
    EXPECT_TRUE(wampHub.callsOf("zvrnet.message.get_status").empty());
    EXPECT_EQ(wampHub.callsOf("zvrnet.message.client_disconnect").size(), 1u);
    EXPECT_FALSE(client->isConnected());
}

TEST_F(MenusTest, ASessionOpeningAfterTheCancelIsNeverAdmitted)
{
    timeouts().sessionOpen = 2.0;
    addHub("127.0.0.195", 1, /*auth=*/true);
    app->setDiscoveredHubs(hubs);
    wampHub.autoWelcome = false;
    wampHub.answer("zvrnet.message.client_connect", {true, {{"connected", 1}, {"code", 4321}}});
    ui.codesToType = {4321};
    app->joinSessionAction({{"key", "ZVR@127.0.0.195"}});
    ASSERT_TRUE(waitUntil([&] { return wampHub.clientCount() == 1; }));
    ui.cancelCodeEntry();
    // The hub welcomes the session only now.
    wampHub.last()->welcome();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(wampHub.callsOf("zvrnet.message.client_connect").empty());
    EXPECT_EQ(app->clientRole(), 0);
    EXPECT_FALSE(engine.wamp) << "a session nobody wants is never lent";
}

TEST_F(WindowsTest, ASwitchGivenUpDoesNotConnectWhenTheOldSessionFailsItsUnsubscribe)
{
    addHub("127.0.0.196", 1);
    app->setDiscoveredHubs(hubs);
    auto old = wampHub.last();
    wampHub.holdUnsubscribes = true;
    std::atomic<int> opened{-1};
    dispatch::globalQueue().async([&] { opened = app->openSessionAndWait("ZVR@127.0.0.196") == Application::SessionOpening::Opened ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return opened.load() != -1; }, 3000));
    EXPECT_EQ(opened.load(), 0);
    // Giving up closed the old session, which failed its pending UNSUBSCRIBE.
    ASSERT_TRUE(waitUntil([&] { return !old->isConnected(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(wampHub.clientCount(), 1u) << "the abandoned hub is never connected";
    EXPECT_EQ(app->hubKey(), "");
}
