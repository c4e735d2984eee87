/*
 * Checks the status item under its three backings: a system tray icon, a window of its own, and
 * plain state with neither on show. The tests drive it through its setters, then feed it clicks as
 * emitted tray signals, synthetic mouse events or direct performClick calls. A counter captured by
 * the action shows which of these inputs count as clicks. The frame tests pin down the rectangle
 * reported by buttonFrame, which the popover hangs under.
 */
#include "tests/ui/UiTestHelpers.h"
#include "ui/windows/StatusItem.h"

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace tessura::ui {
namespace {

TEST(StatusItem, IconAndTooltipFollowTheCallsWithAndWithoutATray)
{
    // Two backings times three images gives six passes; the item is built anew per backing but
    // reused across images, so a later image must replace the earlier one.
    for (auto backing : {StatusItem::Backing::Tray, StatusItem::Backing::StateOnly}) {
        StatusItem item(backing);
        EXPECT_EQ(item.hasTrayIcon(), backing == StatusItem::Backing::Tray);
        for (const char* image : {"StatusIconNeutral", "StatusIconBlueNine", "StatusIconWarning"}) {
            item.setImage(image);
            item.setToolTip(QStringLiteral("Tessura: %1").arg(image));
            EXPECT_EQ(item.imageName(), image);
            EXPECT_FALSE(item.icon().isNull()) << image;
            EXPECT_EQ(item.toolTip(), QStringLiteral("Tessura: %1").arg(image));
            if (item.hasTrayIcon()) {
                EXPECT_EQ(item.trayIcon()->toolTip(), item.toolTip());
                // QIcon has no equality operator; equal cache keys show that the tray holds the
                // same icon data as the item, not a separately built lookalike.
                EXPECT_EQ(item.trayIcon()->icon().cacheKey(), item.icon().cacheKey());
            }
        }
    }
}

TEST(StatusItem, ClicksCallTheActionWhileEnabled)
{
    StatusItem item(StatusItem::Backing::Tray);
    int clicks = 0;
    item.setAction([&] { ++clicks; });
    // Qt signals are public, so the test can raise the activation itself without a desktop click.
    // The count is read without running an event loop, so the action has to run synchronously.
    emit item.trayIcon()->activated(QSystemTrayIcon::Trigger);
    emit item.trayIcon()->activated(QSystemTrayIcon::DoubleClick);  // its first click already counted
    item.setEnabled(false);
    emit item.trayIcon()->activated(QSystemTrayIcon::Trigger);
    item.performClick();
    item.setEnabled(true);
    item.performClick();
    // The first Trigger makes 1, the DoubleClick adds nothing, both attempts while disabled are
    // dropped, and the last performClick makes 2.
    EXPECT_EQ(clicks, 2);
}

TEST(StatusItem, FrameWhereTheDesktopDoesNotTellIt)
{
    StatusItem item(StatusItem::Backing::StateOnly);
    const QRect initial = item.buttonFrame();
    EXPECT_FALSE(initial.isEmpty());
    // Before the first click there is no pointer position to go by, yet the frame must be
    // non-empty and start at the top of the available area.
    EXPECT_EQ(initial.y(), QGuiApplication::primaryScreen()->availableGeometry().y());

    // The pointer has to be placed before the click, since the click is what moves the frame to
    // it.
    QCursor::setPos(640, 12);
    item.performClick();
    EXPECT_EQ(item.buttonFrame().topLeft(), QPoint(640, 12));
}

TEST(StatusItem, WithoutATrayAWindowAtTheRightEdgeTakesTheClicks)
{
    StatusItem item(StatusItem::Backing::Window);
    // Fatal on failure, because the pointer is dereferenced below.
    ASSERT_NE(item.statusWindow(), nullptr);
    EXPECT_FALSE(item.hasTrayIcon());
    int clicks = 0;
    item.setAction([&] { ++clicks; });
    item.setImage("StatusIconNeutral");
    item.setToolTip("Tessura");
    QWidget* window = item.statusWindow();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->toolTip(), "Tessura");
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->geometry().right(), available.right());
    // Not in the corner where a maximised window has its close button: below its title bar.
    EXPECT_GE(window->geometry().top(), available.top() + 40);
    // With an available area starting at y = 0, tops from 40 to 99 pass.
    EXPECT_LT(window->geometry().top(), available.top() + 100);
    // The popover hangs under the window.
    EXPECT_EQ(item.buttonFrame(), window->frameGeometry());

    test::sendMouse(window, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, window->rect().center());
    test::sendMouse(window, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, window->rect().center());
    EXPECT_EQ(clicks, 1);
    // Disabling must also block a full press and release on the window, so the count stays at 1.
    item.setEnabled(false);
    test::sendMouse(window, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, window->rect().center());
    test::sendMouse(window, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, window->rect().center());
    EXPECT_EQ(clicks, 1);
}

// The user drags the status window where it is in nobody's way; the drag is no click, and the
// popover then hangs under the window where it now is.
TEST(StatusItem, TheStatusWindowMovesWithADragThatIsNoClick)
{
    StatusItem item(StatusItem::Backing::Window);
    int clicks = 0;
    item.setAction([&] { ++clicks; });
    item.setImage("StatusIconNeutral");
    QWidget* window = item.statusWindow();
    ASSERT_TRUE(window && window->isVisible());
    const QPoint start = window->pos();

    const QPointF grip = window->rect().center();
    test::sendMouse(window, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, grip);
    // In a move event the button argument is NoButton, while the held left button appears in the
    // button state.
    test::sendMouse(window, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, grip + QPointF(-60, 200));
    // The window moved under the pointer: the release lands on the grip again.
    test::sendMouse(window, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, grip);
    EXPECT_EQ(window->pos(), start + QPoint(-60, 200));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(item.buttonFrame(), window->frameGeometry());

    // A pointer that hardly moves still clicks.
    test::sendMouse(window, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, grip);
    // One pixel is too short for a drag, so the window stays put and the release keeps the same
    // offset from the grip.
    test::sendMouse(window, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, grip + QPointF(1, 0));
    test::sendMouse(window, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, grip + QPointF(1, 0));
    EXPECT_EQ(clicks, 1);
    // The click neither shifts the window by that pixel nor sends it back to its starting place.
    EXPECT_EQ(window->pos(), start + QPoint(-60, 200));
}

}  // namespace
}  // namespace tessura::ui
