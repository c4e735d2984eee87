#include "tests/ui/UiTestHelpers.h"
#include "ui/windows/StatusItem.h"

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace tessura::ui {
namespace {

TEST(StatusItem, IconAndTooltipFollowTheCallsWithAndWithoutATray)
{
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
    emit item.trayIcon()->activated(QSystemTrayIcon::Trigger);
    emit item.trayIcon()->activated(QSystemTrayIcon::DoubleClick);  // its first click already counted
    item.setEnabled(false);
    emit item.trayIcon()->activated(QSystemTrayIcon::Trigger);
    item.performClick();
    item.setEnabled(true);
    item.performClick();
    EXPECT_EQ(clicks, 2);
}

TEST(StatusItem, FrameWhereTheDesktopDoesNotTellIt)
{
    StatusItem item(StatusItem::Backing::StateOnly);
    const QRect initial = item.buttonFrame();
    EXPECT_FALSE(initial.isEmpty());
    EXPECT_EQ(initial.y(), QGuiApplication::primaryScreen()->availableGeometry().y());

    QCursor::setPos(640, 12);
    item.performClick();
    EXPECT_EQ(item.buttonFrame().topLeft(), QPoint(640, 12));
}

TEST(StatusItem, WithoutATrayAWindowAtTheTopRightTakesTheClicks)
{
    StatusItem item(StatusItem::Backing::Window);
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
    EXPECT_EQ(window->geometry().top(), available.top());
    // The popover hangs under the window.
    EXPECT_EQ(item.buttonFrame(), window->frameGeometry());

    test::sendMouse(window, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, window->rect().center());
    test::sendMouse(window, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, window->rect().center());
    EXPECT_EQ(clicks, 1);
    item.setEnabled(false);
    test::sendMouse(window, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, window->rect().center());
    test::sendMouse(window, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, window->rect().center());
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace tessura::ui
