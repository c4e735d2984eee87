// Client windows and popovers: flags by value, delegate calls, placement and closing.

#include "platform/dispatch/Timeouts.h"
#include "tests/ui/UiTestHelpers.h"
#include "ui/base/ViewController.h"
#include "ui/windows/Popover.h"
#include "ui/windows/PopoverPlacement.h"
#include "ui/windows/Window.h"
#include "ui/windows/WindowDelegate.h"
#include "ui/windows/WindowStyle.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessura::ui {
namespace {

// Checks client windows and popovers in three ways: window flags and positions are computed by
// plain functions and compared by value, real windows are shown and closed, and the calls they
// make to their delegate are compared as a list. This delegate appends a short name for each call
// it overrides, so a comparison of the whole list catches a missing, repeated or misplaced call,
// while saw() only asks whether a call came at all. Its allowClose is the answer to a close
// request. Tests clear the list between phases, and wait with waitUntil() where the window system
// or the event loop has to act first.
class RecordingDelegate : public WindowDelegate {
public:
    bool allowClose = true;
    std::vector<std::string> calls;
    bool windowShouldClose(Window*) override
    {
        calls.push_back("shouldClose");
        return allowClose;
    }
    void windowWillClose(Window*) override { calls.push_back("willClose"); }
    void windowDidBecomeKey(Window*) override { calls.push_back("becomeKey"); }
    void windowDidResignKey(Window*) override { calls.push_back("resignKey"); }
    void windowWillStartLiveResize(Window*) override { calls.push_back("startResize"); }
    void windowDidEndLiveResize(Window*) override { calls.push_back("endResize"); }
    void windowWillEnterFullScreen(Window*) override { calls.push_back("willEnter"); }
    void windowDidEnterFullScreen(Window*) override { calls.push_back("didEnter"); }
    void windowWillExitFullScreen(Window*) override { calls.push_back("willExit"); }
    void windowDidExitFullScreen(Window*) override { calls.push_back("didExit"); }
    bool saw(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};

TEST(Window, FlagsFollowTheStyleMaskLevelAndHiddenButtons)
{
    const Qt::WindowFlags client = windowFlagsFor(kClientStyleMask, 0, false, false, true, true);
    EXPECT_TRUE(client.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(client.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(client.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(client.testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(client.testFlag(Qt::WindowStaysOnTopHint));

    const Qt::WindowFlags dialog = windowFlagsFor(kClientStyleMask, WindowLevel::ModalPanel, false, true, true, true);
    EXPECT_FALSE(dialog.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(dialog.testFlag(Qt::WindowStaysOnTopHint));

    // Compared with the first call, the mask and the last argument differ, and with them the
    // maximize button appears.
    const Qt::WindowFlags resizable = windowFlagsFor(kResizableClientStyleMask, 0, false, false, true, false);
    EXPECT_TRUE(resizable.testFlag(Qt::WindowMaximizeButtonHint));

    const Qt::WindowFlags popover = windowFlagsFor(StyleMask::Borderless, WindowLevel::MainMenu, true, false, false, false);
    EXPECT_TRUE(popover.testFlag(Qt::FramelessWindowHint));
    // The window type is a value spread over several bits, and Qt::Tool shares bits with Popup and
    // Dialog. Masking and comparing the whole type tells them apart, which testing for a single
    // flag would not.
    EXPECT_EQ(popover & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(popover.testFlag(Qt::WindowStaysOnTopHint));
}

TEST(Window, ClientStyleAndTheFullScreenBit)
{
    ViewController content;
    Window window(&content);
    setWindowStyle(window);
    EXPECT_EQ(window.styleMask(), kClientStyleMask);
    EXPECT_TRUE(window.windowTitle().isEmpty());
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_TRUE(window.isStandardButtonHidden(WindowButton::Zoom));
    EXPECT_TRUE(window.isStandardButtonHidden(WindowButton::Miniaturize));
    EXPECT_FALSE(window.isStandardButtonHidden(WindowButton::Close));

    RecordingDelegate delegate;
    window.setDelegate(&delegate);
    window.setStyleMask(kResizableClientStyleMask);
    window.resize(320, 180);
    window.show();
    window.toggleFullScreen();
    ASSERT_TRUE(test::waitUntil([&] { return window.isFullScreen(); }));
    // The mask given to setStyleMask() had no say in this: the window itself sets the bit while it
    // is in full screen, so styleMask() is not just what was last assigned.
    EXPECT_EQ(window.styleMask() & StyleMask::FullScreen, StyleMask::FullScreen);
    window.toggleFullScreen();
    ASSERT_TRUE(test::waitUntil([&] { return !window.isFullScreen(); }));
    // One round trip gives each of the four calls once, the "will" call before its "did" call.
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"willEnter", "didEnter", "willExit", "didExit"}));
}

TEST(Window, TheCloseButtonAsksTheDelegate)
{
    ViewController content;
    Window window(&content);
    RecordingDelegate delegate;
    window.setDelegate(&delegate);
    window.show();

    delegate.allowClose = false;
    // The delegate refuses, so the window stays visible and only "shouldClose" is recorded. The
    // second request is granted and adds "shouldClose" and "willClose", which makes the three
    // entries compared below.
    window.performClose();
    EXPECT_TRUE(window.isVisible());
    delegate.allowClose = true;
    window.performClose();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"shouldClose", "shouldClose", "willClose"}));

    // A close by the program does not ask.
    delegate.calls.clear();
    window.show();
    delegate.allowClose = false;
    // The delegate would refuse again, but closeWindow() does not consult it: the window goes and
    // "willClose" is the only call.
    window.closeWindow();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"willClose"}));
}

