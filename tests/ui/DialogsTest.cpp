// Message dialogs: the content and the service that shows them one at a time.

#include "tests/ui/UiTestHelpers.h"
#include "platform/dispatch/Dispatch.h"
#include "ui/controls/CustomButton.h"
#include "ui/dialogs/DialogService.h"
#include "ui/dialogs/DialogViewController.h"
#include "ui/style/Appearance.h"
#include "ui/tools/Screenshot.h"
#include "ui/windows/Window.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace tessura::ui {
namespace {

// TEST_F builds a new fixture for each test, so no dialog, queue or recorded answer carries over
// from one test to the next.
class DialogServiceTest : public ::testing::Test {
protected:
    // Without a second text the dialog has one button. The completion adds one entry to answers
    // per call, so a test can check the order of the answers as well as how many came.
    DialogRequest request(const QString& message, std::optional<QString> second = std::nullopt, bool modal = false)
    {
        DialogRequest r;
        r.messageText = message;
        r.captionText = QStringLiteral("Caption");
        r.firstButtonText = QStringLiteral("OK");
        r.secondButtonText = std::move(second);
        r.modal = modal;
        // The message is copied into the callback because it runs long after this function has
        // returned. It also holds the fixture's pointer, so the fixture must outlive the request.
        r.complete = [this, message](bool first) { answers.emplace_back(message, first); };
        return r;
    }
    // Waits until this very dialog is up. The controller is tested for null before it is used,
    // since none exists before the first dialog or after the last. The text is compared because
    // the dialog before it may still be on screen.
    bool waitForDialog(const QString& message)
    {
        return test::waitUntil([&] {
            return service.currentController() && service.currentWindow()->isVisible() &&
                   service.currentController()->messageTextField()->text() == message;
        });
    }

    DialogService service;
    std::vector<std::pair<QString, bool>> answers;
};

TEST_F(DialogServiceTest, ASecondDialogWaitsForTheFirstAndGetsItsAnswer)
{
    service.show(request("first", QStringLiteral("Cancel")));
    service.show(request("second"));
    ASSERT_TRUE(waitForDialog("first"));
    // The second request was posted after the first: once it has been taken in, it waits.
    ASSERT_TRUE(test::drainEventLoop());
    // The dialog on screen is not counted: two requests, one shown, leave 1 waiting.
    EXPECT_EQ(service.waitingCount(), 1u);

    service.currentController()->secondButton()->click();
    ASSERT_TRUE(waitForDialog("second"));
    service.currentController()->firstButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 2; }));
    // The second button answers false and the first true. Comparing the whole vector also checks
    // that the answers came in the order of the requests.
    EXPECT_EQ(answers, (std::vector<std::pair<QString, bool>>{{"first", false}, {"second", true}}));
    // The window may go a little after the answer has arrived, so this waits instead of checking
    // at once.
    EXPECT_TRUE(test::waitUntil([&] { return service.currentWindow() == nullptr; }));
}

TEST_F(DialogServiceTest, AWindowClosedWithoutAButtonAnswersNotTheFirstButtonOnce)
{
    service.show(request("closed"));
    ASSERT_TRUE(waitForDialog("closed"));
    service.currentWindow()->closeWindow();
    ASSERT_TRUE(test::waitUntil([&] { return !answers.empty(); }));
    // A second answer would be on its way by now.
    ASSERT_TRUE(test::drainEventLoop());
    // A duplicate answer would make this vector two entries long, which is why the queue is
    // drained before the comparison.
    EXPECT_EQ(answers, (std::vector<std::pair<QString, bool>>{{"closed", false}}));
}

TEST_F(DialogServiceTest, ReturnPressesTheDefaultFirstButton)
{
    service.show(request("return", QStringLiteral("Cancel")));
    ASSERT_TRUE(waitForDialog("return"));
    DialogViewController* controller = service.currentController();
    EXPECT_TRUE(controller->firstButton()->isDefault());
    EXPECT_FALSE(controller->secondButton()->isDefault());
    // The key goes to the dialog's view and not to the button, so the test covers the way from the
    // content to the default button.
    test::pressKey(controller->view(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<std::pair<QString, bool>>{{"return", true}}));
}

