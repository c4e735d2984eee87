// The global hot keys on an X server of the test's own, pressed through XTest as a keyboard
// would: when they fire, which combinations they take, and what another client holding one does.
#include "platform/hotkeys/X11HotKeys.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tessura {
namespace {

// X key codes of the keys pressed here (the server's evdev numbering).
constexpr unsigned kControl = 37, kShift = 50, kNumLock = 77, kCapsLock = 66;
constexpr unsigned kEscape = 9, kA = 38, kE = 26, kO = 32, kP = 33, kSeven = 16;

// Another client on the same display: the XTest keyboard, and a rival grabber.
class OtherClient {
public:
    explicit OtherClient(const std::string& display) : _d(XOpenDisplay(display.c_str())) {}
    ~OtherClient()
    {
        if (_d) XCloseDisplay(_d);
    }
    Display* get() const { return _d; }
    void key(unsigned keycode, bool down)
    {
        XTestFakeKeyEvent(_d, keycode, down ? True : False, CurrentTime);
        // The server has made the key's event before the next one comes.
        XSync(_d, False);
    }
    // Presses the keys in order and lets them go in reverse order.
    void chord(const std::vector<unsigned>& keys)
    {
        for (unsigned k : keys) key(k, true);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
    }
    // Whether this client may grab a combination (no one else holds it); the grab is let go.
    bool canGrab(unsigned keycode, unsigned modifiers)
    {
        static int error = 0;
        error = 0;
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
            error = e->error_code;
            return 0;
        });
        XGrabKey(_d, static_cast<int>(keycode), modifiers, DefaultRootWindow(_d), False, GrabModeAsync, GrabModeAsync);
        XSync(_d, False);
        XSetErrorHandler(previous);
        if (error == 0) {
            XUngrabKey(_d, static_cast<int>(keycode), modifiers, DefaultRootWindow(_d));
            XSync(_d, False);
        }
        return error == 0;
    }
    bool hold(unsigned keycode, unsigned modifiers)
    {
        XGrabKey(_d, static_cast<int>(keycode), modifiers, DefaultRootWindow(_d), False, GrabModeAsync, GrabModeAsync);
        XSync(_d, False);
        return true;
    }

private:
    Display* _d;
};

class X11HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.start()) << desktop.lastError();
        display = desktop.display().toStdString();
        keyboard = std::make_unique<OtherClient>(display);
        ASSERT_TRUE(keyboard->get());
    }
    std::unique_ptr<X11HotKeys> connect()
    {
        auto keys = std::make_unique<X11HotKeys>(display);
        keys->setHandler([this](std::uint32_t id) { fired.push_back(id); });
        return keys;
    }

    // Control+Shift+A, taken only to be pressed after what a test checks.
    static constexpr std::uint32_t kMarker = 99;
    static bool registerMarker(X11HotKeys& keys) { return keys.registerHotKey({0, true, true}, kMarker) != 0; }

    // Presses the marker and waits until it fires: the server sends the events in the order they
    // were made, so everything pressed before it has been handled by then. What fired before it.
    std::vector<std::uint32_t> firedBeforeMarker()
    {
        keyboard->chord({kControl, kShift, kA});
        EXPECT_TRUE(test::waitUntil([&] { return !fired.empty() && fired.back() == kMarker; }, 10000));
        std::vector<std::uint32_t> before = fired;
        if (!before.empty() && before.back() == kMarker) before.pop_back();
        return before;
    }

    test::TempHome home;
    test::TestDesktop desktop;
    std::string display;
    std::unique_ptr<OtherClient> keyboard;
    std::vector<std::uint32_t> fired;
};

