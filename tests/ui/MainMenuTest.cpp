// The main popover: its height for each content, the hub list, the presenter row, the preferred
// star and the code entry, driven offscreen as the user drives them.

#include "common/Keys.h"
#include "discovery/PreferredRoomsHelper.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/ui/UiTestHelpers.h"
#include "ui/controls/ImageView.h"
#include "ui/menus/HeaderMenuItemViewController.h"
#include "ui/menus/HubMenuItemViewItem.h"
#include "ui/menus/InsertPinMenuItemViewController.h"
#include "ui/menus/MainMenuController.h"
#include "ui/menus/PresenterMenuItemViewItem.h"
#include "ui/menus/RowListView.h"
#include "ui/views/CustomView.h"
#include "ui/windows/Popover.h"

#include <QLabel>

#include <QLineEdit>

#include <gtest/gtest.h>

namespace tessura::ui {
namespace {

using nlohmann::json;

// Builds one hub row in the state the tests start from: no users, no HDMI and mode 1. Without
// chosen the action stays empty, so a click on the row has nothing to call. With it, the action
// appends the info of each call to the vector, which is held by plain pointer and must outlive the
// clicks.
MenuItemPropertyPtr hubRow(const std::string& key, const QString& title, std::vector<json>* chosen = nullptr,
                           bool enabled = true)
{
    auto row = std::make_shared<MenuItemProperty>();
    row->title = title;
    row->userDefined_1 = key;
    row->userDefined_2 = false;
    row->userDefined_3 = false;
    row->userDefined_4 = 1;
    row->enabled = enabled;
    if (chosen) row->action = [chosen](const MenuActionArgument& argument) { chosen->push_back(argument.info); };
    return row;
}

MenuRows hubRows(int count, std::vector<json>* chosen = nullptr)
{
    MenuRows rows;
    for (int i = 0; i < count; ++i)
        rows[i] = hubRow("ZVR@127.0.0." + std::to_string(i + 1), QStringLiteral("Room %1").arg(i + 1), chosen);
    return rows;
}

// Sends a press and a release to the middle of the widget. Qt reports the buttons still held after
// the event, hence the left button on the press and no button on the release.
void click(QWidget* widget)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    test::sendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    test::sendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
}

// A digit typed into a field, as the keyboard delivers it.
void type(QLineEdit* field, QChar digit)
{
    // Qt numbers the digit keys in a row from Key_0, so '7' becomes Key_0 + 7, which is Key_7.
    // This holds for the ASCII digits alone; another character would yield an unrelated key code.
    test::pressKey(field, Qt::Key_0 + (digit.unicode() - u'0'), Qt::NoModifier, QString(digit));
}

// Gives each test its own preferences file in a temporary home and a newly built menu, so a star
// set in one test is not seen by the next.
class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The helper gets the store before the menu is built, so room rows never consult another
        // store. The presenter row's height is set by hand here, since the height expectations add
        // it up.
        _store = std::make_unique<Defaults>(_home.configHome() + "/tessura/preferences.json");
        PreferredRoomsHelper::resetForTesting(_store.get());
        menu = std::make_unique<MainMenuController>();
        menu->menuItems().at(0)->height = MainMenuController::kPresenterRowHeight;
    }
    void TearDown() override
    {
        // The menu goes first, while the helper still has its store. The helper then lets go of
        // its raw pointer before _store is destroyed with the fixture.
        menu.reset();
        PreferredRoomsHelper::resetForTesting(nullptr);
    }

    // Returns the live row, not a copy. Most tests change it and call refresh() to carry the
    // change into the view.
    MenuItemProperty& presenterRow() { return *menu->menuItems().at(0); }

    // Members are destroyed in reverse order, so the store goes before the temporary home that
    // holds its file.
    test::TempHome _home;
    std::unique_ptr<Defaults> _store;
    std::unique_ptr<MainMenuController> menu;
};

