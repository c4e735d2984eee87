// The three-dots submenu and the presenter chooser: heights, width and choosing a row.

#include "tests/ui/UiTestHelpers.h"
#include "ui/menus/RowListView.h"
#include "ui/menus/SubmenuControllers.h"
#include "ui/views/CustomView.h"
#include "ui/views/DefaultMenuItemViewItem.h"

#include <QVBoxLayout>

#include <cmath>

#include <gtest/gtest.h>

namespace tessura::ui {
namespace {

// Drives two menu controllers, the submenu and the presenter chooser, through their row objects.
// Each test edits the rows, loads the view and calls refresh(), which returns the total height;
// width, row views and check marks are read after that call. Clicks go to the row views that
// itemAt() returns, and what they did is read from lists that the rows' actions fill. This helper
// sends a press and then a release to the middle of the widget, so a row gets both halves of a
// click.
void click(QWidget* widget)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    test::sendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    test::sendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
}

TEST(Submenu, HiddenRowsTakeNoHeightAndTheWindowKeepsItsPlace)
{
    MainSubmenuController submenu;
    EXPECT_EQ(submenu.refresh(), 0.0);  // view not loaded yet
    EXPECT_EQ(submenu.menuItems().size(), 5u);
    const char* titles[] = {"Wireless camera", "Multicam layout", "Settings", "Disconnect", "Quit"};
    for (int i = 0; i < 5; ++i) submenu.menuItems().at(i)->title = QString::fromLatin1(titles[i]);
    submenu.view();
    // Five visible rows at 30 each make 150; with two of them hidden, 3 x 30 = 90 is expected
    // below.
    EXPECT_EQ(submenu.refresh(), 150.0);

    submenu.menuItems().at(0)->hidden = true;
    submenu.menuItems().at(1)->hidden = true;
    EXPECT_EQ(submenu.refresh(), 90.0);
    EXPECT_EQ(submenu.view()->height(), 90);
    EXPECT_EQ(submenu.menuWidth(), 160.0);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(submenu.view());
    window.move(300, 200);
    window.show();
    for (const auto& [index, row] : submenu.menuItems()) row->hidden = true;
    // The view shrinks to nothing inside a shown window whose layout holds it, and that must not
    // move the window.
    EXPECT_EQ(submenu.refresh(), 0.0);
    EXPECT_EQ(window.pos(), QPoint(300, 200));
}

TEST(Submenu, ChoosingAnEnabledRowPerformsItsActionWithTheRow)
{
    MainSubmenuController submenu;
    std::vector<MenuItemPropertyPtr> chosen;
    for (const auto& [index, row] : submenu.menuItems()) {
        row->title = QStringLiteral("Row %1").arg(index);
        row->action = [&chosen](const MenuActionArgument& argument) { chosen.push_back(argument.item); };
    }
    // Row 2 has an action but is disabled, row 3 is enabled but has no action. Both clicks must
    // add nothing, and row 3 must not call its empty std::function, which would throw.
    submenu.menuItems().at(2)->enabled = false;
    submenu.menuItems().at(3)->action = nullptr;
    submenu.view()->show();
    submenu.refresh();

    click(submenu.itemAt(4)->view());
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], submenu.menuItems().at(4));
    click(submenu.itemAt(2)->view());
    click(submenu.itemAt(3)->view());
    EXPECT_EQ(chosen.size(), 1u);
    EXPECT_FALSE(submenu.itemAt(4)->customView()->isHighlighted());
}

TEST(Submenu, AWideTitleWidensEveryRowForGood)
{
    MainSubmenuController submenu;
    for (const auto& [index, row] : submenu.menuItems()) row->title = QStringLiteral("Quit");
    submenu.view();
    submenu.refresh();
    EXPECT_EQ(submenu.menuWidth(), 160.0);
    submenu.menuItems().at(2)->title = QStringLiteral("A title far too long for one hundred and sixty");
    submenu.refresh();
    const double wide = submenu.menuWidth();
    EXPECT_GT(wide, 160.0);
    // Row 0 has a short title, so its width shows that the widest title sets the width of the
    // other rows too. Widget widths are whole pixels, hence the rounding up.
    EXPECT_EQ(submenu.itemAt(0)->view()->width(), static_cast<int>(std::ceil(wide)));
    submenu.menuItems().at(2)->title = QStringLiteral("Settings");
    submenu.refresh();
    EXPECT_EQ(submenu.menuWidth(), wide);
}

TEST(Chooser, CountsThirtyARowAndShowsTheWatchedPresenterChecked)
{
    SharingMenuController chooser;
    chooser.view();
    EXPECT_EQ(chooser.refresh(), 0.0);
    MenuRows rows;
    std::vector<std::string> connected;
    for (int i = 0; i < 3; ++i) {
        auto row = std::make_shared<MenuItemProperty>();
        row->title = QStringLiteral("Presenter %1").arg(i);
        row->showState = true;
        row->checked = i == 1;
        row->height = 45.0;  // not consulted
        row->userDefined_1 = "session-" + std::to_string(i);
        row->action = [&connected](const MenuActionArgument& argument) {
            connected.push_back(argument.item->userDefined_1.get<std::string>());
        };
        rows[i] = row;
    }
    chooser.setMenuItems(rows);
    // Three rows at 30 make 90; their own height of 45 would have given 135.
    EXPECT_EQ(chooser.refresh(), 90.0);
    EXPECT_FALSE(chooser.itemAt(0)->isCheckMarkShown());
    EXPECT_TRUE(chooser.itemAt(1)->isCheckMarkShown());
    chooser.view()->show();
    click(chooser.itemAt(2)->view());
    EXPECT_EQ(connected, std::vector<std::string>{"session-2"});
}

}  // namespace
}  // namespace tessura::ui