// The desktop reports a user's resize as a run of sizes; the window brackets the run, then settles
// on its aspect ratio. Sizes the program sets itself are no live resize.
TEST(Window, AResizeByTheUserIsBracketedAndEndsOnTheAspectRatio)
{
    // timeouts() hands out shared settings, so the old value is kept here and put back at the end
    // of the test. The shorter quiet time lets the end of the resize be noticed soon after the
    // last size arrives.
    const double quiet = timeouts().liveResizeQuiet;
    timeouts().liveResizeQuiet = 0.05;
    ViewController content;
    Window window(&content);
    window.setStyleMask(kResizableClientStyleMask);
    window.setContentAspectRatio(QSize(320, 180));
    RecordingDelegate delegate;
    window.setDelegate(&delegate);
    window.setContentSize(QSize(640, 360));
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.size() == QSize(640, 360); }));
    // What showing it brought has been handled, and none of it started a live resize.
    ASSERT_TRUE(test::drainEventLoop());
    EXPECT_FALSE(delegate.saw("startResize"));
    // From here on the list holds only what the resizes below cause, so the exact comparison is
    // not disturbed by calls made while the window was being shown.
    delegate.calls.clear();

    // What the window manager does while the user drags a corner.
    window.windowHandle()->resize(500, 400);
    // This goes to the QWindow, not through setContentSize(), so the window sees a size it did not
    // set itself. It follows the first size at once and must extend the same run: two sizes, one
    // start and one end.
    window.windowHandle()->resize(480, 420);
    ASSERT_TRUE(test::waitUntil([&] { return delegate.saw("endResize"); }));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"startResize", "endResize"}));
    // The width of the last size is kept and the height follows the ratio: 480 x 180 / 320 = 270
    // instead of 420.
    EXPECT_TRUE(test::waitUntil([&] { return window.size() == QSize(480, 270); }));
    EXPECT_FALSE(window.isLiveResizing());
    timeouts().liveResizeQuiet = quiet;
}

