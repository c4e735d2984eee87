// The multicam layout panel and its undocked copy: the hub status mirrored into the controls, the
// hub calls the controls make, the one timer slot that status and layout choices share, the
// preview's letterbox and the dock and undock buttons.

#include "common/Keys.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/ui/UiTestHelpers.h"
#include "ui/windows/Letterbox.h"
#include "ui/windows/MulticamControls.h"
#include "ui/windows/MulticamViewController.h"
#include "ui/windows/UndockedMulticamViewController.h"
#include "ui/windows/Window.h"

#include <QAbstractButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessura::ui {
namespace {

using json = nlohmann::json;
using L = MulticamLayout;
using P = MulticamPosition;

// Fills MulticamControls by position, so the parameters have to stay in the order of that struct's
// fields. Six of the eight are bools, and the compiler would accept two swapped ones without a
// word. In the first grid case, `true, P::None, false, false, true, false, false` reads as layout
// radios usable, position radios not, fill off, remove on, lock off and lock box disabled.
MulticamControls state(L layout, bool layoutsEnabled, P position, bool positionsEnabled, bool fill, bool remove,
                       bool lock, bool lockEnabled)
{
    return MulticamControls{layout, layoutsEnabled, position, positionsEnabled, fill, remove, lock, lockEnabled};
}

// Failure text for a mismatch. Layout, position and lock each carry a trailing + when usable and -
// when disabled; the enums print as their integer values and the flags as 0 or 1.
std::string describe(const MulticamControls& c)
{
    return "layout " + std::to_string(int(c.layout)) + (c.layoutRadiosEnabled ? "+" : "-") + " position " +
           std::to_string(int(c.position)) + (c.positionRadiosEnabled ? "+" : "-") + " fill " +
           std::to_string(c.fill) + " remove " + std::to_string(c.remove) + " lock " + std::to_string(c.lock) +
           (c.lockEnabled ? "+" : "-");
}

// Each case runs one status over a known earlier state and compares the whole struct, so a field
// that the status should have left alone is checked as well as those it changes.
TEST(MulticamControls, StatusIsMirroredIntoTheControls)
{
    // Everything on and usable, so each case shows what its status changes.
    const MulticamControls busy = state(L::ActiveSpeaker, true, P::Right, true, true, false, false, true);
    // Starts with no layout and no position chosen. The first locked case relies on this: its
    // status selects no radio, so None is carried through to the expected value.
    const MulticamControls fresh;
    struct Case {
        const char* name;
        MulticamControls before;
        json status;
        MulticamControls expected;
    };
    // The expected values follow a few rules. Remove is the inverse of webcamIncluded, so a
    // missing or mistyped flag turns it on. A layout or position that is not recognised keeps the
    // earlier radio. For example, the empty status over `busy` keeps ActiveSpeaker and Right with
    // their radios usable, but clears fill, sets remove and disables the lock box.
    const Case cases[] = {
        {"grid with the room camera left out: radios and lock off, remove on", fresh,
         {{"layoutMode", "EQUAL"}, {"webcamIncluded", false}},
         state(L::Grid, true, P::None, false, false, true, false, false)},
        {"room camera locked, no thumbnails: all seven radios disabled", fresh,
         {{"layoutMode", "WEBCAM"}, {"thumbnailsVisible", false}, {"webcamIncluded", true}},
         state(L::None, false, P::None, false, false, false, true, true)},
        {"room camera locked with thumbnails: positions stay usable", busy,
         {{"layoutMode", "WEBCAM"}, {"thumbnailsVisible", true}, {"webcamIncluded", true}},
         state(L::ActiveSpeaker, false, P::Right, true, false, false, true, true)},
        {"active speaker with thumbnails at the left, filled", fresh,
         {{"layoutMode", "ACTIVESPEAKER"}, {"thumbnailsVisible", true}, {"thumbnailsPosition", "LEFT"},
          {"fillVideo", true}, {"webcamIncluded", true}},
         state(L::ActiveSpeakerAndThumbnails, true, P::Left, true, true, false, false, true)},
        {"active speaker without thumbnails: positions disabled", busy,
         {{"layoutMode", "ACTIVESPEAKER"}, {"thumbnailsVisible", false}, {"webcamIncluded", true}},
         state(L::ActiveSpeaker, true, P::Right, false, false, false, false, true)},
        {"hub flags as integers", fresh,
         {{"layoutMode", "ACTIVESPEAKER"}, {"thumbnailsVisible", 1}, {"fillVideo", 1}, {"webcamIncluded", 1},
          {"thumbnailsPosition", "BOTTOM"}},
         state(L::ActiveSpeakerAndThumbnails, true, P::Bottom, true, true, false, false, true)},
        {"an unknown layout and position leave the radios, the lock goes off", busy,
         {{"layoutMode", "MOSAIC"}, {"thumbnailsPosition", "MIDDLE"}, {"fillVideo", true}, {"webcamIncluded", true}},
         state(L::ActiveSpeaker, true, P::Right, true, true, false, false, true)},
        {"an empty status reads as all false", busy, json::object(),
         state(L::ActiveSpeaker, true, P::Right, true, false, true, false, false)},
        {"values of the wrong type read as no match", busy,
         {{"layoutMode", 1}, {"thumbnailsPosition", 2}, {"fillVideo", "yes"}, {"webcamIncluded", "true"}},
         state(L::ActiveSpeaker, true, P::Right, true, false, true, false, false)},
        {"a status that is not a dictionary", busy, json::array({1, 2}),
         state(L::ActiveSpeaker, true, P::Right, true, false, true, false, false)},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure. The check below is an EXPECT, so one wrong case does
        // not hide the ones after it.
        SCOPED_TRACE(c.name);
        const MulticamControls got = controlsForStatus(c.status, c.before);
        EXPECT_EQ(got, c.expected) << describe(got) << " expected " << describe(c.expected);
    }
}

TEST(MulticamControls, LockingTheRoomCameraAfterTheGridLeavesTheLockBoxUsable)
{
    // After a grid the lock box is disabled; the locked layout then disables the layout radios. If
    // the lock box stayed disabled, nothing in the panel could leave the locked layout.
    MulticamControls c = controlsForStatus({{"layoutMode", "EQUAL"}, {"webcamIncluded", true}}, {});
    // Guards the premise: if the grid left the lock box usable, the second status would have
    // nothing to re-enable and the test would prove nothing.
    ASSERT_FALSE(c.lockEnabled);
    // The result of the first status goes in as the earlier state, which is how the disabled lock
    // box reaches the locked layout.
    c = controlsForStatus({{"layoutMode", "WEBCAM"}, {"webcamIncluded", true}}, c);
    EXPECT_TRUE(c.lock);
    EXPECT_TRUE(c.lockEnabled);
    EXPECT_FALSE(c.layoutRadiosEnabled);
    // The locked layout has no radio of its own, so the grid radio stays selected although it can
    // no longer be clicked.
    EXPECT_EQ(c.layout, L::Grid);
}

// Checks the mapping from a control to its hub calls without a panel or a timer. The calls are
// compared as a vector, so their order counts: the layout mode has to go out before the thumbnails
// flag.
TEST(MulticamControls, EachControlMakesItsHubCalls)
{
    using C = MulticamControl;
    using E = std::optional<MulticamEnabling>;
    const std::string mode = "zvrnet.message.set_layout_mode";
    const std::string thumbs = "zvrnet.message.show_thumbnails";
    const std::string position = "zvrnet.message.set_thumbnails_position";
    struct Case {
        C control;
        bool on;
        std::vector<MulticamHubCall> calls;
        // Empty for a control that has no delayed enabling step, which is different from a step
        // that disables both parts.
        E enabling;
    };
    // Active speaker without thumbnails is the case whose two enabling flags differ, so it would
    // show them being swapped. Turning the lock off has no call of its own kind; it asks for the
    // active speaker layout instead.
    const Case cases[] = {
        {C::GridRadio, true, {{mode, {"EQUAL"}}}, MulticamEnabling{false, false}},
        {C::ActiveSpeakerRadio, true, {{mode, {"ACTIVESPEAKER"}}, {thumbs, {false}}}, MulticamEnabling{false, true}},
        {C::ActiveSpeakerAndThumbnailsRadio, true, {{mode, {"ACTIVESPEAKER"}}, {thumbs, {true}}},
         MulticamEnabling{true, true}},
        {C::TopRadio, true, {{position, {"TOP"}}}, std::nullopt},
        {C::RightRadio, true, {{position, {"RIGHT"}}}, std::nullopt},
        {C::LeftRadio, true, {{position, {"LEFT"}}}, std::nullopt},
        {C::BottomRadio, true, {{position, {"BOTTOM"}}}, std::nullopt},
        {C::FillBox, true, {{"zvrnet.message.fill_video", {1}}}, std::nullopt},
        {C::FillBox, false, {{"zvrnet.message.fill_video", {0}}}, std::nullopt},
        {C::RemoveBox, true, {{"zvrnet.message.exclude_webcam", {1}}}, std::nullopt},
        {C::RemoveBox, false, {{"zvrnet.message.exclude_webcam", {0}}}, std::nullopt},
        {C::LockBox, true, {{mode, {"WEBCAM"}}}, std::nullopt},
        {C::LockBox, false, {{mode, {"ACTIVESPEAKER"}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.control)) + (c.on ? " on" : " off"));
        const MulticamAction action = actionForControl(c.control, c.on);
        EXPECT_EQ(action.calls, c.calls);
        EXPECT_EQ(action.enabling, c.enabling);
        // The hub tells booleans from integers: the thumbnails flag is a boolean, fill and
        // exclude are integers.
        for (const MulticamHubCall& call : action.calls) {
            if (call.procedure == thumbs) {
                EXPECT_TRUE(call.args.at(0).is_boolean());
            }
            if (call.procedure.find("fill_video") != std::string::npos ||
                call.procedure.find("exclude_webcam") != std::string::npos) {
                // The equality check above cannot replace this one, because nlohmann::json treats
                // 1 and 1.0 as equal; a floating-point argument would pass there and fail here.
                EXPECT_TRUE(call.args.at(0).is_number_integer());
            }
        }
    }
}

// The picture is scaled by the smaller of the two area-to-picture ratios and the space left over
// is split evenly. For 1920x1080 in 640x480 the ratio is 1/3, giving 640x360; the 120 left in
// height become 60 and 60.
TEST(Letterbox, MarginsKeepThePicturesAspectRatio)
{
    struct Case {
        double w, h, areaW, areaH;
        std::optional<LetterboxMargins> expected;
    };
    // The first pair of margins is vertical and the second horizontal. 640x480 in 1920x1080 scales
    // by 2.25 to 1440x1080, leaving 240 on each side. Halves are not rounded: 1280x720 in
    // 1000x1000 is 562.5 high, so 218.75 remain above and below. An empty area gives zero margins,
    // while a picture with a zero dimension has no aspect ratio and gives no margins at all.
    const Case cases[] = {
        {1920, 1080, 640, 480, LetterboxMargins{60, 60, 0, 0}},
        {640, 480, 1920, 1080, LetterboxMargins{0, 0, 240, 240}},
        {1280, 720, 1000, 1000, LetterboxMargins{218.75, 218.75, 0, 0}},
        {720, 1280, 1000, 1000, LetterboxMargins{0, 0, 218.75, 218.75}},
        {1280, 720, 1280, 720, LetterboxMargins{0, 0, 0, 0}},
        {1280, 720, 0, 0, LetterboxMargins{0, 0, 0, 0}},
        {0, 720, 640, 480, std::nullopt},
        {1280, 0, 640, 480, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.areaW) + "x" +
                     std::to_string(c.areaH));
        EXPECT_EQ(letterboxMargins(c.w, c.h, c.areaW, c.areaH), c.expected);
    }
}

