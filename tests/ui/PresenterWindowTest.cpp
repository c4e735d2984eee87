// The presenter window's content: the title bar that full screen hides, the picture kept at its
// aspect ratio, the calls that may come from any thread, and clicks on the picture reported with
// the controller as their object.

#include "common/Keys.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/ui/UiTestHelpers.h"
#include "ui/windows/PresenterViewController.h"
#include "ui/windows/TitleBar.h"
#include "ui/windows/WaitingIndicator.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tessura::ui {
namespace {

// The view sized so that the picture's area below the title bar is areaW x areaH.
void sizeArea(PresenterViewController& presenter, int areaW, int areaH)
{
    // The bar's room is added on top: with the 22 high bar, an area of 1000 x 1000 needs a view of
    // 1000 x 1022.
    presenter.view()->resize(areaW, areaH + static_cast<int>(presenter.titleBarHeight()));
    presenter.view()->show();
}

TEST(PresenterWindow, ThePictureKeepsItsAspectRatio)
{
    PresenterViewController presenter;
    sizeArea(presenter, 1000, 1000);
    ASSERT_EQ(presenter.contentView()->geometry(), QRect(0, 0, 1000, 1000)) << "no size yet: the whole area";

    presenter.setWidth(1280, 720);
    // The margins are top, bottom, then the two sides. 1280 x 720 in 1000 x 1000 is 562.5 high,
    // which leaves 437.5, or 218.75 for each bar.
    EXPECT_EQ(presenter.margins(), (LetterboxMargins{218.75, 218.75, 0, 0}));
    presenter.setWidth(720, 1280);
    EXPECT_EQ(presenter.margins(), (LetterboxMargins{0, 0, 218.75, 218.75}));
    const QRect portrait = presenter.contentView()->geometry();
    // The exact width is 562.5, which a QRect of whole pixels cannot hold, hence the tolerance of
    // 1.
    EXPECT_NEAR(portrait.width(), 562, 1);
    EXPECT_EQ(portrait.height(), 1000);

    // A 0 dimension keeps the margins, through resizes too.
    presenter.setWidth(0, 1280);
    sizeArea(presenter, 800, 400);
    // Had 720 x 1280 been fitted again into 800 x 400, it would be 225 wide with 287.5 on each
    // side, so the old numbers prove that nothing was recomputed.
    EXPECT_EQ(presenter.margins(), (LetterboxMargins{0, 0, 218.75, 218.75}));

    // A resize with a known size letterboxes again.
    presenter.setWidth(1600, 800);
    sizeArea(presenter, 800, 800);
    // 1600 x 800 fills the 800 x 400 area without bars, so these can only come from the resize:
    // the picture stays 400 high in 800, 200 over at each end.
    EXPECT_EQ(presenter.margins(), (LetterboxMargins{200, 200, 0, 0}));
}

TEST(PresenterWindow, FullScreenHidesTheTitleBar)
{
    PresenterViewController presenter;
    // 382 is 360 for the picture and 22 for the title bar, so a 640 x 360 picture fits without
    // bars.
    presenter.view()->resize(640, 382);
    presenter.view()->show();
    EXPECT_EQ(presenter.titleBarHeight(), 22.0);
    presenter.setWidth(640, 360);
    EXPECT_EQ(presenter.contentView()->geometry(), QRect(0, 0, 640, 360));

    presenter.hideTitleBar(true);
    // The height has to read 0 as soon as the call returns, while the margins below are polled
    // because they may follow with a later layout.
    EXPECT_EQ(presenter.titleBarHeight(), 0.0);
    EXPECT_FALSE(presenter.titleBar()->isVisibleTo(presenter.view()));
    // The area takes the bar's room: 640 x 382 leaves bars of 11 above and below the picture.
    EXPECT_TRUE(test::waitUntil([&] { return presenter.margins() == LetterboxMargins{11, 11, 0, 0}; }, 2000));

    presenter.hideTitleBar(false);
    EXPECT_EQ(presenter.titleBarHeight(), 22.0);
    EXPECT_EQ(presenter.titleBar()->height(), 22);
}

TEST(PresenterWindow, CallsFromOtherThreadsAreCarriedOutOnTheMainThread)
{
    PresenterViewController presenter;
    sizeArea(presenter, 1000, 1000);
    // The main thread sits in join() while these calls run, so each must return without waiting
    // for it; a call that blocked until the main thread had done the work would hang the test.
    std::thread([&] {
        presenter.setCaption(QStringLiteral("Anna Berg (paused)"));
        presenter.setWidth(1280, 720);
        presenter.startWaitingIndicator();
        presenter.setContentHidden(true);
    }).join();
    ASSERT_TRUE(test::waitUntil([&] { return presenter.progressIndicator()->isAnimating(); }, 2000));
    EXPECT_EQ(presenter.caption(), QStringLiteral("Anna Berg (paused)"));
    EXPECT_EQ(presenter.margins(), (LetterboxMargins{218.75, 218.75, 0, 0}));
    // isVisibleTo() asks about the picture relative to the view, so the result does not depend on
    // the window being on screen.
    EXPECT_FALSE(presenter.contentView()->isVisibleTo(presenter.view()));

    std::thread([&] {
        presenter.stopWaitingIndicator();
        presenter.setContentHidden(false);
        presenter.hideTitleBar(true);
    }).join();
    // Waits for the effect of the last call made; the two earlier ones are then checked without a
    // wait, which relies on the calls being carried out in order.
    ASSERT_TRUE(test::waitUntil([&] { return presenter.titleBarHeight() == 0.0; }, 2000));
    EXPECT_FALSE(presenter.progressIndicator()->isAnimating());
    EXPECT_FALSE(presenter.progressIndicator()->isVisibleTo(presenter.view()));
    EXPECT_TRUE(presenter.contentView()->isVisibleTo(presenter.view()));
}

TEST(PresenterWindow, ALongerCaptionMovesTheIconByHalfTheExtraWidth)
{
    PresenterViewController presenter;
    presenter.view()->resize(640, 382);
    presenter.setCaption(QStringLiteral("Anna"));
    const double shortCenter = presenter.titleBar()->iconCenter();
    const int shortWidth = presenter.titleBar()->textField()->sizeHint().width();
    presenter.setCaption(QStringLiteral("Anna Berg, Meeting room on the third floor"));
    const int longWidth = presenter.titleBar()->textField()->sizeHint().width();
    // With equal widths the next check would hold even if the icon never moved.
    ASSERT_GT(longWidth, shortWidth);
    EXPECT_DOUBLE_EQ(presenter.titleBar()->iconCenter(), shortCenter - (longWidth - shortWidth) * 0.5);
    // The icon's centre lies 10 to the left of a text centred on 0. A text 100 wide puts it at -60
    // and one 160 wide at -90, so 60 more width moves it by 30.
    EXPECT_DOUBLE_EQ(presenter.titleBar()->iconCenter(), -longWidth * 0.5 - 10.0);
}

TEST(PresenterWindow, ClicksOnThePictureNameThePresenterController)
{
    PresenterViewController presenter;
    // A second controller with its view loaded, so that a click reported with the wrong controller
    // shows up in the object compared at the end.
    PresenterViewController other;
    presenter.view()->resize(640, 382);
    other.view();
    std::vector<std::pair<std::string, const void*>> posts;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        "", nullptr, [&](const Notification& n) { posts.emplace_back(n.name, n.object); });

    QWidget* picture = presenter.contentView();
    // Press and release together make one click, so these four events must give two posts, the
    // left click first.
    test::sendMouse(picture, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    test::sendMouse(picture, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    test::sendMouse(picture, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
    test::sendMouse(picture, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
    // A drag is no click.
    test::sendMouse(picture, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    // The release comes at the place the pointer moved to, 40, 40, and must add nothing to posts.
    test::sendMouse(picture, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(40, 40));
    test::sendMouse(picture, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(40, 40));
    // The paused text over the picture lets clicks through.
    QLabel* text = presenter.contentTextField();
    text->setText(QStringLiteral("The presentation is paused"));
    EXPECT_TRUE(text->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The callback holds posts by reference and the default centre outlives this test, so the
    // observer has to go before posts does.
    NotificationCenter::defaultCenter().removeObserver(token);

    const void* self = &presenter;
    // The whole list is compared, so a post from the drag, a doubled click or a swapped order
    // fails as well as a wrong object.
    EXPECT_EQ(posts, (std::vector<std::pair<std::string, const void*>>{{notes::ClickEvent, self},
                                                                        {notes::RightClickEvent, self}}));
}

}  // namespace
}  // namespace tessura::ui