TEST_F(DialogServiceTest, TheWindowLookAndModality)
{
    service.show(request("modal", std::nullopt, true));
    ASSERT_TRUE(waitForDialog("modal"));
    // The pointer is kept so that the checks after endModalSession() look at the same window and
    // not at a replacement.
    Window* window = service.currentWindow();
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(window->level(), WindowLevel::ModalPanel);
    EXPECT_TRUE(window->isStandardButtonHidden(WindowButton::Close));
    EXPECT_TRUE(window->windowTitle().isEmpty());
    // One button: the nil second title hides the second button.
    EXPECT_FALSE(service.currentController()->secondButton()->isVisible());
    EXPECT_TRUE(service.currentController()->firstButton()->isVisible());

    // Ending the modal session leaves the dialog up, and its answer still comes.
    service.endModalSession();
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_TRUE(window->isVisible());
    service.currentController()->firstButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<std::pair<QString, bool>>{{"modal", true}}));
}

TEST_F(DialogServiceTest, RequestsFromOtherThreadsAreShownOnTheMainThread)
{
    // Atomic because the test cannot assume which thread runs the completion; that is what it
    // finds out.
    std::atomic<bool> mainThread{false};
    DialogRequest r = request("thread");
    // This replaces the fixture's callback, so answers stays empty here. The flag stays false if
    // the completion runs on another thread, and the last wait then times out.
    r.complete = [&](bool) { mainThread = dispatch::isMainThread(); };
    dispatch::Semaphore sent;
    dispatch::globalQueue().async([&] {
        service.show(r);
        sent.signal();
    });
    // A zero timeout only asks whether the signal has come. Blocking here would hold up the main
    // thread, which has to show the dialog. The wait also keeps r and sent alive while the worker
    // uses them by reference.
    ASSERT_TRUE(test::waitUntil([&] { return sent.wait(0.0); }));
    ASSERT_TRUE(waitForDialog("thread"));
    service.currentController()->firstButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return mainThread.load(); }));
}

TEST(DialogViewController, TitleBarAndButtons)
{
    DialogViewController controller;
    std::vector<bool> presses;
    controller.setCallback([&](bool first) { presses.push_back(first); });

    // Without a title the bar shows the client's name; the icon sits left of the centred title.
    controller.setDialogTitle(std::nullopt);
    EXPECT_EQ(controller.titlebarTextField()->text(), displayName());
    controller.setDialogTitle(QStringLiteral("Install the virtual devices"));
    EXPECT_EQ(controller.titlebarTextField()->text(), "Install the virtual devices");
    // The centre is an offset from the middle of the bar: half the title's width, then 10 more to
    // the left. A title 200 wide puts it at -110.
    EXPECT_DOUBLE_EQ(controller.titlebarIconCenter(), -controller.titlebarTextField()->sizeHint().width() * 0.5 - 10.0);

    controller.setFirstButtonTitle(std::nullopt, false);
    EXPECT_TRUE(controller.firstButton()->title().isEmpty());
    // The view is never shown in this test, so isVisible() would be false for both buttons.
    // isVisibleTo() tells whether a button would show along with the view.
    EXPECT_FALSE(controller.firstButton()->isVisibleTo(controller.view()));
    controller.setSecondButtonTitle(QStringLiteral("Later"), false);
    EXPECT_TRUE(controller.secondButton()->isVisibleTo(controller.view()));

    // Return with no default button presses nothing.
    test::pressKey(controller.view(), Qt::Key_Return);
    EXPECT_TRUE(presses.empty());
    controller.secondButton()->click();
    controller.secondButton()->click();
    // Two clicks give one entry: the controller reports only the first press, and false stands for
    // the second button.
    EXPECT_EQ(presses, std::vector<bool>{false});
}

TEST(DialogViewController, TheTitleBarShowsTheClientsIconLeftOfTheTitle)
{
    DialogViewController controller;
    controller.setDialogTitle(QStringLiteral("Install the virtual devices"));
    const QImage picture = grabImage(*controller.view());
    // The icon's offset counts from the middle, so half the picture's width is added to get a
    // column: 400 wide with an offset of -110 gives column 90.
    const int iconX = static_cast<int>(std::lround(picture.width() / 2.0 + controller.titlebarIconCenter()));
    const int middle = static_cast<int>(DialogViewController::kTitleBarHeight / 2);
    EXPECT_NE(picture.pixelColor(iconX, middle), QColor(Qt::white));
    // Nothing is drawn between the icon and the title.
    EXPECT_EQ(picture.pixelColor(iconX + 9, middle), QColor(Qt::white));
}

}  // namespace
}  // namespace tessura::ui