// A hub caller that records the calls and keeps their completions for the test to answer.
struct FakeHub {
    struct Call {
        std::string procedure;
        json args;
        // Stays unanswered until the test invokes it, so a test decides when the answer comes,
        // whether it is a refusal, and on which thread.
        MulticamViewController::HubCallCompletion completion;
    };
    std::vector<Call> calls;
    // The returned function holds a pointer to this FakeHub, so the hub has to stay in place and
    // alive for as long as the panel may call it.
    MulticamViewController::HubCall caller()
    {
        return [this](const std::string& p, const json& a, MulticamViewController::HubCallCompletion c) {
            calls.push_back({p, a, std::move(c)});
        };
    }
    // Leaves out the completions so that calls can be compared by procedure and arguments, in the
    // order they were made.
    std::vector<std::pair<std::string, json>> sent() const
    {
        std::vector<std::pair<std::string, json>> out;
        for (const Call& c : calls) out.emplace_back(c.procedure, c.args);
        return out;
    }
};

// Also true when no timer was ever started, so it shows just that nothing is pending; what ran has
// to be proved by the checks that follow it.
bool timerDone(MulticamViewController& panel)
{
    return test::waitUntil([&] { return !panel.isUpdateControlsTimerPending(); }, 2000);
}

const json kGrid = {{"layoutMode", "EQUAL"}, {"webcamIncluded", true}, {"thumbnailsPosition", "TOP"}};
const json kSpeaker = {{"layoutMode", "ACTIVESPEAKER"}, {"thumbnailsVisible", true}, {"webcamIncluded", true},
                       {"thumbnailsPosition", "RIGHT"}};
