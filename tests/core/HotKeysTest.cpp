// The global hot keys as the application registers them: which records become which
// combinations, what is left out and why, and Escape around full screen.
#include "common/Keys.h"
#include "core/GlobalShortcuts.h"
#include "tests/core/AppFixture.h"

#include <gtest/gtest.h>

namespace tessura::test {
namespace {

using json = nlohmann::json;

json record(int code, int ctrl, int shift) { return json{{"code", code}, {"ctrl", ctrl}, {"shift", shift}}; }

struct HotKeysTest : AppFixture {
    std::vector<std::string> heard;
    std::unique_ptr<ObserverHandle> observer;

    void SetUp() override
    {
        start();
        app->initMenu();  // hands the window events over
        observer = std::make_unique<ObserverHandle>(
            center, center.addObserver("", nullptr, [this](const Notification& n) { heard.push_back(n.name); }));
    }
    void TearDown() override
    {
        AppFixture::TearDown();
        observer.reset();
    }

    // Registers again with a log capture; the log.
    std::string reRegister()
    {
        StderrCapture log(home.path() + "/register.log");
        app->registerShortcuts();
        return log.text();
    }
};

TEST_F(HotKeysTest, StartUpRegistersTheFiveShortcutsAndEachIdPostsItsName)
{
    const std::map<std::uint32_t, HotKey> expected = {
        {1, {35, true, true}}, {2, {14, true, true}}, {3, {49, true, true}}, {4, {3, true, true}}, {5, {31, true, true}},
    };
    EXPECT_EQ(hotKeys.byId(), expected);

    for (std::uint32_t id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 99u}) hotKeys.fire(id);
    EXPECT_EQ(heard, (std::vector<std::string>{notes::EscPressedEvent, shortcuts::SetMeAsPresenter,
                                               shortcuts::SetMeAsPresenterOnExtended, shortcuts::Pause,
                                               shortcuts::SetMeAsActiveSpeaker, shortcuts::OpenCloseToolbar}));
}

TEST_F(HotKeysTest, RecordsThatNameNoKeyRegisterNothing)
{
    struct Case {
        const char* what;
        std::optional<json> stored;  // nothing: the key is removed
        std::optional<HotKey> registered;
    };
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"no code", json{{"ctrl", 1}, {"shift", 1}}, std::nullopt},
        {"not a dictionary", json("P"), std::nullopt},
        {"code as text", json{{"code", "35"}, {"ctrl", 1}, {"shift", 1}}, std::nullopt},
        {"negative code", record(-1, 1, 1), std::nullopt},
        {"fractional code", json{{"code", 35.5}, {"ctrl", 1}, {"shift", 1}}, std::nullopt},
        {"code out of range", record(70000, 1, 1), std::nullopt},
        {"null code", json{{"code", nullptr}}, std::nullopt},
        {"Shift only", record(14, 0, 1), HotKey{14, false, true}},
        {"no modifier fields", json{{"code", 14}}, HotKey{14, false, false}},
        {"the A key, asked for", record(0, 1, 0), HotKey{0, true, false}},
        {"whole float code", json{{"code", 14.0}, {"ctrl", 1}, {"shift", 0}}, HotKey{14, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored) defaults.setObject(shortcuts::SetMeAsPresenterOnExtended, *c.stored);
        else defaults.removeObject(shortcuts::SetMeAsPresenterOnExtended);
        const std::string log = reRegister();
        const auto byId = hotKeys.byId();
        if (c.registered) {
            ASSERT_TRUE(byId.count(2));
            EXPECT_EQ(byId.at(2), *c.registered);
        } else {
            EXPECT_FALSE(byId.count(2));
            EXPECT_NE(log.find("SHORTCUT_SET_ME_AS_PRESENTER_ON_EXTENDED: no usable shortcut record"), std::string::npos)
                << log;
        }
        // Nothing ever grabs the bare A key on its own, and the other four stay.
        EXPECT_EQ(hotKeys.idOf(HotKey{0, false, false}), -1);
        EXPECT_EQ(byId.size(), c.registered ? 5u : 4u);
    }
}

TEST_F(HotKeysTest, ACombinationHeldTwiceOrElsewhereIsLoggedAndTheRestGoOn)
{
    // Pause on the presenter's combination: the presenter (registered first) keeps it.
    defaults.setObject(shortcuts::Pause, record(35, 1, 1));
    // Another program holds the toolbar's.
    hotKeys.takenElsewhere.push_back(HotKey{31, true, true});
    const std::string log = reRegister();
    const std::map<std::uint32_t, HotKey> expected = {{1, {35, true, true}}, {2, {14, true, true}}, {4, {3, true, true}}};
    EXPECT_EQ(hotKeys.byId(), expected);
    EXPECT_NE(log.find("SHORTCUT_PAUSE: the combination is SHORTCUT_SET_ME_AS_PRESENTER's already"), std::string::npos) << log;
    EXPECT_NE(log.find("SHORTCUT_OPEN_CLOSE_TOOLBAR: not registered (another program holds the combination)"),
              std::string::npos)
        << log;
}

TEST_F(HotKeysTest, RegisteringAgainFreesTheOldCombinations)
{
    defaults.setObject(shortcuts::Pause, record(49, 0, 1));
    reRegister();
    EXPECT_EQ(hotKeys.idOf(HotKey{49, true, true}), -1);
    EXPECT_EQ(hotKeys.idOf(HotKey{49, false, true}), 3);
    EXPECT_EQ(hotKeys.registered.size(), 5u);

    // The settings window closing registers them again.
    defaults.setObject(shortcuts::Pause, record(35, 0, 0));
    app->updateFromSettings();
    EXPECT_EQ(hotKeys.idOf(HotKey{49, false, true}), -1);
    EXPECT_EQ(hotKeys.idOf(HotKey{35, false, false}), 3);
}

TEST_F(HotKeysTest, EscapeIsAHotKeyOnlyWhileThePresenterWindowIsInFullScreen)
{
    const HotKey esc{53, false, false};
    EXPECT_EQ(hotKeys.idOf(esc), -1);
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::WillEnterFullScreen);
    EXPECT_EQ(hotKeys.idOf(esc), 0);
    // Entering again without leaving keeps one grab, not two.
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::WillEnterFullScreen);
    EXPECT_EQ(hotKeys.registered.size(), 6u);
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::WillExitFullScreen);
    EXPECT_EQ(hotKeys.idOf(esc), -1);
    EXPECT_EQ(hotKeys.registered.size(), 5u);
    app->unregisterEsc();  // nothing left to free
    EXPECT_EQ(hotKeys.registered.size(), 5u);

    // The settings window closing in full screen registers the shortcuts anew: Escape stays held.
    app->registerEsc();
    reRegister();
    EXPECT_EQ(hotKeys.idOf(esc), 0);
    EXPECT_EQ(hotKeys.registered.size(), 6u);

    // Escape recorded as a global shortcut keeps it, whether full screen held it before or comes
    // after; full screen adds no second grab.
    defaults.setObject(shortcuts::Pause, record(53, 0, 0));
    reRegister();
    EXPECT_EQ(hotKeys.idOf(esc), 3);
    EXPECT_EQ(hotKeys.registered.size(), 5u);
    StderrCapture log(home.path() + "/esc.log");
    app->registerEsc();
    EXPECT_EQ(hotKeys.idOf(esc), 3);
    EXPECT_NE(log.text().find("[Application registerEsc] Esc is SHORTCUT_PAUSE's shortcut"), std::string::npos);
}

}  // namespace
}  // namespace tessura::test