TEST(Window, AControllerOutlivesTheWindowsThatShowIt)
{
    ViewController content;
    QWidget* view = content.view();
    {
        Window first(&content);
        first.show();
        EXPECT_EQ(view->window(), &first);
    }
    // The first window is destroyed by now. A Qt parent deletes its child widgets, so the view
    // must have left that window before it went; otherwise the pointer kept in view would dangle
    // and the second window could not show the same view.
    Window second(&content);
    EXPECT_EQ(content.view(), view);
    EXPECT_EQ(view->window(), &second);
}

TEST(Window, ANewLevelKeepsAShownWindowShownWhereItWas)
{
    ViewController content;
    content.view()->setFixedSize(100, 50);
    Window window(&content);
    window.move(300, 200);
    window.show();
    // Staying on top is a window flag, and Qt hides a widget when setWindowFlags() changes its
    // flags. That is why both the visibility and the position are checked after the change of
    // level.
    window.setLevel(WindowLevel::MainMenu);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window.pos(), QPoint(300, 200));
    window.setLevel(WindowLevel::Normal);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(PopoverPlacement, ThePlacementPointMeetsTheAnchor)
{
    const QSize size(100, 60);
    const QPoint anchor(500, 300);
    // The placement names the side of the anchor on which the popover lies. With a size of 100 x
    // 60, rising subtracts the height (300 - 60 = 240) and the left placements subtract the width
    // (500 - 100 = 400).
    EXPECT_EQ(popoverOrigin(PopoverPlacement::RightHanging, anchor, size), QPoint(500, 300));
    EXPECT_EQ(popoverOrigin(PopoverPlacement::RightRising, anchor, size), QPoint(500, 240));
    EXPECT_EQ(popoverOrigin(PopoverPlacement::AboveLeft, anchor, size), QPoint(400, 240));
    EXPECT_EQ(popoverOrigin(PopoverPlacement::BelowLeft, anchor, size), QPoint(400, 300));
    // The point sits 2 x border + half the arrow from its corner; the distance keeps the popover off.
    const PopoverGeometry framed{2.0, 10.0, 3.0};
    // With border 2, arrow 10 and distance 3, the point sits 2 x 2 + 10 / 2 = 9 from the corner.
    // Hanging to the right gives x = 500 + 3 and y = 300 - 9; below left gives x = 400 + 9 and y =
    // 300 + 3.
    EXPECT_EQ(popoverOrigin(PopoverPlacement::RightHanging, anchor, size, framed), QPoint(503, 291));
    EXPECT_EQ(popoverOrigin(PopoverPlacement::BelowLeft, anchor, size, framed), QPoint(409, 303));
}

TEST(PopoverPlacement, TheSubmenuOpensWhereThereIsRoom)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize submenu(160, 150);
    struct Case {
        QRect main;
        PopoverPlacement placement;
        QPoint origin;
    };
    const Case cases[] = {
        // Room to the right and below: it hangs from the main popover's top-right corner.
        {{1500, 24, 207, 300}, PopoverPlacement::RightHanging, {1707, 24}},
        // Too tall for the space below the top: it rises from 30 below that corner.
        {{1500, 1000, 207, 60}, PopoverPlacement::RightRising, {1707, 880}},
        // No room to the right: to the left, 30 below the top, overlapping the main popover.
        {{1713, 24, 207, 300}, PopoverPlacement::BelowLeft, {1760, 54}},
        // Neither: above the main popover's top, at its right end.
        {{1713, 1000, 207, 60}, PopoverPlacement::AboveLeft, {1760, 850}},
    };
    for (const Case& c : cases) {
        // The chosen anchor is relative to the main popover's top-left corner, so that corner is
        // added before popoverOrigin() is asked. In the second case the anchor point is (1500 +
        // 207, 1000 + 30) = (1707, 1030), and rising by 150 gives y = 880.
        const SubmenuPlacement chosen = chooseSubmenuPlacement(c.main, submenu, screen);
        EXPECT_EQ(chosen.placement, c.placement) << c.main.x() << "," << c.main.y();
        EXPECT_EQ(popoverOrigin(chosen.placement, c.main.topLeft() + chosen.anchor, submenu), c.origin);
        // Re-placing after a content change gives the same place for the same size.
        EXPECT_EQ(submenuOrigin(chosen.placement, c.main, submenu), c.origin);
    }
    // A submenu that grew keeps its anchored corner.
    EXPECT_EQ(submenuOrigin(PopoverPlacement::RightRising, QRect(1500, 1000, 207, 60), QSize(160, 200)), QPoint(1707, 830));
    // For Other the two bottom-left corners meet: 20 + 60 - 200 = -120. submenuOrigin() is given
    // no screen, so the negative value is returned as it is.
    EXPECT_EQ(submenuOrigin(PopoverPlacement::Other, QRect(10, 20, 207, 60), QSize(160, 200)), QPoint(10, -120));
}

