// The row views: the hover colour of CustomView and the columns of the generic text row.

#include "tests/ui/UiTestHelpers.h"
#include "ui/views/CustomView.h"
#include "ui/views/DefaultMenuItemViewItem.h"

#include <QCursor>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessura::ui {
namespace {

using test::colourAt;
using test::sendEnter;
using test::sendLeave;

const QColor kWhite(255, 255, 255);
const QColor kHoverGrey(229, 229, 229);

TEST(CustomView, ShowsTheHoverGreyWhileTheMouseIsOverItAndWhiteAgainAfter)
{
    CustomView view;
    view.resize(207, 30);
    EXPECT_EQ(colourAt(view, 100, 15), kWhite);

    sendEnter(&view);
    EXPECT_TRUE(view.isHighlighted());
    EXPECT_EQ(colourAt(view, 100, 15), kHoverGrey);
    EXPECT_EQ(colourAt(view, 0, 0), kHoverGrey);

    sendLeave(&view);
    EXPECT_EQ(colourAt(view, 100, 15), kWhite);

    // clear() drops the highlight at once, as a menu does before it reuses a row.
    sendEnter(&view);
    view.clear();
    EXPECT_EQ(colourAt(view, 100, 15), kWhite);
}

TEST(CustomView, DrawsTheColoursItIsGiven)
{
    CustomView view;
    view.resize(50, 20);
    view.setBackgroundColor(QColor(229, 229, 229));
    view.setHighlightColor(QColor(204, 204, 204));
    EXPECT_EQ(colourAt(view, 25, 10), QColor(229, 229, 229));
    sendEnter(&view);
    EXPECT_EQ(colourAt(view, 25, 10), QColor(204, 204, 204));
}

// A list reloaded under a resting mouse: the row under the pointer is highlighted again when it is
// drawn in the key window, and not in a window that is not key.
TEST(CustomView, RecoversTheHighlightFromThePointerOnlyInTheKeyWindow)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* first = new CustomView();
    auto* second = new CustomView();
    for (CustomView* row : {first, second}) {
        row->setFixedSize(207, 30);
        row->setHighlightFromMouseLocation(true);
        layout->addWidget(row);
    }
    window.move(100, 100);
    ASSERT_TRUE(test::showActive(&window));
    QCursor::setPos(second->mapToGlobal(QPoint(20, 15)));

    EXPECT_EQ(colourAt(*first, 100, 15), kWhite);
    EXPECT_EQ(colourAt(*second, 100, 15), kHoverGrey);

    QWidget other;
    ASSERT_TRUE(test::showActive(&other));
    second->clear();
    EXPECT_EQ(colourAt(*second, 100, 15), kWhite);

    // A view that does not follow the pointer keeps what enter and leave told it.
    second->setHighlightFromMouseLocation(false);
    ASSERT_TRUE(test::showActive(&window));
    EXPECT_EQ(colourAt(*second, 100, 15), kWhite);
}

TEST(CustomView, RoundsItsCorners)
{
    CustomView view;
    view.setAttribute(Qt::WA_TranslucentBackground);
    view.resize(40, 40);
    view.setCornerRadius(10.0);
    const QImage picture = view.grab().toImage();
    EXPECT_EQ(picture.pixelColor(20, 20), kWhite);
    EXPECT_LT(picture.pixelColor(0, 0).alpha(), 255);
}

class DefaultMenuItemViewItemTest : public ::testing::Test {
protected:
    DefaultMenuItemViewItem item;
};

TEST_F(DefaultMenuItemViewItemTest, CheckColumnWidthFollowsShowStateAndCheckable)
{
    struct Case {
        bool checkable;
        bool showState;
        double width;
    };
    const Case cases[] = {
        {true, true, DefaultMenuItemViewItem::kCheckColumnWidth},
        {true, false, 8.0},  // a submenu row keeps a gap before its title
        {false, false, 0.0}, // a sidebar row has none
        {false, true, DefaultMenuItemViewItem::kCheckColumnWidth},
    };
    for (const Case& c : cases) {
        item.setCheckable(c.checkable);
        item.setShowState(c.showState);
        EXPECT_EQ(item.checkColumnWidth(), c.width) << "checkable " << c.checkable << " showState " << c.showState;
    }
}

// The settings sidebar configures a row it has just made: setCheckable comes first, before
// anything has loaded the row's view.
TEST(DefaultMenuItemViewItem, ANewSidebarRowHasNoGapBeforeItsTitle)
{
    DefaultMenuItemViewItem row;
    row.setCheckable(false);
    row.setShowState(false);
    EXPECT_EQ(row.checkColumnWidth(), 0.0);
}

TEST_F(DefaultMenuItemViewItemTest, ArrowAndShortcutColumnsCollapseWhenNotNeeded)
{
    EXPECT_EQ(item.arrowColumnWidth(), 0.0);
    item.setSubmenu(true);
    EXPECT_EQ(item.arrowColumnWidth(), DefaultMenuItemViewItem::kArrowColumnWidth);
    item.setSubmenu(false);
    EXPECT_EQ(item.arrowColumnWidth(), 0.0);

    EXPECT_EQ(item.shortcutColumnWidth(), 0.0);
    item.setShortcut(QStringLiteral("Q"));
    const double narrow = item.shortcutColumnWidth();
    item.setShortcut(QStringLiteral("Ctrl+Shift+Q"));
    const double wide = item.shortcutColumnWidth();
    EXPECT_GT(narrow, 0.0);
    EXPECT_GT(wide, narrow);
    item.setShortcut(QString());
    EXPECT_EQ(item.shortcutColumnWidth(), 0.0);

    // The row's fitting width (which widens a menu) grows with its columns.
    const int bare = item.view()->sizeHint().width();
    item.setSubmenu(true);
    EXPECT_GT(item.view()->sizeHint().width(), bare);
}

TEST_F(DefaultMenuItemViewItemTest, TitlesCheckMarkAndMargins)
{
    item.setTitle(QStringLiteral("Settings"));
    item.setTitle(std::nullopt);
    EXPECT_EQ(item.titleText(), QStringLiteral("Settings"));
    item.setAttributedTitle(QStringLiteral("<u>General</u>"));
    item.setAttributedTitle(std::nullopt);
    EXPECT_EQ(item.titleText(), QStringLiteral("<u>General</u>"));

    item.setShowState(true);
    item.setChecked(true);
    EXPECT_TRUE(item.isCheckMarkShown());
    item.setChecked(false);
    EXPECT_FALSE(item.isCheckMarkShown());
    EXPECT_EQ(item.checkColumnWidth(), DefaultMenuItemViewItem::kCheckColumnWidth);

    EXPECT_EQ(item.textMargin(), 0);
    item.setTextMargin(20.0);
    EXPECT_EQ(item.textMargin(), 20);
    EXPECT_TRUE(item.customView()->highlightFromMouseLocation());
}

}  // namespace
}  // namespace tessura::ui