// The sums use 26 for the header, 45 for the presenter row and 30 for each hub, with the hub list
// capped at 240.
TEST_F(MainMenuTest, HeightFollowsTheContent)
{
    EXPECT_EQ(menu->refresh(), 71.0);  // header + presenter row
    EXPECT_EQ(menu->view()->size(), QSize(207, 71));
    // A hidden presenter row gives up its whole 45, leaving the header's 26.
    presenterRow().hidden = true;
    EXPECT_EQ(menu->refresh(), 26.0);
    presenterRow().hidden = false;

    menu->setHubItems(hubRows(3));
    EXPECT_EQ(menu->refresh(), 26.0 + 45.0 + 90.0);
    EXPECT_EQ(menu->hubListHeight(), 90.0);
    EXPECT_FALSE(menu->hubList()->isVerticalScrollerShown());

    // Twelve hubs would need 12 * 30 = 360, so the list stops at 240, the height of eight rows,
    // and scrolls. All twelve items are still in the list.
    menu->setHubItems(hubRows(12));
    EXPECT_EQ(menu->refresh(), 26.0 + 45.0 + 240.0);
    EXPECT_EQ(menu->hubListHeight(), 240.0);
    EXPECT_TRUE(menu->hubList()->isVerticalScrollerShown());
    EXPECT_EQ(menu->hubList()->numberOfItems(), 12);

    // Back to few hubs: the same row views serve again and the scroller goes.
    CollectionViewItem* first = menu->hubList()->itemAt(0);
    menu->setHubItems(hubRows(2));
    EXPECT_EQ(menu->refresh(), 26.0 + 45.0 + 60.0);
    // Compares addresses: the item that showed the first of twelve hubs must be the same object
    // that shows the first of two.
    EXPECT_EQ(menu->hubList()->itemAt(0), first);
    EXPECT_FALSE(menu->hubList()->isVerticalScrollerShown());
}

TEST_F(MainMenuTest, ABannerCountsOnlyWhileHubsAreListedAndTheApplicationBannerWins)
{
    menu->setUpdateDriverNotificationHidden(false);
    EXPECT_EQ(menu->refresh(), 71.0);  // no hub: no banner
    menu->setHubItems(hubRows(1));
    // Header, one hub, presenter row and banner: 26 + 30 + 45 + 30 = 131.
    EXPECT_EQ(menu->refresh(), 26.0 + 30.0 + 45.0 + 30.0);
    EXPECT_EQ(menu->driverUpdateViewHeight(), 30.0);

    menu->setUpdateAppNotificationHidden(false);
    // Showing the application banner hides the driver banner by itself. The total below therefore
    // stays at 131, with one banner of 30 taking the place of the other.
    EXPECT_TRUE(menu->isUpdateDriverNotificationHidden());
    EXPECT_EQ(menu->refresh(), 26.0 + 30.0 + 45.0 + 30.0);
    EXPECT_EQ(menu->appUpdateViewHeight(), 30.0);
    EXPECT_EQ(menu->driverUpdateViewHeight(), 0.0);

    // The driver banner cannot come back while the application banner shows.
    menu->setUpdateDriverNotificationHidden(false);
    EXPECT_TRUE(menu->isUpdateDriverNotificationHidden());

    int clicks = 0;
    menu->setUpdateAppAction([&] { ++clicks; });
    // The view is shown and laid out first, so that the label has a real size whose middle can be
    // clicked.
    menu->view()->show();
    menu->refresh();
    auto* title = menu->appUpdateView()->findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    // The click lands on the label inside the banner, so it must reach the action from a child
    // widget too.
    click(title);
    EXPECT_EQ(clicks, 1);
}

