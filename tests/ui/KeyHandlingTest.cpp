// In-window keys and clicks: shortcut matching, key names, and what reaches the controller of a
// window content.

#include "common/Keys.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/ui/UiTestHelpers.h"
#include "ui/controls/Formatters.h"
#include "ui/controls/TextFields.h"
#include "ui/keys/KeyListenerViewController.h"
#include "ui/keys/KeyPressHelper.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace tessura::ui {
namespace {

using json = nlohmann::json;
using Records = std::vector<std::pair<std::string, json>>;

json record(int code, int ctrl, int shift) { return json{{"code", code}, {"ctrl", ctrl}, {"shift", shift}}; }

// Records every notification the key handling posts.
class Posts {
public:
    Posts()
    {
        _token = NotificationCenter::defaultCenter().addObserver("", nullptr, [this](const Notification& n) {
            names.push_back(n.name);
            objects.push_back(n.object);
        });
    }
    ~Posts() { NotificationCenter::defaultCenter().removeObserver(_token); }
    std::vector<std::string> names;
    std::vector<const void*> objects;

private:
    NotificationCenter::Token _token;
};

TEST(KeyPressHelper, MatchesCodeControlAndShiftExactly)
{
    const Records records = {
        {shortcuts::SetMeAsPresenter, record(35, 1, 1)},
        {shortcuts::Pause, record(49, 0, 1)},
        {shortcuts::SetMeAsActiveSpeaker, record(3, 1, 0)},
    };
    struct Case {
        KeyPress press;
        std::optional<std::string> match;
    };
    const Case cases[] = {
        {{35, true, true}, shortcuts::SetMeAsPresenter},
        {{35, true, false}, std::nullopt},  // Shift missing
        {{49, false, true}, shortcuts::Pause},
        {{49, true, true}, std::nullopt},  // Control held, not recorded
        {{3, true, false}, shortcuts::SetMeAsActiveSpeaker},
        {{3, false, false}, std::nullopt},  // recorded with Control
        {{std::nullopt, true, true}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyPressHelper::matchingShortcut(records, c.press), c.match) << "code " << c.press.keyCode.value_or(-1);

    // The first of two identical records wins.
    const Records twice = {{shortcuts::Pause, record(3, 1, 0)}, {shortcuts::SetMeAsActiveSpeaker, record(3, 1, 0)}};
    EXPECT_EQ(KeyPressHelper::matchingShortcut(twice, {3, true, false}), std::string(shortcuts::Pause));

    // A record without a code binds nothing (read as 0 it would take the A key).
    const Records broken = {{shortcuts::Pause, json{{"ctrl", 0}, {"shift", 0}}}, {shortcuts::SetMeAsPresenter, json("P")}};
    EXPECT_FALSE(KeyPressHelper::matchingShortcut(broken, {0, false, false}));
}

TEST(KeyPressHelper, OnlyControlAndShiftTakePartInTheMatch)
{
    // Alt or Super held together with the shortcut's keys still matches.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier | Qt::AltModifier);
    const KeyPress press = KeyPress::fromEvent(event);
    EXPECT_EQ(press.keyCode, 35);
    EXPECT_TRUE(press.control);
    EXPECT_TRUE(press.shift);
    EXPECT_EQ(KeyPressHelper::matchingShortcut({{shortcuts::SetMeAsPresenter, record(35, 1, 1)}}, press),
              std::string(shortcuts::SetMeAsPresenter));
}

// The code of a press is the key's, not the character's: events that carry the X key code of the
// physical key are read by it, on any layout; the Qt key is the road only for events without one.
TEST(KeyPress, TheKeyPressedGivesTheCodeNotTheCharacterTyped)
{
    struct Case {
        const char* what;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        std::optional<unsigned int> xKeyCode;
        std::optional<unsigned short> code;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier;
    const Case cases[] = {
        {"German Shift+7 types /", Qt::Key_Slash, shift, 16, 26},
        {"German 7, Shift let go first", Qt::Key_7, none, 16, 26},
        {"German Z, the US Y key", Qt::Key_Z, none, 29, 16},
        {"German Y, the US Z key", Qt::Key_Y, none, 52, 6},
        {"German AltGr+Q types @", Qt::Key_At, Qt::GroupSwitchModifier, 24, 12},
        {"German \u00dc, the US [ key", Qt::Key_Udiaeresis, none, 34, 33},
        {"Control+Shift+P", Qt::Key_P, Qt::ControlModifier | shift, 33, 35},
        {"a key without a code", Qt::Key_Print, none, 107, std::nullopt},
        {"no X key code: the US layout's key of the character", Qt::Key_Slash, shift, std::nullopt, 44},
        {"no X key code: a shifted US symbol", Qt::Key_Ampersand, shift, std::nullopt, 26},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyPress::fromKey(c.qtKey, c.modifiers, c.xKeyCode).keyCode, c.code) << c.what;

    // From the events themselves: the native scan code is the X key code; none means none.
    QKeyEvent german(QEvent::KeyPress, Qt::Key_Slash, Qt::ControlModifier | Qt::ShiftModifier, 16, 0x2f, 0x5, "/");
    const KeyPress press = KeyPress::fromEvent(german);
    EXPECT_EQ(press.keyCode, 26);
    EXPECT_TRUE(press.control);
    EXPECT_TRUE(press.shift);
    QKeyEvent synthesised(QEvent::KeyPress, Qt::Key_Slash, Qt::ShiftModifier, "/");
    EXPECT_EQ(KeyPress::fromEvent(synthesised).keyCode, 44);
}

class KeyPressHandlerTest : public ::testing::Test {
protected:
    test::TempHome home;
    Defaults defaults{home.configHome() + "/prefs.json"};
    Posts posts;
};

TEST_F(KeyPressHandlerTest, PostsTheShortcutOrEscape)
{
    defaults.setObject(shortcuts::SetMeAsPresenter, record(35, 1, 1));
    defaults.setObject(shortcuts::Pause, record(49, 1, 1));
    // A shortcut that only works as a global hot key is not matched in windows.
    defaults.setObject(shortcuts::OpenCloseToolbar, record(31, 1, 1));

    KeyPressHelper::keyPressedHandler({35, true, true}, defaults);
    KeyPressHelper::keyPressedHandler({31, true, true}, defaults);
    KeyPressHelper::keyPressedHandler({53, false, false}, defaults);
    KeyPressHelper::keyPressedHandler({96, false, false}, defaults);  // F5: nothing
    EXPECT_EQ(posts.names, (std::vector<std::string>{shortcuts::SetMeAsPresenter, notes::EscPressedEvent}));
    for (const void* object : posts.objects) EXPECT_EQ(object, nullptr);
}

TEST_F(KeyPressHandlerTest, EscRecordedAsAShortcutPostsOnlyTheShortcut)
{
    defaults.setObject(shortcuts::Pause, record(53, 0, 0));
    KeyPressHelper::keyPressedHandler({53, false, false}, defaults);
    EXPECT_EQ(posts.names, (std::vector<std::string>{shortcuts::Pause}));
}

TEST(KeyPressHelper, NamesOfKeyCodes)
{
    const std::pair<unsigned short, QString> cases[] = {
        {0, "A"}, {9, "V"}, {11, "B"}, {17, "T"}, {18, "1"}, {22, "6"}, {23, "5"}, {25, "9"}, {29, "0"},
        {35, "P"}, {46, "M"}, {49, "SPACE"}, {96, "F5"}, {99, "F3"}, {103, "F11"}, {122, "F1"},
        {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"}, {126, "\u2191"},
        {10, ""}, {24, ""}, {50, ""}, {53, ""}, {127, ""}, {200, ""},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(KeyPressHelper::getVirtualKeyCodeString(code), name) << code;
}

// A window content with a digit field, as the code entry has.
class KeyListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(controller.view());
        field = new CodeTextField();
        field->setValidator(new DigitFormatter(field));
        layout->addWidget(field);
        controller.view()->resize(200, 100);
        ASSERT_TRUE(test::showActive(controller.view()));
        field->setFocus();
    }

    test::TempHome home;
    KeyListenerViewController controller;
    CodeTextField* field = nullptr;
    Posts posts;
};

TEST_F(KeyListenerTest, FieldsKeepTheirKeysAndTheRestReachesTheController)
{
    test::pressKey(field, Qt::Key_7, Qt::NoModifier, "7");
    EXPECT_EQ(field->text(), "7");
    // The formatter refuses a second digit and a letter; the field still took the keys.
    test::pressKey(field, Qt::Key_8, Qt::NoModifier, "8");
    test::pressKey(field, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(field->text(), "7");
    test::pressKey(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(posts.names.empty());

    // Esc and the function keys are not the field's: they travel up to the controller.
    test::pressKey(field, Qt::Key_Escape);
    test::pressKey(field, Qt::Key_F5);
    EXPECT_EQ(posts.names, (std::vector<std::string>{notes::EscPressedEvent}));
}

TEST_F(KeyListenerTest, ShortcutFromTheStandardPreferences)
{
    Defaults::standard().setObject(shortcuts::Pause, record(49, 1, 1));
    test::pressKey(field, Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier, " ");
    Defaults::standard().removeObject(shortcuts::Pause);
    EXPECT_EQ(posts.names, (std::vector<std::string>{shortcuts::Pause}));
    EXPECT_EQ(field->text(), "");
}

TEST_F(KeyListenerTest, ClicksThatWereNotDragsPostWithTheControllerAsObject)
{
    QWidget* view = controller.view();
    using test::sendMouse;
    sendMouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);

    sendMouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPointF(9, 9));
    sendMouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(9, 9));

    sendMouse(view, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
    sendMouse(view, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);

    // A drag is forgotten at the next press.
    sendMouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);

    EXPECT_EQ(posts.names, (std::vector<std::string>{notes::ClickEvent, notes::RightClickEvent, notes::ClickEvent}));
    for (const void* object : posts.objects) EXPECT_EQ(object, &controller);
}

// A press that follows a release quickly and near the last press arrives as a double click; it
// is a press all the same and forgets the drag before it.
TEST_F(KeyListenerTest, APressReportedAsADoubleClickStartsAClickAfresh)
{
    QWidget* view = controller.view();
    using test::sendMouse;
    for (auto [button, name] : {std::pair{Qt::LeftButton, notes::ClickEvent}, std::pair{Qt::RightButton, notes::RightClickEvent}}) {
        posts.names.clear();
        sendMouse(view, QEvent::MouseButtonPress, button, button);
        sendMouse(view, QEvent::MouseMove, Qt::NoButton, button, QPointF(9, 9));
        sendMouse(view, QEvent::MouseButtonRelease, button, Qt::NoButton, QPointF(9, 9));
        sendMouse(view, QEvent::MouseButtonDblClick, button, button);
        sendMouse(view, QEvent::MouseButtonRelease, button, Qt::NoButton);
        EXPECT_EQ(posts.names, (std::vector<std::string>{name})) << name;
    }
}

TEST_F(KeyListenerTest, ACodeFieldLogsNoTypedDigit)
{
    ::testing::internal::CaptureStderr();
    test::pressKey(field, Qt::Key_4, Qt::NoModifier, "4");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("**** 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("21"), std::string::npos) << log;  // the 4 key's code
}

}  // namespace
}  // namespace tessura::ui
