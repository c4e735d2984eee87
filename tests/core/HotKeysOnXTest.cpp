// The application's global hot keys on an X server of the test's own, pressed through XTest: a
// shortcut posts its notification, a record that names no key leaves the bare A key to other
// programs, and Escape is a hot key only around full screen.
#include "common/Keys.h"
#include "platform/hotkeys/X11HotKeys.h"
#include "tests/core/AppFixture.h"
#include "tests/support/TestDesktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tessura::test {
namespace {

using json = nlohmann::json;

constexpr unsigned kControl = 37, kShift = 50, kEscape = 9, kA = 38, kP = 33;

int g_grabError = 0;

struct HotKeysOnX : AppFixture {
    TestDesktop desktop;
    std::unique_ptr<X11HotKeys> x11;
    Display* other = nullptr;
    std::vector<std::string> heard;
    std::unique_ptr<ObserverHandle> observer;

    void SetUp() override
    {
        ASSERT_TRUE(desktop.start()) << desktop.lastError();
        x11 = std::make_unique<X11HotKeys>(desktop.display().toStdString());
        ASSERT_TRUE(x11->isConnected());
        other = XOpenDisplay(desktop.display().toUtf8().constData());
        ASSERT_TRUE(other);
        useHotKeys = x11.get();
    }
    void TearDown() override
    {
        AppFixture::TearDown();
        observer.reset();
        shutdown();
        x11.reset();
        if (other) XCloseDisplay(other);
    }
    void startAndListen()
    {
        start();
        app->initMenu();  // hands the window events over
        observer = std::make_unique<ObserverHandle>(
            center, center.addObserver("", nullptr, [this](const Notification& n) { heard.push_back(n.name); }));
    }
    void chord(const std::vector<unsigned>& keys)
    {
        for (unsigned k : keys) XTestFakeKeyEvent(other, k, True, CurrentTime);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) XTestFakeKeyEvent(other, *it, False, CurrentTime);
        // The server has made the keys' events: they reach the application in that order.
        XSync(other, False);
    }
    // Whether another client may grab a bare key (nobody holds it).
    bool othersMayGrab(unsigned keycode)
    {
        g_grabError = 0;
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
            g_grabError = e->error_code;
            return 0;
        });
        XGrabKey(other, static_cast<int>(keycode), 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        XSetErrorHandler(previous);
        if (g_grabError == 0) XUngrabKey(other, static_cast<int>(keycode), 0, DefaultRootWindow(other));
        XSync(other, False);
        return g_grabError == 0;
    }
};

TEST_F(HotKeysOnX, ShortcutsPostTheirNotificationsAndAMalformedRecordTakesNoKey)
{
    // A record without a key code, as an older or damaged store may hold.
    defaults.setObject(shortcuts::Pause, json{{"ctrl", 0}, {"shift", 0}});
    startAndListen();
    EXPECT_TRUE(othersMayGrab(kA));
    chord({kA});
    chord({kControl, kShift, kP});
    EXPECT_TRUE(waitUntil([&] { return !heard.empty(); }, 3000));
    EXPECT_EQ(heard, std::vector<std::string>{shortcuts::SetMeAsPresenter});

    // Escape: only between the presenter window's entering and leaving full screen.
    heard.clear();
    chord({kEscape});
    EXPECT_TRUE(othersMayGrab(kEscape));
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::WillEnterFullScreen);
    EXPECT_FALSE(othersMayGrab(kEscape));
    chord({kEscape});
    EXPECT_TRUE(waitUntil([&] { return !heard.empty(); }, 3000));
    ui.handlers.windowEvent(UiWindow::Presenter, WindowEvent::WillExitFullScreen);
    EXPECT_TRUE(othersMayGrab(kEscape));
    chord({kEscape});
    // The presenter shortcut, pressed after it, is heard after anything the Escape brought.
    chord({kControl, kShift, kP});
    EXPECT_TRUE(waitUntil([&] { return heard.size() >= 2; }, 10000));
    EXPECT_EQ(heard, (std::vector<std::string>{notes::EscPressedEvent, shortcuts::SetMeAsPresenter}));
}

}  // namespace
}  // namespace tessura::test