TEST_F(MainMenuTest, AMessageShowsAfterItsDelayUnlessClearedMeanwhile)
{
    int hubUpdates = 0;
    menu->setUpdateHubs([&] { ++hubUpdates; });

    // A delay of 0 shows the text within the call, and the hub update callback is not run. A
    // delayed message runs it once the text appears, as checked further down.
    menu->setMessage(QStringLiteral("Searching"), 0.0);
    EXPECT_EQ(menu->refresh(), 30.0 + 71.0);
    EXPECT_EQ(hubUpdates, 0);

    // No text at all clears the line and gives back its 30.
    menu->setMessage(std::nullopt, 0.0);
    EXPECT_EQ(menu->refresh(), 71.0);

    // Delays are in seconds and the test waits in milliseconds: 0.3 here against the 600 below.
    // The clearing call has to cancel the pending message as well as empty the line.
    menu->setMessage(QStringLiteral("Later"), 0.3);
    menu->setMessage(std::nullopt, 0.0);
    // Twice the cleared message's delay passes: the time is the point here, as a cancelled
    // message never shows however long the wait.
    test::spin(600);
    EXPECT_EQ(menu->messageText(), QString());
    EXPECT_EQ(menu->refresh(), 71.0);
    EXPECT_EQ(hubUpdates, 0);

    menu->setMessage(QStringLiteral("Later"), 0.1);
    ASSERT_TRUE(test::waitUntil([&] { return hubUpdates == 1; }, 3000));
    EXPECT_EQ(menu->messageText(), QStringLiteral("Later"));
    EXPECT_EQ(menu->refresh(), 101.0);

    // The header's notification reaches the line too.
    NotificationCenter::defaultCenter().post(notes::SetMessageEvent, nullptr, {{"interval", 0.1}});
    // The notification carries an interval but no text, so the line is empty as soon as the post
    // returns, without waiting 0.1 seconds. It also runs the hub update callback, which brings the
    // count to 2.
    EXPECT_EQ(menu->messageText(), QString());
    EXPECT_EQ(hubUpdates, 2);
}

TEST_F(MainMenuTest, TheHeaderFilterShowsItsMessageAfterThreeSecondsAndUpdatesTheHubs)
{
    int hubUpdates = 0;
    menu->setUpdateHubs([&] { ++hubUpdates; });
    menu->getHeaderViewController()->typeSearchText(QStringLiteral("Room"));  // no discovery: filter at once
    // The hub update comes from the filter itself and does not wait for the message.
    ASSERT_TRUE(test::waitUntil([&] { return hubUpdates == 1; }, 3000));
    EXPECT_EQ(menu->messageText(), QString());  // "No rooms found." waits its 3 seconds
}

TEST_F(MainMenuTest, AHubRowClickPerformsItsActionWithTheHubKeyWhenEnabled)
{
    std::vector<json> chosen;
    MenuRows rows = hubRows(3, &chosen);
    // The rows are shared pointers, so this changes the very row that is handed to the menu on the
    // next line.
    rows[2]->enabled = false;
    menu->setHubItems(rows);
    menu->refresh();
    menu->view()->show();

    // Index 1 carries the key ending in .2; getting that key back shows that the click reached the
    // right row's action.
    click(menu->hubItemAt(1)->view());
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], (json{{"key", "ZVR@127.0.0.2"}}));

    click(menu->hubItemAt(2)->view());  // disabled
    EXPECT_EQ(chosen.size(), 1u);

    rows = hubRows(1);  // a row without an action
    menu->setHubItems(rows);
    // No refresh() comes between setHubItems() and this click, so the item must already have
    // dropped the earlier row and its action.
    click(menu->hubItemAt(0)->view());
    EXPECT_EQ(chosen.size(), 1u);
}