TEST(PopoverPlacement, TheMainPopoverHangsUnderTheStatusItemAndStaysOnTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize popover(207, 300);
    auto place = [&](QRect item) { return statusPopoverPlacement(item, popover, screen); };
    EXPECT_EQ(place(QRect(1500, 0, 24, 24)).origin, QPoint(1500, 24));
    EXPECT_FALSE(place(QRect(1500, 0, 24, 24)).opensUpward);
    // Hanging from x = 1890 the popover would end at 2097; 1920 - 207 = 1713 is the last position
    // that fits.
    EXPECT_EQ(place(QRect(1890, 0, 24, 24)).origin, QPoint(1713, 24));  // moved in from the edge
    // The item ends at 1080, the bottom of the screen, so there is no room below it. The popover
    // goes above the item's top edge instead: 1052 - 300 = 752.
    const StatusPopoverPlacement bottomPanel = place(QRect(1500, 1052, 24, 28));
    EXPECT_TRUE(bottomPanel.opensUpward);
    EXPECT_EQ(bottomPanel.origin, QPoint(1500, 752));
}

class PopoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        content.view()->setFixedSize(207, 100);
        // With this placement and no border, the point a popover is shown at becomes its top-left
        // corner, which the positions in the tests below rely on.
        popover.setPlacement(PopoverPlacement::RightHanging);
    }
    // Members are built in this order and destroyed in reverse, so the content exists before the
    // popover takes its address and outlives it.
    ViewController content;
    Popover popover{&content};
};

TEST_F(PopoverTest, KeepsItsTopEdgeWhenItsContentGrowsOrShrinks)
{
    popover.showAtScreenPoint(QPoint(400, 50));
    ASSERT_TRUE(popover.isShown());
    EXPECT_EQ(popover.geometry(), QRect(400, 50, 207, 100));

    content.view()->setFixedSize(207, 250);
    // The popover follows its content's size through the event loop, so the test waits for the new
    // height before it compares the position.
    ASSERT_TRUE(test::waitUntil([&] { return popover.height() == 250; }));
    EXPECT_EQ(popover.geometry(), QRect(400, 50, 207, 250));

    content.view()->setFixedSize(207, 71);
    ASSERT_TRUE(test::waitUntil([&] { return popover.height() == 71; }));
    EXPECT_EQ(popover.geometry().topLeft(), QPoint(400, 50));

    // A popover opened upwards keeps its bottom edge instead.
    popover.setAnchoredEdge(Qt::BottomEdge);
    // The popover now runs from y = 50 to 50 + 71 = 121. With that bottom edge held, a height of
    // 121 puts the top at 0.
    content.view()->setFixedSize(207, 121);
    ASSERT_TRUE(test::waitUntil([&] { return popover.height() == 121; }));
    EXPECT_EQ(popover.geometry(), QRect(400, 0, 207, 121));
}

