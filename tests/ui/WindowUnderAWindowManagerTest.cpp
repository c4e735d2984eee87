// A client window on an X desktop of the test's own under a window manager (openbox), as most
// people's desktops have one: the manager puts the window into full screen, keeps its frame there
// and reports the state in the window's _NET_WM_STATE.

#include "tests/support/TestDesktop.h"
#include "tests/ui/FullScreenRecorder.h"
#include "tests/support/TestSupport.h"
#include "ui/windows/Window.h"
#include "ui/windows/WindowDelegate.h"
#include "ui/windows/WindowStyle.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace tessura::ui {
namespace {

test::TestDesktop* g_desktop = nullptr;

using RecordingDelegate = test::FullScreenRecorder;

QString idOf(const QWidget& window) { return QString::number(window.winId()); }

bool reportedFullScreen(const QWidget& window)
{
    const std::vector<std::string> state = g_desktop->windowState(idOf(window));
    return std::find(state.begin(), state.end(), "_NET_WM_STATE_FULLSCREEN") != state.end();
}

// The window and the manager have done what was asked of them, and each has read the other's
// answers.
bool settled(const QWidget& window)
{
    return g_desktop->ownerCaughtUp(idOf(window)) && g_desktop->windowManagerCaughtUp() &&
           g_desktop->ownerCaughtUp(idOf(window)) && g_desktop->windowManagerCaughtUp();
}

// A window in full screen is given what a picture's size gives the presenter window: a content
// size and a minimum larger than the screen, and a centring. It stays in full screen as the
// manager reports it, covering the screen, and its delegate hears nothing; it leaves full screen
// when asked, as it was before (before, Qt took such sizes as the end of full screen and asked the
// manager to end it, while the window still counted itself in full screen and its delegate never
// heard that it had left).
TEST(WindowUnderAWindowManager, SizesGivenInFullScreenLeaveTheWindowThereUntilItLeaves)
{
    Window window;
    RecordingDelegate delegate;
    window.setStyleMask(kResizableClientStyleMask);
    window.setDelegate(&delegate);
    window.setContentMinSize(QSize(640, 382));
    window.setContentSize(QSize(640, 382));

    window.toggleFullScreen();
    ASSERT_TRUE(test::waitUntil([&] { return reportedFullScreen(window); }, 10000)) << "the manager never reported full screen";
    ASSERT_TRUE(settled(window));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(window.geometry(), screen);
    ASSERT_EQ(delegate.calls, (std::vector<std::string>{"willEnter", "didEnter"}));
    delegate.calls.clear();

    window.setContentMinSize(QSize(360, 1422));
    window.setContentSize(QSize(800, 1422));
    window.center();
    ASSERT_TRUE(settled(window));
    EXPECT_TRUE(reportedFullScreen(window));
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_EQ(window.geometry(), screen);
    EXPECT_TRUE(delegate.calls.empty());

    window.toggleFullScreen();
    ASSERT_TRUE(test::waitUntil([&] { return !reportedFullScreen(window); }, 10000));
    ASSERT_TRUE(settled(window));
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_EQ(window.size(), QSize(640, 382));
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"willExit", "didExit"}));
}

}  // namespace
}  // namespace tessura::ui

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases needs no desktop.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    tessura::test::TestDesktop::Options options;
    options.windowManager = tessura::test::WindowManager::Openbox;
    tessura::test::TestDesktop desktop(options);
    if (!desktop.start()) {
        std::cerr << "no test desktop: " << desktop.lastError() << "\n";
        return 1;
    }
    tessura::ui::g_desktop = &desktop;
    qputenv("DISPLAY", desktop.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