// The star lies inside the clickable hub row, so its click must be used up there. The actions
// record into chosen, which has to stay empty throughout.
TEST_F(MainMenuTest, TheStarTogglesThePreferredRoomAtOnceAndNeverChoosesTheHub)
{
    std::vector<json> chosen;
    menu->setHubItems(hubRows(3, &chosen));
    menu->refresh();
    menu->view()->show();

    HubMenuItemViewItem* second = menu->hubItemAt(1);
    EXPECT_EQ(second->starImageName(), QStringLiteral("RoomPreferredOff"));
    click(second->preferredImageView());
    EXPECT_TRUE(PreferredRoomsHelper::isPreferred("ZVR@127.0.0.2"));
    EXPECT_FALSE(PreferredRoomsHelper::isPreferred("ZVR@127.0.0.1"));
    // The image is read straight after the click with no refresh(), so the item must update its
    // own star.
    EXPECT_EQ(second->starImageName(), QStringLiteral("RoomPreferredOn"));
    EXPECT_TRUE(chosen.empty());

    click(second->preferredImageView());
    EXPECT_FALSE(PreferredRoomsHelper::isPreferred("ZVR@127.0.0.2"));
    EXPECT_EQ(second->starImageName(), QStringLiteral("RoomPreferredOff"));
    EXPECT_TRUE(chosen.empty());

    // A reserved room keeps its mark while its preferred state toggles.
    MenuRows rows = hubRows(1, &chosen);
    // The reserved mark takes precedence over the preferred image. The helper's state is checked
    // separately, because the picture does not show the toggle.
    rows[0]->reserved = true;
    menu->setHubItems(rows);
    click(menu->hubItemAt(0)->preferredImageView());
    EXPECT_TRUE(PreferredRoomsHelper::isPreferred("ZVR@127.0.0.1"));
    EXPECT_EQ(menu->hubItemAt(0)->starImageName(), QStringLiteral("RoomReserved"));
    EXPECT_TRUE(chosen.empty());
}

// Mode 2 gives the multicam icon and mode 3 the auditorium one; the two flags drive the
// participants and HDMI marks.
TEST_F(MainMenuTest, HubRowsShowTheirRoomsState)
{
    MenuRows rows = hubRows(2);
    rows[0]->userDefined_2 = true;  // users
    rows[0]->userDefined_3 = true;  // HDMI
    rows[0]->userDefined_4 = 2;
    rows[1]->userDefined_4 = 3;
    menu->setHubItems(rows);
    HubMenuItemViewItem* busy = menu->hubItemAt(0);
    HubMenuItemViewItem* quiet = menu->hubItemAt(1);
    EXPECT_EQ(busy->titleText(), QStringLiteral("Room 1"));
    EXPECT_TRUE(busy->isBold());
    EXPECT_TRUE(busy->isParticipantsShown());
    EXPECT_TRUE(busy->isHdmiShown());
    EXPECT_EQ(busy->iconImageName(), QStringLiteral("HubModeMulticam"));
    EXPECT_FALSE(quiet->isBold());
    EXPECT_FALSE(quiet->isParticipantsShown());
    EXPECT_FALSE(quiet->isHdmiShown());
    EXPECT_EQ(quiet->iconImageName(), QStringLiteral("HubModeAuditorium"));
    // An unknown mode keeps the icon already shown, here that of mode 3, whereas mode 0 hides it.
    quiet->setIcon(5);
    EXPECT_EQ(quiet->iconImageName(), QStringLiteral("HubModeAuditorium"));
    quiet->setIcon(0);
    EXPECT_FALSE(quiet->isIconShown());
}

