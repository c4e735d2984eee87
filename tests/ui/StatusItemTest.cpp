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

}  // namespace
}  // namespace tessura::ui