// Names neither the thumbnails' visibility nor their position, so applying it disables the
// position radios and leaves the chosen position as it was.
const json kLocked = {{"layoutMode", "WEBCAM"}, {"webcamIncluded", true}, {"fillVideo", true}};

TEST(MulticamPanel, OfThreeStatusesInAQuarterSecondOnlyTheLastIsApplied)
{
    MulticamViewController panel;
    panel.view();
    // The state the surviving status is expected to build on. Comparing against
    // controlsForStatus(kLocked, before) below would fail if one of the dropped statuses had been
    // applied in between.
    const MulticamControls before = panel.controls();
    panel.updateControls(kGrid);
    panel.updateControls(kSpeaker);
    panel.updateControls(kLocked);
    // Nothing is applied at once.
    EXPECT_EQ(panel.controls(), before);
    ASSERT_TRUE(timerDone(panel));
    EXPECT_EQ(panel.controls(), controlsForStatus(kLocked, before));
    // The grid never showed: a grid first would have left the layout radio on.
    EXPECT_EQ(panel.controls().layout, L::None);
}

TEST(MulticamPanel, ControlsSendTheirCallsAndEnableAQuarterSecondLater)
{
    MulticamViewController panel;
    FakeHub hub;
    panel.setHubCall(hub.caller());
    // Starts from a grid, where the position radios are disabled, so finding them enabled later
    // can be put down to the click.
    panel.updateControls(kGrid);
    ASSERT_TRUE(timerDone(panel));
    ASSERT_FALSE(panel.controls().positionRadiosEnabled);

    // click() runs its handlers before it returns, which is why the two calls can be checked
    // without waiting, while the position radios still show the old state.
    panel.button(MulticamControl::ActiveSpeakerAndThumbnailsRadio)->click();
    EXPECT_EQ(hub.sent(), (std::vector<std::pair<std::string, json>>{
                              {"zvrnet.message.set_layout_mode", {"ACTIVESPEAKER"}},
                              {"zvrnet.message.show_thumbnails", {true}}}));
    EXPECT_FALSE(panel.controls().positionRadiosEnabled);
    ASSERT_TRUE(timerDone(panel));
    EXPECT_TRUE(panel.controls().positionRadiosEnabled);
    EXPECT_TRUE(panel.controls().lockEnabled);

    hub.calls.clear();
    panel.button(MulticamControl::FillBox)->click();
    // click() does nothing on a disabled button, so this call depends on the enabling step above
    // having run.
    panel.button(MulticamControl::LeftRadio)->click();
    EXPECT_EQ(hub.sent(), (std::vector<std::pair<std::string, json>>{
                              {"zvrnet.message.fill_video", {1}},
                              {"zvrnet.message.set_thumbnails_position", {"LEFT"}}}));
    // Fill and position choices carry no enabling step, so they must leave the timer slot alone;
    // otherwise they would push out a waiting status.
    EXPECT_FALSE(panel.isUpdateControlsTimerPending());
}