// Presenter row: the play status against the multipresentation flag.
TEST_F(MainMenuTest, PresenterRowButtonsFollowTheStatusAndMultipresentation)
{
    // One row of the table: the status and flag put in, then which buttons are visible, whether
    // pause is enabled and which image it carries.
    struct Case {
        int status;
        bool multi;
        bool play, stop, pause;
        bool pauseEnabled;
        const char* pauseImage;
    };
    // Multipresentation matters for statuses 1 to 3, where it keeps play visible beside stop and
    // pause. Status 0 shows play either way and status 4 shows none of the three. Pause is
    // disabled in status 2 alone.
    const Case cases[] = {
        {0, false, true, false, false, true, "PresenterPause"},
        {0, true, true, false, false, true, "PresenterPause"},
        {1, false, false, true, true, true, "PresenterPause"},
        {1, true, true, true, true, true, "PresenterPause"},
        {2, false, false, true, true, false, "PresenterResume"},
        {2, true, true, true, true, false, "PresenterResume"},
        {3, false, false, true, true, true, "PresenterResume"},
        {3, true, true, true, true, true, "PresenterResume"},
        {4, false, false, false, false, true, "PresenterResume"},
        {4, true, false, false, false, true, "PresenterResume"},
    };
    // The same item serves all cases in turn, so each status must also undo what the one before it
    // left behind.
    PresenterMenuItemViewItem* item = menu->presenterItem();
    for (const Case& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status) + (c.multi ? " multi" : " single"));
        presenterRow().userDefined_1 = c.status;
        presenterRow().multipresentation = c.multi;
        menu->refresh();
        EXPECT_EQ(!item->playImageButton->isHidden(), c.play);
        EXPECT_EQ(!item->stopImageButton->isHidden(), c.stop);
        EXPECT_EQ(!item->pauseResumeImageButton->isHidden(), c.pause);
        // Enabled state and image are checked even where the button is hidden, as in status 0.
        EXPECT_EQ(item->pauseResumeImageButton->isEnabled(), c.pauseEnabled);
        EXPECT_EQ(item->pauseResumeImageButton->imageName(), QString::fromLatin1(c.pauseImage));
    }

    // A pause under way, then nothing to present, then presenting: pause is back and enabled.
    for (int status : {2, 0, 1}) {
        presenterRow().userDefined_1 = status;
        menu->refresh();
    }
    // Status 2 had disabled the button and given it the resume image; status 1 must reverse both,
    // even with status 0 in between.
    EXPECT_TRUE(item->pauseResumeImageButton->isEnabled());
    EXPECT_EQ(item->pauseResumeImageButton->imageName(), QStringLiteral("PresenterPause"));

    // Unknown statuses change nothing.
    for (int status : {7, -1}) {
        presenterRow().userDefined_1 = status;
        menu->refresh();
        // The last known status was 1, and the multipresentation flag is still true from the last
        // table case. That combination shows both play and stop, and both must remain.
        EXPECT_FALSE(item->playImageButton->isHidden());
        EXPECT_FALSE(item->stopImageButton->isHidden());
    }

    // Lock and camera statuses, and the three hidden flags.
    presenterRow().userDefined_5 = 2;
    presenterRow().userDefined_3 = 1;
    presenterRow().userDefined_2 = false;
    // This is the one flag of the three set to true, and the speaker button is the one expected to
    // be hidden.
    presenterRow().userDefined_4 = true;
    presenterRow().userDefined_6 = false;
    menu->refresh();
    EXPECT_EQ(item->lockUnlockImageButton->imageName(), QStringLiteral("PresenterUnlock"));
    EXPECT_FALSE(item->lockUnlockImageButton->isHidden());
    EXPECT_EQ(item->addRemoveMyCameraImageButton->imageName(), QStringLiteral("PresenterAddMyCamera"));
    EXPECT_FALSE(item->openPresentationImageButton->isHidden());
    EXPECT_TRUE(item->setMeAsSpeakerImageButton->isHidden());
    EXPECT_FALSE(item->addPresentationImageButton->isHidden());
    // Lock statuses 2 and 3 share the unlock image, while 0 hides the button.
    presenterRow().userDefined_5 = 3;
    menu->refresh();
    EXPECT_EQ(item->lockUnlockImageButton->imageName(), QStringLiteral("PresenterUnlock"));
    presenterRow().userDefined_5 = 0;
    menu->refresh();
    EXPECT_TRUE(item->lockUnlockImageButton->isHidden());
}

