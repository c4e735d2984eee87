// A client window on an X desktop of the test's own, where no window manager runs: nothing puts a
// window into full screen but the window itself, and what Qt reports of the window's state is read
// back, late, from what it wrote on the window when it was mapped.

#include "tests/support/TestDesktop.h"
#include "tests/ui/FullScreenRecorder.h"
#include "tests/support/TestSupport.h"
#include "ui/windows/Window.h"
#include "ui/windows/WindowDelegate.h"
#include "ui/windows/WindowStyle.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace tessura::ui {
namespace {

// Does what the client does with a refused switch: the window covers the main screen itself.
class FillingDelegate : public test::FullScreenRecorder {
public:
    void windowDidFailToEnterFullScreen(Window* window) override
    {
        FullScreenRecorder::windowDidFailToEnterFullScreen(window);
        window->fillScreen(QGuiApplication::primaryScreen()->geometry());
    }
};

// The window's size as the X server has it, once it has done what the window asked of it so far.
QSize shownSize(const QWidget& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, static_cast<xcb_window_t>(window.winId())), nullptr),
        &std::free);
    return reply ? QSize(reply->width, reply->height) : QSize();
}

// The window opens in full screen and Escape takes it out again before the event loop turns, so
// before the desktop's reports of the mapped window and of its covering the screen are read.
// The window goes back to its own size, and when the late report "full screen" comes it stays
// out of full screen, its delegate hearing nothing more (before, the window kept covering the
// screen, and the late report put it back in full screen, which holds Escape for the whole
// desktop).
TEST(WindowOnX, AFullScreenLeftBeforeTheDesktopReportedItStaysLeft)
{
    Window window;
    FillingDelegate delegate;
    window.setStyleMask(kResizableClientStyleMask);
    window.setDelegate(&delegate);
    window.setContentSize(QSize(640, 360));

    window.toggleFullScreen();
    ASSERT_TRUE(window.isFullScreen());
    window.toggleFullScreen();
    ASSERT_FALSE(window.isFullScreen());
    const std::vector<std::string> switched{"willEnter", "didEnter", "didFail", "willExit", "didExit"};
    ASSERT_EQ(delegate.calls, switched);

    bool reported = false;
    QObject::connect(window.windowHandle(), &QWindow::windowStateChanged,
                     [&](Qt::WindowState state) { reported = reported || state == Qt::WindowFullScreen; });
    ASSERT_TRUE(test::waitUntil([&] { return reported; }, 10000)) << "the desktop never reported the state";
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_EQ(delegate.calls, switched);

    EXPECT_EQ(shownSize(window), QSize(640, 360)) << "the window keeps covering the screen";
}

}  // namespace
}  // namespace tessura::ui

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases needs no desktop.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    tessura::test::TestDesktop desktop;
    if (!desktop.start()) {
        std::cerr << "no test desktop: " << desktop.lastError() << "\n";
        return 1;
    }
    qputenv("DISPLAY", desktop.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