TEST(MulticamPanel, AClickWithinAQuarterSecondOfAStatusReplacesIt)
{
    MulticamViewController panel;
    FakeHub hub;
    panel.setHubCall(hub.caller());
    panel.view();
    panel.updateControls(kLocked);
    // Has to come while the locked status is still waiting: once applied, it would disable this
    // radio and the click would do nothing.
    panel.button(MulticamControl::GridRadio)->click();
    ASSERT_TRUE(timerDone(panel));
    // The locked status was dropped: the lock box is off, and the grid's enabling step ran.
    EXPECT_FALSE(panel.controls().lock);
    EXPECT_FALSE(panel.controls().lockEnabled);
    EXPECT_FALSE(panel.controls().positionRadiosEnabled);
}

TEST(MulticamPanel, WithoutAHubOrWhenTheHubRefusesTheControlsShowTheHubsLastStatus)
{
    MulticamViewController panel;
    panel.updateControls(kSpeaker);
    ASSERT_TRUE(timerDone(panel));
    // What the controls must return to whenever a choice is not accepted, here the speaker layout
    // with thumbnails at the right.
    const MulticamControls mirrored = panel.controls();

    // No session yet: nothing is sent and the clicked radio goes back.
    panel.button(MulticamControl::GridRadio)->click();
    panel.button(MulticamControl::FillBox)->click();
    EXPECT_EQ(panel.controls(), mirrored);
    EXPECT_FALSE(panel.isUpdateControlsTimerPending());

    FakeHub hub;
    panel.setHubCall(hub.caller());
    panel.button(MulticamControl::GridRadio)->click();
    ASSERT_EQ(hub.calls.size(), 1u);
    // The clicked radio stays on while the hub has not answered; it goes back only on a refusal.
    EXPECT_EQ(panel.controls().layout, L::Grid);
    hub.calls[0].completion(false, json());
    // The refusal is answered on the main thread and takes effect at once, so no wait is needed
    // here.
    EXPECT_EQ(panel.controls(), mirrored);
    EXPECT_FALSE(panel.isUpdateControlsTimerPending()) << "the enabling step of a refused choice still runs";

    // A refusal that arrives after a newer status does not undo it.
    panel.button(MulticamControl::LockBox)->click();
    ASSERT_EQ(hub.calls.size(), 2u);
    panel.updateControls(kLocked);
    ASSERT_TRUE(timerDone(panel));
    // Refuses the lock click after kLocked has been applied. Going back to the state before the
    // click would switch the lock off, so the box still being on shows that the newer status won.
    hub.calls[1].completion(false, json());
    EXPECT_TRUE(panel.controls().lock);
}