TEST_F(MainMenuTest, PresenterButtonsReachTheRowsActionOnlyWhileTheRowIsEnabled)
{
    std::vector<json> pressed;
    presenterRow().action = [&](const MenuActionArgument& argument) { pressed.push_back(argument.info); };
    // Status 1 makes stop and pause visible and enabled, so the buttons themselves do not stand in
    // the way of the clicks below.
    presenterRow().userDefined_1 = 1;
    menu->refresh();
    menu->view()->show();

    click(menu->presenterItem()->stopImageButton);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0]["action"], "PRESENTATION_MENU_ACTION_STOP_PRESENTATION");
    EXPECT_EQ(pressed[0]["view"], pressed[0]["sender"]);

    // A click on the row itself does nothing.
    click(menu->presenterItem()->view());
    EXPECT_EQ(pressed.size(), 1u);

    // There is no refresh() after this, so the flag has to be looked up at the time of the click.
    // The pause button still looks and behaves as enabled.
    presenterRow().enabled = false;
    click(menu->presenterItem()->pauseResumeImageButton);
    EXPECT_EQ(pressed.size(), 1u);
}

// The code entry, with a hub whose answers the test gives when it chooses.
class CodeEntryTest : public MainMenuTest {
protected:
    void SetUp() override
    {
        // The base fixture must run first, since it creates the menu used here. Asking for the
        // code comes last, because hubs set during the entry are ignored.
        MainMenuTest::SetUp();
        menu->setHubItems(hubRows(3));
        menu->refresh();
        menu->view()->show();
        menu->forRoomNameAskPin(
            QStringLiteral("Board room"), QStringLiteral("ZVR@127.0.0.9"),
            [this](std::int32_t code, std::function<void(std::int32_t)> callback) {
                // Records the code and keeps the callback unanswered, so the check stays open
                // until a test calls it. answers[i] belongs to checked[i]; 0 refuses the code and
                // another value admits and is passed on to done.
                checked.push_back(code);
                answers.push_back(std::move(callback));
            },
            [this](std::int32_t code) { done.push_back(code); });
        pin = menu->getInsertPinViewController();
    }

    void typeCode(const QString& code)
    {
        // The cursor field is read again for each digit, because typing a digit moves the cursor
        // on.
        for (QChar digit : code) type(pin->pinField(pin->cursorField()), digit);
    }
    // The code reaches the check after the key press that completed it.
    bool waitForChecks(std::size_t count)
    {
        // Accepts more checks than asked for, so a surplus one does not time out here; the tests
        // compare the exact codes or count themselves.
        return test::waitUntil([&] { return checked.size() >= count; }, 3000);
    }
    // What the key presses and answers queued has run: a check they would start, or an end of the
    // entry, has had its turn.
    static void settle() { ASSERT_TRUE(test::drainEventLoop()); }

    // Borrowed from the menu, so it is valid only until TearDown() destroys that.
    InsertPinMenuItemViewController* pin = nullptr;
    std::vector<std::int32_t> checked;
    std::vector<std::function<void(std::int32_t)>> answers;
    // One value for each end of the entry: 0 for a cancel, otherwise the hub's answer.
    std::vector<std::int32_t> done;
};

// The code entry grows the popover away from its anchored edge: downwards under a status item at
// the top of the screen, upwards above one at the bottom (where it would otherwise run off the
// screen).
TEST_F(MainMenuTest, TheCodeEntryGrowsThePopoverAwayFromItsAnchoredEdge)
{
    // Without the presenter row the popover grows from 26 + 30 = 56 to 102. With it the start
    // would be 101, and a growth of 1 would hardly show which edge moves.
    presenterRow().hidden = true;
    for (Qt::Edge edge : {Qt::TopEdge, Qt::BottomEdge}) {
        SCOPED_TRACE(edge == Qt::TopEdge ? "anchored at the top" : "anchored at the bottom");
        menu->setHubItems(hubRows(1));
        menu->refresh();
        Popover popover(menu.get());
        popover.setAnchoredEdge(edge);
        popover.show();
        popover.fitToContent();
        popover.move(300, 500);
        // Taken after the fit and the move, so that later differences come from the code entry
        // alone.
        const QRect before = popover.geometry();

        menu->forRoomNameAskPin(QStringLiteral("Board room"), QStringLiteral("ZVR@127.0.0.9"),
                                [](std::int32_t, std::function<void(std::int32_t)>) {}, [](std::int32_t) {});
        menu->refresh();
        const QRect asking = popover.geometry();
        EXPECT_EQ(asking.height(), 26 + 76);
        ASSERT_GT(asking.height(), before.height());
        EXPECT_EQ(asking.left(), before.left());
        // The height differs, so just one of the two edges can stay. bottom() is top + height - 1
        // in a QRect, which does not matter when both sides use it.
        if (edge == Qt::TopEdge) EXPECT_EQ(asking.top(), before.top());
        else EXPECT_EQ(asking.bottom(), before.bottom());

        // Back to the list: the same edge stays.
        menu->pinAction(0);
        menu->refresh();
        if (edge == Qt::TopEdge) EXPECT_EQ(popover.geometry().top(), before.top());
        else EXPECT_EQ(popover.geometry().bottom(), before.bottom());
    }
}