TEST_F(X11HotKeysTest, CombinationsFireOnceWhenTheirKeyIsLetGo)
{
    auto keys = connect();
    ASSERT_TRUE(keys->isConnected());
    HotKeyResult result{};
    ASSERT_NE(keys->registerHotKey({35, true, true}, 1, &result), 0u) << toString(result);  // Control+Shift+P
    ASSERT_NE(keys->registerHotKey({14, false, true}, 2), 0u);                             // Shift+E
    ASSERT_NE(keys->registerHotKey({53, false, false}, 0), 0u);                            // Escape
    ASSERT_TRUE(registerMarker(*keys));

    struct Case {
        const char* what;
        std::function<void()> press;
        std::vector<std::uint32_t> fires;
    };
    const Case cases[] = {
        {"the combination", [&] { keyboard->chord({kControl, kShift, kP}); }, {1}},
        {"held for a while, then let go",
         [&] {
             for (unsigned k : {kControl, kShift, kP}) keyboard->key(k, true);
             // Held well past the server's auto-repeat delay (660 ms): the repeated presses that
             // come meanwhile fire nothing either. The time is the point here.
             test::spin(1500);
             EXPECT_TRUE(fired.empty());
             for (unsigned k : {kP, kShift, kControl}) keyboard->key(k, false);
         },
         {1}},
        {"modifiers let go before the key",
         [&] {
             for (unsigned k : {kControl, kShift, kP}) keyboard->key(k, true);
             keyboard->key(kControl, false);
             keyboard->key(kShift, false);
             keyboard->key(kP, false);
         },
         {1}},
        {"a modifier missing", [&] { keyboard->chord({kControl, kP}); }, {}},
        {"the bare key", [&] { keyboard->chord({kP}); }, {}},
        {"Shift only", [&] { keyboard->chord({kShift, kE}); }, {2}},
        {"Shift only, with Control as well", [&] { keyboard->chord({kControl, kShift, kE}); }, {}},
        {"Escape", [&] { keyboard->chord({kEscape}); }, {0}},
        {"Num Lock on",
         [&] {
             keyboard->chord({kNumLock});
             keyboard->chord({kControl, kShift, kP});
             keyboard->chord({kNumLock});
         },
         {1}},
        {"Caps Lock and Num Lock on",
         [&] {
             keyboard->chord({kCapsLock});
             keyboard->chord({kNumLock});
             keyboard->chord({kShift, kE});
             keyboard->chord({kNumLock});
             keyboard->chord({kCapsLock});
         },
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fired.clear();
        c.press();
        EXPECT_EQ(firedBeforeMarker(), c.fires);
    }
}

TEST_F(X11HotKeysTest, CombinationsHeldElsewhereOrTwiceAreRefusedAndFreedOnesGoBack)
{
    // Another client holds Control+Shift+O first.
    OtherClient rival(display);
    rival.hold(kO, ControlMask | ShiftMask);
    auto keys = connect();
    ASSERT_TRUE(registerMarker(*keys));
    HotKeyResult result{};
    EXPECT_EQ(keys->registerHotKey({31, true, true}, 5, &result), 0u);
    EXPECT_EQ(result, HotKeyResult::TakenByAnotherProgram);
    // The refusal leaves nothing half-grabbed, and the others still register and fire.
    EXPECT_TRUE(keyboard->canGrab(kO, ControlMask | ShiftMask | LockMask));
    const HotKeys::Ref presenter = keys->registerHotKey({35, true, true}, 1, &result);
    ASSERT_NE(presenter, 0u) << toString(result);
    // The same combination twice from us: the first keeps it.
    EXPECT_EQ(keys->registerHotKey({35, true, true}, 3, &result), 0u);
    EXPECT_EQ(result, HotKeyResult::AlreadyRegistered);
    EXPECT_EQ(keys->registerHotKey({300, true, true}, 4, &result), 0u);
    EXPECT_EQ(result, HotKeyResult::NoSuchKey);
    keyboard->chord({kControl, kShift, kP});
    EXPECT_TRUE(test::waitUntil([&] { return fired == std::vector<std::uint32_t>{1}; }, 3000));

    // Freed, the combination is anyone's again and fires nothing here.
    EXPECT_FALSE(keyboard->canGrab(kP, ControlMask | ShiftMask));
    keys->unregisterHotKey(presenter);
    EXPECT_TRUE(keyboard->canGrab(kP, ControlMask | ShiftMask));
    EXPECT_TRUE(keyboard->canGrab(kP, ControlMask | ShiftMask | Mod2Mask));
    fired.clear();
    keyboard->chord({kControl, kShift, kP});
    EXPECT_TRUE(firedBeforeMarker().empty());

    // Closing the connection frees every grab.
    ASSERT_NE(keys->registerHotKey({14, false, true}, 2), 0u);
    EXPECT_FALSE(keyboard->canGrab(kE, ShiftMask));
    keys.reset();
    EXPECT_TRUE(keyboard->canGrab(kE, ShiftMask));
}

TEST_F(X11HotKeysTest, KeysAreTakenByTheirPlaceOnAGermanLayout)
{
    bool ok = false;
    desktop.run("setxkbmap", {"-display", desktop.display(), "de"}, &ok);
    if (!ok) GTEST_SKIP() << "setxkbmap could not set the German layout";
    // On that layout Shift and the 7 key type "/".
    ASSERT_EQ(XkbKeycodeToKeysym(keyboard->get(), kSeven, 0, 1), static_cast<KeySym>(XK_slash));

    auto keys = connect();
    ASSERT_NE(keys->registerHotKey({26, false, true}, 1), 0u);  // Shift and the 7 key
    keyboard->chord({kShift, kSeven});
    EXPECT_TRUE(test::waitUntil([&] { return fired == std::vector<std::uint32_t>{1}; }, 3000));
}

TEST(X11HotKeysWithoutDisplay, RegistersNothing)
{
    X11HotKeys keys(":");  // no server answers there
    EXPECT_FALSE(keys.isConnected());
    HotKeyResult result{};
    EXPECT_EQ(keys.registerHotKey({35, true, true}, 1, &result), 0u);
    EXPECT_EQ(result, HotKeyResult::Unavailable);
    keys.unregisterHotKey(1);
}

}  // namespace
}  // namespace tessura