TEST_F(PopoverTest, TheBorderFramesTheContent)
{
    popover.setBorderWidth(2.0);
    popover.setBorderColor(QColor(216, 97, 86));
    // The popover has not been shown, so the test asks for the fit itself. The border is added on
    // both sides: 207 + 2 x 2 = 211 and 100 + 2 x 2 = 104.
    popover.fitToContent();
    EXPECT_EQ(popover.size(), QSize(211, 104));
    const QImage picture = popover.grab().toImage();
    EXPECT_EQ(picture.pixelColor(0, 50), QColor(216, 97, 86));
    EXPECT_EQ(picture.pixelColor(105, 50), QColor(Qt::white));
}

TEST_F(PopoverTest, ClosesOnResignKeyOnlyWhenAskedTo)
{
    RecordingDelegate delegate;
    popover.setDelegate(&delegate);
    popover.showAtScreenPoint(QPoint(100, 100));
    ASSERT_TRUE(test::waitUntil([&] { return popover.isKeyWindow(); }));
    EXPECT_TRUE(delegate.saw("becomeKey"));

    QWidget other;
    ASSERT_TRUE(test::showActive(&other));
    EXPECT_TRUE(delegate.saw("resignKey"));
    EXPECT_TRUE(popover.isShown());  // closesWhenResignsKey is off

    popover.setClosesWhenResignsKey(true);
    // The popover is still shown but the other window is active. It has to become key again first,
    // because only a key window can resign.
    popover.makeKeyAndOrderFront();
    ASSERT_TRUE(test::waitUntil([&] { return popover.isKeyWindow(); }));
    ASSERT_TRUE(test::showActive(&other));
    EXPECT_FALSE(popover.isShown());

    // It can be shown again.
    popover.showAtScreenPoint(QPoint(100, 100));
    EXPECT_TRUE(popover.isShown());
}

TEST_F(PopoverTest, ClosesWhenTheApplicationBecomesInactiveOnlyWhenAskedTo)
{
    popover.showAtScreenPoint(QPoint(100, 100));
    // The signal is emitted by hand, so the popover's reaction is tested without the real
    // application losing its active state. The first emission, with the option off, shows that the
    // option is what closes it.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(popover.isShown());
    popover.setClosesWhenApplicationBecomesInactive(true);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(popover.isShown());
}

TEST_F(PopoverTest, ShowsInItsParentWindowAtAPointAndCloses)
{
    ViewController mainContent;
    mainContent.view()->setFixedSize(207, 300);
    Popover main(&mainContent);
    main.setPlacement(PopoverPlacement::BelowLeft);
    main.showAtScreenPoint(QPoint(1207, 24));
    ASSERT_EQ(main.pos(), QPoint(1000, 24));
    ASSERT_TRUE(main.isShown());

    bool closed = false;
    QObject::connect(&popover, &Window::closed, [&] { closed = true; });
    // The point is in the parent window's coordinates: the main popover starts at (1207 - 207, 24)
    // = (1000, 24), so (207, 0) is its top-right corner, (1207, 24) on the screen.
    popover.showInWindow(&main, QPoint(207, 0));
    EXPECT_EQ(popover.geometry(), QRect(1207, 24, 207, 100));
    EXPECT_EQ(popover.windowHandle()->transientParent(), main.windowHandle());

    // Showing again while shown changes nothing.
    popover.showInWindow(&main, QPoint(0, 0));
    // Had the second call taken effect, the popover would now be at the main popover's own corner,
    // (1000, 24).
    EXPECT_EQ(popover.pos(), QPoint(1207, 24));

    popover.close();
    // The event loop does not turn between close() and these checks, so hiding, the closed signal
    // and the release of the transient parent must all be done when close() returns.
    EXPECT_FALSE(popover.isShown());
    EXPECT_TRUE(closed);
    EXPECT_EQ(popover.windowHandle()->transientParent(), nullptr);
}

}  // namespace
}  // namespace tessura::ui