TEST_F(CodeEntryTest, AskingACodeShowsOnlyHeaderEntryAndMessage)
{
    EXPECT_TRUE(menu->isAskingPin());
    // The entry's 76 replaces the presenter row and the hub list: 26 + 76 = 102.
    EXPECT_EQ(menu->refresh(), 26.0 + 76.0);
    menu->setUpdateAppNotificationHidden(false);
    menu->setHubItems(hubRows(5));  // ignored meanwhile
    EXPECT_EQ(menu->refresh(), 26.0 + 76.0);
    EXPECT_EQ(menu->hubList()->numberOfItems(), 0);
    menu->setMessage(QStringLiteral("Wrong code"), 0.0);
    // The message line is still added during the entry: 102 + 30 = 132. The application banner
    // switched on above is not.
    EXPECT_EQ(menu->refresh(), 26.0 + 76.0 + 30.0);
    EXPECT_EQ(menu->getHeaderViewController()->labelText(), QStringLiteral("Board room"));
    EXPECT_TRUE(menu->getHeaderViewController()->isSearchFieldHidden());
    EXPECT_FALSE(menu->getHeaderViewController()->isCancelIconHidden());
}

TEST_F(CodeEntryTest, ARefusedCodeClearsTheFieldsAndTheNextCodeIsAccepted)
{
    typeCode(QStringLiteral("0042"));
    ASSERT_TRUE(waitForChecks(1));
    // The code travels as a number, so "0042" arrives as 42 without its leading zeros.
    EXPECT_EQ(checked, (std::vector<std::int32_t>{42}));
    EXPECT_TRUE(menu->isCheckingCode());
    // All four fields are locked while the check runs, so the code under check cannot be altered.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(pin->pinField(i)->isReadOnly());

    answers[0](0);  // refused
    EXPECT_FALSE(menu->isCheckingCode());
    // The refusal takes effect within the callback. The entry starts over with the first field
    // alone open and does not report an end.
    EXPECT_EQ(pin->code(), QString());
    EXPECT_EQ(pin->cursorField(), 0);
    EXPECT_FALSE(pin->pinField(0)->isReadOnly());
    EXPECT_TRUE(pin->pinField(1)->isReadOnly());
    EXPECT_TRUE(done.empty());

    typeCode(QStringLiteral("1234"));
    ASSERT_TRUE(waitForChecks(2));
    EXPECT_EQ(checked, (std::vector<std::int32_t>{42, 1234}));
    answers[1](5150);
    // The hub's answer, not the typed code 1234, is what ends the entry and reaches the caller.
    EXPECT_EQ(done, (std::vector<std::int32_t>{5150}));
    EXPECT_FALSE(menu->isAskingPin());
    EXPECT_EQ(menu->pinViewHeight(), 0.0);
}