TEST(MulticamPanel, TheStatusIsFetchedEachTimeThePanelAppears)
{
    MulticamViewController silent;
    silent.view()->show();  // no hub: nothing to fetch, nothing breaks
    silent.view()->hide();

    MulticamViewController panel;
    FakeHub hub;
    panel.setHubCall(hub.caller());
    panel.view()->show();
    ASSERT_EQ(hub.sent(), (std::vector<std::pair<std::string, json>>{{"zvrnet.message.get_status", json::array()}}));
    // The status is the first element of the answer's array, not the answer itself.
    hub.calls[0].completion(true, json::array({kSpeaker}));
    ASSERT_TRUE(timerDone(panel));
    EXPECT_EQ(panel.controls().layout, L::ActiveSpeakerAndThumbnails);
    EXPECT_EQ(panel.controls().position, P::Right);

    panel.view()->hide();
    panel.view()->show();
    ASSERT_EQ(hub.calls.size(), 2u);
    const MulticamControls before = panel.controls();
    // Carries a usable grid on purpose: if the error flag were ignored, a timer would start and
    // the layout would change.
    hub.calls[1].completion(false, json::array({kGrid}));  // an error changes nothing
    hub.calls[1].completion(true, json::array());           // nor does an answer without a status
    EXPECT_FALSE(panel.isUpdateControlsTimerPending());
    EXPECT_EQ(panel.controls(), before);

    // An answer from another thread is applied on the main thread.
    panel.view()->hide();
    panel.view()->show();
    ASSERT_EQ(hub.calls.size(), 3u);
    std::thread([&] { hub.calls[2].completion(true, json::array({kGrid})); }).join();
    // Waits for the layout and not for the timer, because the answer may not have reached the main
    // thread yet; with no timer pending at that moment, timerDone could succeed too early.
    ASSERT_TRUE(test::waitUntil([&] { return panel.controls().layout == L::Grid; }, 2000));
}