TEST_F(CodeEntryTest, ACancelDuringACheckWinsOverALateAcceptance)
{
    typeCode(QStringLiteral("1234"));
    ASSERT_TRUE(waitForChecks(1));
    click(menu->getHeaderViewController()->cancelImageView());
    // The cancel reports 0 at once, although the check has not been answered.
    EXPECT_EQ(done, (std::vector<std::int32_t>{0}));
    EXPECT_FALSE(menu->isAskingPin());
    EXPECT_FALSE(menu->getHeaderViewController()->isSearchFieldHidden());
    EXPECT_TRUE(menu->getHeaderViewController()->isCancelIconHidden());
    EXPECT_EQ(pin->pinField(0)->text(), QStringLiteral("0"));  // disabled

    answers[0](5150);  // the hub admits us after all
    settle();
    // The old callback can still be called after the entry ended. It must neither add 5150 to done
    // nor reopen the entry.
    EXPECT_EQ(done, (std::vector<std::int32_t>{0}));
    EXPECT_FALSE(menu->isAskingPin());

    // A second cancel does not end the entry twice.
    menu->pinAction(0);
    settle();
    EXPECT_EQ(done.size(), 1u);
}

TEST_F(CodeEntryTest, BackspaceDuringACheckSendsNoSecondCode)
{
    typeCode(QStringLiteral("1234"));
    ASSERT_TRUE(waitForChecks(1));
    // The fields are locked, so neither this key nor the two digits after it may change the code
    // or complete a new one.
    test::pressKey(pin->pinField(3), Qt::Key_Backspace);
    type(pin->pinField(2), u'5');
    type(pin->pinField(3), u'6');
    settle();
    EXPECT_EQ(checked.size(), 1u);
    EXPECT_EQ(pin->code(), QStringLiteral("1234"));

    // Even a code that arrives anyway waits for the running check.
    menu->pinAction(9999);
    // The code was handed to the menu directly, past the locked fields, so the menu itself has to
    // hold back a second check.
    settle();
    EXPECT_EQ(checked.size(), 1u);

    // Refusing the first code unlocks and empties the fields, which is what lets typeCode() start
    // again from the first one.
    answers[0](0);
    typeCode(QStringLiteral("4321"));
    ASSERT_TRUE(waitForChecks(2));
    EXPECT_EQ(checked.back(), 4321);
}

TEST_F(CodeEntryTest, TheCodeZeroCancelsWithoutACheck)
{
    // "0000" becomes the number 0, the same value that pinAction() takes as a cancel, so it ends
    // the entry without asking the hub.
    typeCode(QStringLiteral("0000"));
    // Waits on done, because checked is expected to stay empty.
    ASSERT_TRUE(test::waitUntil([&] { return !done.empty(); }, 3000));
    EXPECT_EQ(done, (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(checked.empty());
    EXPECT_FALSE(menu->isAskingPin());
    // The list was emptied for the entry, so header and presenter row remain: 26 + 45 = 71.
    EXPECT_EQ(menu->refresh(), 26.0 + 45.0);  // the hubs come back with the next update
}

TEST_F(CodeEntryTest, FieldsMoveOnAndBackAndRefuseWhatIsNoDigit)
{
    type(pin->pinField(0), u'5');
    EXPECT_EQ(pin->cursorField(), 1);
    test::pressKey(pin->pinField(1), Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_EQ(pin->code(), QStringLiteral("5"));
    type(pin->pinField(1), u'3');
    EXPECT_EQ(pin->cursorField(), 2);
    // Backspace in the still empty third field deletes the 3 in the second and returns there. The
    // second field opens again, the third locks and the 5 stays.
    test::pressKey(pin->pinField(2), Qt::Key_Backspace);
    EXPECT_EQ(pin->code(), QStringLiteral("5"));
    EXPECT_EQ(pin->pinField(0)->text(), QStringLiteral("5"));
    EXPECT_EQ(pin->pinField(1)->text(), QString());
    EXPECT_EQ(pin->cursorField(), 1);
    EXPECT_FALSE(pin->pinField(1)->isReadOnly());
    EXPECT_TRUE(pin->pinField(2)->isReadOnly());
}

}  // namespace
}  // namespace tessura::ui