TEST(MulticamPreview, ThePreviewIsMadeOnceAndLetterboxedInItsArea)
{
    UndockedMulticamViewController undocked;
    // Asked for before the view is loaded, so the handle has to exist without it and then survive
    // the loading.
    const std::uint64_t handle = undocked.getPreviewView();
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(surface::surfaceForHandle(handle));
    // Loading the view keeps the preview the engine was already given.
    QWidget* root = undocked.view();
    EXPECT_EQ(undocked.getPreviewView(), handle);
    EXPECT_EQ(undocked.previewWidget()->parentWidget(), undocked.multicamContentView());

    // 22 of the height go to the part above the preview area, so this leaves the area the 640x480
    // that the margins below are worked out from.
    root->resize(640, 480 + 22);
    root->show();
    ASSERT_EQ(undocked.multicamContentView()->size(), QSize(640, 480));
    undocked.setWidth(1920, 1080);
    EXPECT_EQ(undocked.margins(), (LetterboxMargins{60, 60, 0, 0}));
    // The margins applied to the widget: 60 down from the top, and 480 - 60 - 60 = 360 high.
    EXPECT_EQ(undocked.previewWidget()->geometry(), QRect(0, 60, 640, 360));

    // A size with a 0 dimension leaves the margins, also through later resizes.
    undocked.setWidth(0, 1080);
    EXPECT_EQ(undocked.margins(), (LetterboxMargins{60, 60, 0, 0}));
    root->resize(640, 300 + 22);
    // With the earlier 1920x1080 still in effect, a 640x300 area would get no vertical margins and
    // about 53 at each side. The unchanged 60s show that the size with the 0 is the one
    // remembered.
    EXPECT_EQ(undocked.margins(), (LetterboxMargins{60, 60, 0, 0}));

    // A new size and resize of the window letterbox again; the size may come from any thread.
    root->resize(1920, 1080 + 22);
    std::thread([&] { undocked.setWidth(640, 480); }).join();
    // The size comes from another thread and may be applied after join() returns, hence the wait.
    // 640x480 in the new 1920x1080 area leaves 240 on each side.
    ASSERT_TRUE(test::waitUntil([&] { return undocked.margins() == LetterboxMargins{0, 0, 240, 240}; }, 2000));
}

TEST(MulticamPreview, ThePanelsPreviewAreaIsWhereTheUndockedWindowGoes)
{
    MulticamViewController panel;
    panel.view()->resize(640, 600);
    const QPoint point = panel.getPreviewPoint();
    EXPECT_GT(point.y(), 22);  // below the title bar and the preview label
    // The point is in the coordinates of the panel's view and marks the top left corner of the
    // preview area. The view is never shown in this test, so the point has to be right without
    // that.
    EXPECT_EQ(panel.multicamContentView()->mapTo(panel.view(), QPoint(0, 0)), point);
}

// Records the notifications of a name and whether the window was still open when each came.
struct DockPosts {
    explicit DockPosts(const char* name, QWidget* window)
    {
        // The observer keeps pointers to this object and to the window. The destructor therefore
        // has to remove it, and the window has to outlive this object, which the test ensures by
        // declaring the window first.
        _token = NotificationCenter::defaultCenter().addObserver(name, nullptr, [this, window](const Notification& n) {
            objects.push_back(n.object);
            windowOpenAtPost.push_back(window->isVisible());
        });
    }
    ~DockPosts() { NotificationCenter::defaultCenter().removeObserver(_token); }
    std::vector<const void*> objects;
    // Runs parallel to `objects`, one entry for each post. Reading the visibility inside the
    // observer is what tells posting before the close from posting after it.
    std::vector<bool> windowOpenAtPost;

private:
    NotificationCenter::Token _token;
};

TEST(MulticamPreview, DockAndUndockPostThenCloseTheirWindow)
{
    struct Case {
        const char* name;
        bool docked;
    };
    for (const Case c : {Case{notes::UndockEvent, true}, Case{notes::DockEvent, false}}) {
        SCOPED_TRACE(c.name);
        MulticamViewController panel;
        UndockedMulticamViewController undocked;
        // The cast gives both arms of the conditional the shared base type; the two controller
        // classes would otherwise have no common type to refer to.
        MulticamPreviewController& controller =
            c.docked ? static_cast<MulticamPreviewController&>(panel) : undocked;
        Window window(&controller);
        window.show();
        DockPosts posts(c.name, &window);
        // Listens for the opposite notification, so a button that posts both, or the wrong one, is
        // caught.
        DockPosts other(c.docked ? notes::DockEvent : notes::UndockEvent, &window);
        controller.multicamUndockButton()->click();
        // Exactly one post, with no sender object. It is checked straight after the click, so the
        // post has to be delivered before click() returns.
        ASSERT_EQ(posts.objects, std::vector<const void*>{nullptr});
        EXPECT_EQ(posts.windowOpenAtPost, std::vector<bool>{true});
        // The close may finish after the click has returned, so it is waited for. Checking `other`
        // after that also covers posts made during the close.
        EXPECT_TRUE(test::waitUntil([&] { return !window.isVisible(); }, 2000));
        EXPECT_TRUE(other.objects.empty());
        // Detaches the controller while both still exist: the window was declared last of the
        // three, so it is destroyed before the controllers it was given by pointer.
        window.setContentViewController(nullptr);
    }
}

}  // namespace
}  // namespace tessura::ui
