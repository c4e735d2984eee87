// The main road through the interface, as a person takes it: the real client on a desktop of the
// test's own (with a system tray, and without one, where the status item is a small window),
// driven with XTest against the simulated hub. Open the menu, pick the room, type a wrong code
// and then the right one, present, disconnect, and quit; watch another presenter's screen; see the
// room's video in the multicam panel and, through the camera host, in an application's camera.
#include "tests/app/ClientDriving.h"
#include "tests/camera/BrowserConsumer.h"
#include "tests/camera/CameraConsumer.h"
#include "tests/support/HelperLifetime.h"
#include "tests/support/HubPicture.h"
#include "tests/support/HubSim.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace tessura;
using nlohmann::json;

namespace {

using test::kDotsX;
using test::kHeaderHeight;
using test::kHubRowHeight;
using test::kPopoverWidth;
using test::kSidebarRowHeight;
using test::kTabsFromRight;

constexpr int kPresenterRowHeight = 45;
constexpr int kCodeEntryHeight = 76;
constexpr int kMessageHeight = 30;

// The desktop a case runs on: with a system tray or without one (the status item is then a small
// window of its own), with a window manager or without one (nothing then frames, places, focuses
// or puts into full screen a window but the window itself). fluxbox and icewm bring a tray of
// their own, in their task bars.
struct Desk {
    bool tray = false;
    test::WindowManager windowManager = test::WindowManager::NoManager;
    // Most cases only say whether there is a tray.
    explicit constexpr Desk(bool tray, test::WindowManager windowManager = test::WindowManager::NoManager)
        : tray(tray), windowManager(windowManager)
    {
    }
};

std::string deskName(const Desk& desk)
{
    switch (desk.windowManager) {
    case test::WindowManager::NoManager: return desk.tray ? "Tray" : "NoTray";
    case test::WindowManager::Openbox: return desk.tray ? "TrayOpenbox" : "Openbox";
    case test::WindowManager::Fluxbox: return "Fluxbox";
    case test::WindowManager::IceWM: return "IceWM";
    }
    return "?";
}

void PrintTo(const Desk& desk, std::ostream* out) { *out << deskName(desk); }

struct MenusEndToEnd : ::testing::TestWithParam<Desk>, test::ClientDriving {
    test::TempHome home;
    std::unique_ptr<test::TestDesktop> desktop;
    std::unique_ptr<test::HubSim> hub;
    std::string address;

    bool tray() const { return GetParam().tray; }
    bool windowManager() const { return GetParam().windowManager != test::WindowManager::NoManager; }
    // Whether the status item sits in the tray of the window manager's own task bar.
    bool windowManagersTray() const
    {
        return GetParam().windowManager == test::WindowManager::Fluxbox || GetParam().windowManager == test::WindowManager::IceWM;
    }
    // Each case has a hub address of its own, in a block no other test uses: ctest runs them side
    // by side.
    virtual std::string hubAddress() const
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const int base = name.rfind("AnotherPresenters", 0) == 0 ? 3 : 1;
        return "127.0.21." + std::to_string(base + (windowManager() ? 4 : tray() ? 0 : 1));
    }
    virtual std::vector<std::string> hubArguments() const
    {
        return {"--discovery", "--router", "--media", "--screen-in", "--discovery-room", "Aula"};
    }
    // The room: running, asking for its code.
    virtual json admission() const { return {{"auth", true}, {"room_code", 4321}, {"users", 1}}; }
    virtual json discoveryFields() const { return {{"2", "1"}, {"3", "1"}, {"4", TESSURA_TEST_BUNDLE_VERSION}, {"5", "4321"}}; }

    virtual test::TestDesktop::Options desktopOptions() const
    {
        test::TestDesktop::Options options;
        options.tray = tray();
        options.windowManager = GetParam().windowManager;
        return options;
    }
    // Whether the hub's authority goes into the client's trusted folder before the client starts.
    virtual bool trustsTheHub() const { return true; }

    void SetUp() override
    {
        address = hubAddress();
        desktop = std::make_unique<test::TestDesktop>(desktopOptions());
        ASSERT_TRUE(desktop->start()) << desktop->lastError();

        hub = std::make_unique<test::HubSim>(address, hubArguments());
        ASSERT_TRUE(hub->start()) << hub->lastError();
        if (trustsTheHub()) {
            ASSERT_TRUE(hub->trustCertificate("ca"));
        }
        hub->command("set_admission", admission());
        // What discovery tells of it: users, whether a code is asked, the client's own version.
        hub->command("discovery_set", {{"fields", discoveryFields()}});

        // The licence was accepted on an earlier start, and the hub was seen before.
        const std::string state = home.stateHome() + "/tessura";
        QDir().mkpath(QString::fromStdString(state));
        std::ofstream(state + "/license_accepted") << "accepted\n";
        const std::string support = home.dataHome() + "/Varnesk/Tessura";
        QDir().mkpath(QString::fromStdString(support));
        std::ofstream(support + "/devices.json")
            << json::array({{{"room", "Aula"}, {"ip", address}, {"realm", "ZVR"}, {"timestamp", 1.0}}}).dump();
    }

    void TearDown() override
    {
        // A failing run leaves a picture of the screen beside the test's output.
        if (HasFailure()) {
            const std::string picture = test::binaryDir() + "/tests/app/menus-" + deskName(GetParam()) + ".png";
            if (desktop && desktop->screenshot(picture)) std::cout << "screen at the failure: " << picture << "\n";
            std::cout << sessionLogs();
        }
        endClient();
    }

    void startClient()
    {
        QProcessEnvironment env = desktop->environment();
        env.insert("TESSURA_CAPTURE", "synthetic");
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        test::followTestProgram(client);
        client.start(QString::fromStdString(test::binaryDir() + "/app/tessura"), {});
        ASSERT_TRUE(client.waitForStarted());
    }

    // The client's session logs (where it logs while in a session), each under its name.
    std::string sessionLogs() const
    {
        std::string text;
        QDirIterator logs(QString::fromStdString(home.path() + "/Tessura_log"), {"*.log"}, QDir::Files);
        while (logs.hasNext()) {
            QFile log(logs.next());
            if (log.open(QIODevice::ReadOnly)) text += "---- " + log.fileName().toStdString() + "\n" + log.readAll().toStdString();
        }
        return text;
    }

    // Whether the client logged a line, on its output or in its session logs.
    bool logged(const std::string& line)
    {
        pump();
        return output.toStdString().find(line) != std::string::npos || sessionLogs().find(line) != std::string::npos;
    }

    json received(const std::string& procedure)
    {
        return hub->command("wamp_received", {{"procedure", procedure}}).value("messages", json::array());
    }

    bool admitted()
    {
        const json sessions = hub->command("wamp_sessions").value("sessions", json::array());
        for (const json& s : sessions)
            if (s.value("admitted", false)) return true;
        return false;
    }

    // A person points, then clicks: the pointer rests on the spot a moment first.
    bool clickIn(const test::TestDesktop::WindowInfo& window, int x, int y)
    {
        if (!desktop->moveTo(window.geometry.x() + x, window.geometry.y() + y)) return false;
        waitFor([] { return false; }, 300);
        return desktop->click(window.geometry.x() + x, window.geometry.y() + y);
    }

    // Opens the three-dots submenu from the popover and chooses one of its shown rows.
    void chooseFromSubmenu(int visibleRow, int shownRows, bool popoverOpen = false)
    {
        test::TestDesktop::WindowInfo menu = popoverOpen ? *popover() : openPopover();
        ASSERT_TRUE(clickIn(menu, kDotsX, kHeaderHeight / 2));
        std::optional<test::TestDesktop::WindowInfo> submenu;
        ASSERT_TRUE(waitFor([&] {
            for (const auto& w : desktop->windowsOf(client.processId()))
                if (w.geometry.width() != kPopoverWidth && w.geometry.height() == test::submenuHeight(shownRows)) submenu = w;
            return submenu.has_value();
        })) << "no submenu with " << shownRows << " rows";
        ASSERT_TRUE(clickIn(*submenu, submenu->geometry.width() / 2, test::submenuRowMiddle(visibleRow)));
    }

    std::optional<test::TestDesktop::WindowInfo> popover()
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (w.geometry.width() == kPopoverWidth && w.geometry.height() >= kHeaderHeight) return w;
        return std::nullopt;
    }

    // Clicks the status item: the tray icon, or the status window at the top right.
    void clickStatusItem()
    {
        if (tray()) {
            auto trayWindow = desktop->trayWindow();
            ASSERT_TRUE(trayWindow.has_value());
            ASSERT_TRUE(desktop->click(trayWindow->geometry.center().x(), trayWindow->geometry.center().y()));
            return;
        }
        std::optional<test::TestDesktop::WindowInfo> item;
        ASSERT_TRUE(waitFor([&] {
            for (const auto& w : desktop->windowsOf(client.processId()))
                if (w.geometry.width() == 24 && w.geometry.height() == 24) item = w;
            return item.has_value();
        })) << "no status window";
        ASSERT_TRUE(desktop->click(item->geometry.center().x(), item->geometry.center().y()));
    }

    std::optional<test::TestDesktop::WindowInfo> windowNamed(const QString& name)
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            // Qt adds the program's name to a window's title: "Settings — Tessura".
            if (w.name == name || w.name.startsWith(name + QString::fromUtf8(" \u2014 "))) return w;
        return std::nullopt;
    }

    // Whether the screen shows the simulated hub's picture: four known colours, one to a quarter,
    // each found by the middle of its area (the picture is scaled to its place keeping its aspect),
    // every one large (at least minSamples of the pixels looked at, every fourth each way) and where
    // it belongs beside the others. `seen` tells the counts.
    bool screenShowsHubPicture(const std::string& picture, long minSamples, std::string& seen)
    {
        QImage screen;
        if (!desktop->screenshot(picture) || !screen.load(QString::fromStdString(picture))) return false;
        std::array<long, 4> count{}, sumX{}, sumY{};
        for (int y = 0; y < screen.height(); y += 4)
            for (int x = 0; x < screen.width(); x += 4) {
                const QColor pixel = screen.pixelColor(x, y);
                for (std::size_t i = 0; i < count.size(); ++i)
                    if (test::isHubColour(i, pixel.red(), pixel.green(), pixel.blue())) {
                        ++count[i];
                        sumX[i] += x;
                        sumY[i] += y;
                    }
            }
        seen.clear();
        std::array<QPoint, 4> middle;
        for (std::size_t i = 0; i < count.size(); ++i) {
            seen += std::to_string(count[i]) + " ";
            if (count[i] < minSamples) return false;
            middle[i] = QPoint(static_cast<int>(sumX[i] / count[i]), static_cast<int>(sumY[i] / count[i]));
        }
        return middle[0].x() < middle[1].x() && middle[2].x() < middle[3].x() && middle[0].y() < middle[2].y() &&
               middle[1].y() < middle[3].y();
    }

    // The client's windows as the desktop lists them, for failure messages.
    std::string windowList() const
    {
        std::string list = "windows:";
        for (const auto& w : desktop->windowsOf(client.processId()))
            list += " \"" + w.name.toStdString() + "\" " + std::to_string(w.geometry.width()) + "x" +
                    std::to_string(w.geometry.height()) + ";";
        return list + "\n";
    }

    // Escape into the open menu, as a person closes it once done with it: when the menu has the
    // focus (keys go to the window that has it, which a window manager may give the menu a moment
    // after a click changed it), and the menu is gone.
    void closeMenuWithEscape()
    {
        const std::optional<test::TestDesktop::WindowInfo> menu = popover();
        ASSERT_TRUE(menu.has_value()) << "no menu to close\n" << windowList();
        ASSERT_TRUE(waitFor([&] { return QString::fromStdString(desktop->run("xdotool", {"getwindowfocus"})).trimmed() == menu->id; }))
            << "the menu never had the focus\n" << windowList();
        ASSERT_TRUE(desktop->key("Escape"));
        ASSERT_TRUE(waitFor([&] { return !popover().has_value(); })) << "Escape did not close the menu\n" << windowList();
    }

    test::TestDesktop::WindowInfo openPopover()
    {
        std::optional<test::TestDesktop::WindowInfo> shown;
        if (windowManagersTray()) {
            // The status item is an icon in the manager's task bar: the menu's shortcut opens it.
            EXPECT_TRUE(desktop->key("ctrl+shift+o"));
            EXPECT_TRUE(waitFor([&] { return (shown = popover()).has_value(); }))
                << "the popover did not open\n" << windowList() << output.toStdString();
            return shown.value_or(test::TestDesktop::WindowInfo{});
        }
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            clickStatusItem();
            waitFor([&] { return (shown = popover()).has_value(); }, 3000);
        }
        EXPECT_TRUE(shown.has_value()) << "the popover did not open\n" << output.toStdString();
        return shown.value_or(test::TestDesktop::WindowInfo{});
    }

    // Whether the open popover (menu follows it) comes to be of a height within the time.
    bool popoverBecomes(test::TestDesktop::WindowInfo& menu, int height, int ms = 15000)
    {
        return waitFor(
            [&] {
                if (auto p = popover()) menu = *p;
                return menu.geometry.height() == height;
            },
            ms);
    }

    // Opens the menu once discovery found the room: it lists the room (before that it says that
    // there are no rooms, which takes as much room as one): the header and one row.
    void openWithTheRoomListed(test::TestDesktop::WindowInfo& menu)
    {
        ASSERT_TRUE(waitFor([&] { return hub->command("discovery_probes").value("probes", json::array()).size() >= 2; }, 20000))
            << "the client never probed the hub\n" << output.toStdString();
        waitFor([] { return false; }, 500);
        menu = openPopover();
        ASSERT_TRUE(popoverBecomes(menu, kHeaderHeight + kHubRowHeight, 20000))
            << "popover height " << menu.geometry.height() << "\n" << output.toStdString();
    }

    void startWithTheRoomListed(test::TestDesktop::WindowInfo& menu)
    {
        startClient();
        ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();
        ASSERT_NO_FATAL_FAILURE(openWithTheRoomListed(menu));
    }

    // Opens the menu once discovery found the room, picks the room and types a wrong code and
    // then the right one. The times from the click on the room to the code entry, and from the
    // last digit to the admission.
    std::pair<qint64, qint64> joinRoom(test::TestDesktop::WindowInfo& menu)
    {
        std::pair<qint64, qint64> times{-1, -1};
        [&] {
            ASSERT_NO_FATAL_FAILURE(openWithTheRoomListed(menu));

            // Choosing the room asks for its code; a wrong code is refused, the right one admitted.
            QElapsedTimer clock;
            clock.start();
            ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kHubRowHeight / 2));
            ASSERT_TRUE(waitFor([&] {
                auto p = popover();
                return p && p->geometry.height() >= kHeaderHeight + kCodeEntryHeight;
            })) << "no code entry\n" << output.toStdString();
            const qint64 codeEntryMs = clock.elapsed();
            ASSERT_TRUE(desktop->type("1111"));
            ASSERT_TRUE(waitFor([&] { return received("zvrnet.message.client_connect").size() >= 1; })) << hub->logTail();
            // The refused code clears the fields and puts the cursor back in the first one.
            waitFor([] { return false; }, 1000);
            ASSERT_TRUE(desktop->type("4321"));
            clock.restart();
            ASSERT_TRUE(waitFor([&] { return admitted(); })) << hub->logTail() << output.toStdString();
            const qint64 admittedMs = clock.elapsed();
            times = {codeEntryMs, admittedMs};
        }();
        return times;
    }
};

}  // namespace

// The main road on each kind of desktop: with a tray, without one, and under a window manager.
INSTANTIATE_TEST_SUITE_P(Desktops, MenusEndToEnd,
                         ::testing::Values(Desk(true), Desk(false), Desk(false, test::WindowManager::Openbox)),
                         [](const auto& info) { return deskName(info.param); });

TEST_P(MenusEndToEnd, JoinWithACodePresentDisconnectAndQuit)
{
    startClient();
    ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();

    test::TestDesktop::WindowInfo menu;
    const auto [codeEntryMs, admittedMs] = joinRoom(menu);
    if (HasFatalFailure()) return;
    std::cout << "[ measure ] hub-row click to code entry shown: " << codeEntryMs
              << " ms; last digit to admitted: " << admittedMs << " ms\n";
    const json connects = received("zvrnet.message.client_connect");
    ASSERT_EQ(connects.size(), 2u);
    for (const json& call : connects) EXPECT_EQ(call["argTypes"][0], "int");
    EXPECT_EQ(connects[0]["args"][0], 1111);
    EXPECT_EQ(connects[1]["args"][0], 4321);

    // In the session the popover shows the header and the presenter row, which offers Play.
    ASSERT_TRUE(popoverBecomes(menu, kHeaderHeight + kPresenterRowHeight)) << "popover height " << menu.geometry.height();
    ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kPresenterRowHeight / 2));
    ASSERT_TRUE(waitFor([&] { return received("zvrnet.message.presenter_acquire").size() == 1; })) << hub->logTail();
    // The shared screen reaches the hub.
    ASSERT_TRUE(waitFor([&] { return hub->command("media_stats").value("frames", 0) >= 10; }, 20000)) << hub->logTail();

    // Disconnect from the three dots: the hub hears the client leave, and the hub list returns.
    chooseFromSubmenu(/*visibleRow=*/1, 3);
    ASSERT_TRUE(waitFor([&] { return received("zvrnet.message.client_disconnect").size() >= 1; })) << hub->logTail();
    const std::size_t disconnects = received("zvrnet.message.client_disconnect").size();
    menu = openPopover();
    ASSERT_TRUE(popoverBecomes(menu, kHeaderHeight + kHubRowHeight, 20000))
        << "popover height " << menu.geometry.height();

    // Quit from the three dots (outside a session: settings, quit).
    chooseFromSubmenu(/*visibleRow=*/1, 2, /*popoverOpen=*/true);
    ASSERT_TRUE(client.waitForFinished(20000));
    pump();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_EQ(received("zvrnet.message.client_disconnect").size(), disconnects) << "quitting outside a session leaves nothing";

    // No typed code reaches the program's output or its session logs.
    const QRegularExpression typed("\\b(1111|4321)\\b");
    EXPECT_FALSE(typed.match(QString::fromUtf8(output)).hasMatch()) << output.toStdString();
    QDirIterator logs(QString::fromStdString(home.path() + "/Tessura_log"), {"*.log"}, QDir::Files,
                      QDirIterator::Subdirectories);
    int logCount = 0;
    while (logs.hasNext()) {
        QFile log(logs.next());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        ++logCount;
        EXPECT_FALSE(typed.match(QString::fromUtf8(log.readAll())).hasMatch()) << log.fileName().toStdString();
    }
    EXPECT_GE(logCount, 1);
}

// Someone else presents: the presenter window opens by itself and shows the hub's picture of that
// presenter's screen (four known colours, one to a quarter).
TEST_P(MenusEndToEnd, AnotherPresentersScreenFillsThePresenterWindow)
{
    startClient();
    ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();
    test::TestDesktop::WindowInfo menu;
    joinRoom(menu);
    if (HasFatalFailure()) return;
    // The menu goes away as it would when the person moves on.
    desktop->key("Escape");

    hub->command("set_presenters", {{"presenters", json::array({{{"id", "900"}, {"name", "Other"}, {"streamAvailable", true}}})}});
    std::optional<test::TestDesktop::WindowInfo> window;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& w : desktop->windowsOf(client.processId()))
                if (w.geometry.width() >= 320 && w.geometry.height() >= 180) window = w;
            return window.has_value();
        },
        20000))
        << "no presenter window\n" << output.toStdString();
    ASSERT_TRUE(waitFor([&] { return hub->command("screenin_stats").value("frames", 0) >= 30; }, 20000)) << hub->logTail();

    const std::string picture = test::binaryDir() + "/tests/app/presenter-" + deskName(GetParam()) + ".png";
    std::string seen;
    EXPECT_TRUE(waitFor([&] { return screenShowsHubPicture(picture, 1000, seen); }, 15000))
        << "pixels of each quarter's colour (every 16th): " << seen << "(picture: " << picture << ")\n" << output.toStdString();
}

// The hub's "pipeline_ready" when the client no longer (or never) wants the stream: one for each
// outgoing stream of a client that started none, and one that comes five seconds after the share
// began, when the person has pressed Stop in the meantime. Nothing starts: no presenter request,
// no stream start, no picture at the hub.
struct LateReadyEndToEnd : MenusEndToEnd {
    std::string hubAddress() const override { return "127.0.21.8"; }

    int sessionLogged(const std::string& line) const
    {
        const std::string logs = sessionLogs();
        int n = 0;
        for (auto at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1)) ++n;
        return n;
    }
    std::size_t streamStarts(const std::string& word)
    {
        std::size_t n = 0;
        for (const json& call : received("zvrnet.message.stream_start")) n += call["args"][0] == word;
        return n;
    }
    // Whatever a recovery of a stream would do, within the time one takes (a second's pause, the
    // status, the request): none of it is seen.
    bool nothingStartsWithin(int ms, std::size_t acquires, std::size_t starts)
    {
        return !waitFor(
            [&] {
                return received("zvrnet.message.presenter_acquire").size() > acquires ||
                       received("zvrnet.message.stream_start").size() > starts ||
                       hub->command("media_stats").value("frames", 0) > 0 ||
                       sessionLogged("[Application recover") > 0;
            },
            ms);
    }
};

INSTANTIATE_TEST_SUITE_P(Desktop, LateReadyEndToEnd, ::testing::Values(false), [](const auto&) { return "NoTray"; });

TEST_P(LateReadyEndToEnd, AReadyForAStreamStoppedOrNeverStartedStartsNothing)
{
    startClient();
    ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();
    test::TestDesktop::WindowInfo menu;
    joinRoom(menu);
    if (HasFatalFailure()) return;
    desktop->key("Escape");

    // Never asked for: camera out, screen out and audio out.
    for (const char* word : {"VIDEOIN", "SCREENIN", "AUDIOIN"})
        hub->command("wamp_publish", {{"topic", "zvrnet.broadcast.pipeline_ready"}, {"args", json::array({word})}});
    ASSERT_TRUE(waitFor([&] {
        return sessionLogged("[GathryHubController playCameraOut]\n") == 1 &&
               sessionLogged("[GathryHubController playScreenOut]\n") == 1 &&
               sessionLogged("[GathryHubController playAudioOut]\n") == 1;
    })) << "the readies did not reach the streams\n" << sessionLogs();
    EXPECT_TRUE(nothingStartsWithin(4000, 0, 0)) << hub->log() << sessionLogs();

    // Present; the hub is ready for the share five seconds later, after the person pressed Stop.
    hub->command("set_pipeline", {{"ready_delay", 5.0}});
    menu = openPopover();
    ASSERT_TRUE(popoverBecomes(menu, kHeaderHeight + kPresenterRowHeight)) << "popover height " << menu.geometry.height();
    ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kPresenterRowHeight / 2));
    ASSERT_TRUE(waitFor([&] { return streamStarts("SCREENIN") == 1; })) << hub->log() << sessionLogs();
    // Presenting: Stop, Pause and (alone in the room) Lock, centred in the row; Stop is the first.
    menu = popover() ? *popover() : openPopover();
    ASSERT_TRUE(clickIn(menu, 80, kHeaderHeight + kPresenterRowHeight / 2));
    ASSERT_TRUE(waitFor([&] { return received("zvrnet.message.stream_stop").size() == 1; }))
        << "the share was not stopped\n" << hub->log() << sessionLogs();
    ASSERT_TRUE(waitFor([&] { return hub->command("pipeline_ready_pending").value("pending", -1) == 0; }, 10000));
    ASSERT_TRUE(waitFor([&] { return sessionLogged("[GathryHubController playScreenOut]\n") == 2; }))
        << "the late ready did not reach screen out\n" << sessionLogs();
    EXPECT_TRUE(nothingStartsWithin(4000, 1, 1)) << hub->log() << sessionLogs();
    EXPECT_EQ(received("zvrnet.message.presenter_acquire").size(), 1u);
    EXPECT_EQ(streamStarts("SCREENIN"), 1u);
    // Both readies for screen out found it stopped.
    EXPECT_EQ(sessionLogged("[GathryHubController playScreenOut] Nothing waits to be played"), 2) << sessionLogs();
}

// The settings window as a person uses it: opened from the three dots, a preference changed with
// the mouse, the window closed by the desktop's close request; the change is in effect at once.
// "Present as soon as I start a session" is the evidence: joining the room then asks the hub for
// the presenter role without anyone pressing Play.
struct SettingsEndToEnd : MenusEndToEnd {
    std::string hubAddress() const override { return "127.0.12.11"; }
    json admission() const override { return {{"auth", false}, {"room_code", 0}, {"users", 0}}; }
    json discoveryFields() const override { return {{"2", "0"}, {"3", "0"}, {"4", TESSURA_TEST_BUNDLE_VERSION}}; }
};

INSTANTIATE_TEST_SUITE_P(Desktop, SettingsEndToEnd, ::testing::Values(false),
                         [](const auto&) { return "NoTray"; });

TEST_P(SettingsEndToEnd, APreferenceChangedInTheSettingsWindowTakesEffectWhenItCloses)
{
    // The layout the clicks aim at: the sidebar's rows (the room and camera rows are hidden outside
    // a session), and the tabs' check boxes, one row of 22 every 28 from 16 below the top, 480
    // left of the window's right edge.
    constexpr int kPresentationRow = 1;  // general, presentation, ...
    constexpr int kFirstRowCentre = 16 + 11;
    constexpr int kRowPitch = 28;
    constexpr int kPresentAtConnectionRow = 1;  // second screen, present at connection, ...

    startClient();
    ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();
    ASSERT_TRUE(waitFor([&] { return hub->command("discovery_probes").value("probes", json::array()).size() >= 2; }, 20000))
        << output.toStdString();

    // Settings from the three dots (outside a session: settings, quit).
    chooseFromSubmenu(/*visibleRow=*/0, 2);
    std::optional<test::TestDesktop::WindowInfo> settings;
    ASSERT_TRUE(waitFor([&] { return (settings = windowNamed("Settings")).has_value(); }))
        << windowList() << output.toStdString();
    waitFor([] { return false; }, 500);
    ASSERT_TRUE(clickIn(*settings, 40, kPresentationRow * kSidebarRowHeight + kSidebarRowHeight / 2));
    waitFor([] { return false; }, 300);
    ASSERT_TRUE(clickIn(*settings, settings->geometry.width() - kTabsFromRight + 8,
                        kFirstRowCentre + kPresentAtConnectionRow * kRowPitch));
    waitFor([] { return false; }, 300);

    // The desktop asks the window to close; it goes, and the preferences are read again.
    ASSERT_TRUE(desktop->closeWindow(settings->id));
    ASSERT_TRUE(waitFor([&] { return !windowNamed("Settings").has_value(); }, 20000)) << windowList() << output.toStdString();
    waitFor([] { return false; }, 500);

    // Join the room: the client asks to present by itself.
    test::TestDesktop::WindowInfo menu = openPopover();
    ASSERT_TRUE(popoverBecomes(menu, kHeaderHeight + kHubRowHeight, 20000))
        << "popover height " << menu.geometry.height();
    ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kHubRowHeight / 2));
    ASSERT_TRUE(waitFor([&] { return admitted(); })) << hub->logTail() << output.toStdString();
    EXPECT_TRUE(waitFor([&] { return received("zvrnet.message.presenter_acquire").size() >= 1; }))
        << "the changed preference did not take effect\n" << hub->logTail() << output.toStdString();
}

// The search field as a person uses it: a dotted text that is no address, then an address where
// no hub answers, each confirmed with Return. The message line says so, and keeps saying it
// through the hub list's refreshes; the hub's own address lists its room again.
struct SearchEndToEnd : MenusEndToEnd {
    std::string hubAddress() const override { return "127.0.22.1"; }

    // The texts the message line may show, by key, as the client's resources give them.
    static std::vector<std::pair<std::string, QString>> lineTexts()
    {
        std::ifstream file(test::sourceDir() + "/resources/strings.json");
        const json strings = json::parse(file, nullptr, false);
        std::vector<std::pair<std::string, QString>> texts;
        for (const char* key : {"MAINMENU_DISCOVERY_INVALIDIP", "MAINMENU_DISCOVERY_NOHUBS", "MAINMENU_DISCOVERY_NOROOMS"})
            texts.emplace_back(key, QString::fromStdString(strings.is_object() ? strings.value(key, std::string()) : ""));
        return texts;
    }

    // From the first to the last column of the area with a dark pixel: how wide its text is.
    static int inkWidth(const QImage& image, const QRect& area)
    {
        int first = -1, last = -1;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                if (qGray(image.pixel(x, y)) < 160) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        return first < 0 ? 0 : last - first + 1;
    }

    // The key of the text the message line shows: the one that, in the line's font, is as wide as
    // the text on the screen. Empty while the popover has no message line, "?" for a text of
    // another width. `seen` tells the widths.
    std::string messageShown(std::string& seen)
    {
        const auto menu = popover();
        if (!menu || menu->geometry.height() != kHeaderHeight + kMessageHeight) {
            seen = "popover height " + std::to_string(menu ? menu->geometry.height() : 0);
            return "";
        }
        const std::string picture = test::binaryDir() + "/tests/app/search-message.png";
        QImage screen;
        if (!desktop->screenshot(picture) || !screen.load(QString::fromStdString(picture))) return "";
        screen = screen.convertToFormat(QImage::Format_RGB32);
        const QRect line(menu->geometry.x() + 1, menu->geometry.y() + kHeaderHeight + 1, kPopoverWidth - 2, kMessageHeight - 2);
        const int width = inkWidth(screen, line);
        seen = "on the screen " + std::to_string(width) + " px;";
        QFont font(QStringLiteral("Roboto"));
        font.setWeight(QFont::Light);
        font.setPixelSize(13);
        std::string best = "?";
        int bestGap = 4;
        for (const auto& [key, text] : lineTexts()) {
            QImage sample(line.width(), line.height(), QImage::Format_RGB32);
            sample.fill(Qt::white);
            QPainter painter(&sample);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(sample.rect(), Qt::AlignCenter, text);
            painter.end();
            const int expected = inkWidth(sample, sample.rect());
            seen += " " + key + " " + std::to_string(expected) + " px;";
            if (std::abs(expected - width) < bestGap) {
                best = key;
                bestGap = std::abs(expected - width);
            }
        }
        return best;
    }

    // Types a text into the search field and confirms it with Return.
    void search(const test::TestDesktop::WindowInfo& menu, const std::string& text)
    {
        ASSERT_TRUE(clickIn(menu, 60, kHeaderHeight / 2));
        ASSERT_TRUE(desktop->key("ctrl+a"));
        ASSERT_TRUE(desktop->type(text));
        ASSERT_TRUE(desktop->key("Return"));
    }
};

INSTANTIATE_TEST_SUITE_P(Desktop, SearchEndToEnd, ::testing::Values(false), [](const auto&) { return "NoTray"; });

TEST_P(SearchEndToEnd, TheSearchFieldsMessagesReachThePerson)
{
    test::TestDesktop::WindowInfo menu;
    ASSERT_NO_FATAL_FAILURE(startWithTheRoomListed(menu));

    struct Case {
        const char* typed;
        const char* message;
    };
    const Case cases[] = {
        {"1.2.3", "MAINMENU_DISCOVERY_INVALIDIP"},        // no address
        {"127.0.22.9", "MAINMENU_DISCOVERY_NOHUBS"},      // an address where no hub answers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_NO_FATAL_FAILURE(search(menu, c.typed));
        std::string seen, shown;
        EXPECT_TRUE(waitFor([&] { return (shown = messageShown(seen)) == c.message; }, 10000))
            << "the message line shows " << (shown.empty() ? "nothing" : shown) << " (" << seen << ")\n"
            << output.toStdString();
    }

    // The hub's own address: its room is listed, the message goes.
    ASSERT_NO_FATAL_FAILURE(search(menu, address));
    EXPECT_TRUE(popoverBecomes(menu, kHeaderHeight + kHubRowHeight, 20000))
        << "popover height " << menu.geometry.height() << "\n" << output.toStdString();
}

// A tray at the bottom of the screen: the popover opens upwards above it, and the code entry grows
// it upwards too, so all of it stays on the screen.
struct BottomTrayEndToEnd : MenusEndToEnd {
    std::string hubAddress() const override { return "127.0.22.5"; }
    test::TestDesktop::Options desktopOptions() const override
    {
        test::TestDesktop::Options options{true};
        options.trayEdge = "bottom";
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(Desktop, BottomTrayEndToEnd, ::testing::Values(true), [](const auto&) { return "Tray"; });

TEST_P(BottomTrayEndToEnd, TheCodeEntryKeepsThePopoverOnTheScreen)
{
    test::TestDesktop::WindowInfo menu;
    ASSERT_NO_FATAL_FAILURE(startWithTheRoomListed(menu));
    const auto trayWindow = desktop->trayWindow();
    ASSERT_TRUE(trayWindow.has_value());
    EXPECT_LE(menu.geometry.bottom(), trayWindow->geometry.top()) << "the popover opens above the tray";
    const int bottom = menu.geometry.bottom();

    ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kHubRowHeight / 2));
    ASSERT_TRUE(waitFor([&] {
        if (auto p = popover()) menu = *p;
        return menu.geometry.height() >= kHeaderHeight + kCodeEntryHeight;
    })) << "no code entry\n" << output.toStdString();
    EXPECT_EQ(menu.geometry.bottom(), bottom) << "the popover grew from " << menu.geometry.top() << " to "
                                              << menu.geometry.bottom();
    EXPECT_GE(menu.geometry.top(), 0);
    EXPECT_LT(menu.geometry.bottom(), 800);
}

// The global "open/close toolbar" shortcut, pressed on the desktop while no window of the client
// has the focus: the menu opens, and the same keys close it again.
struct HotKeysEndToEnd : MenusEndToEnd {
    std::string hubAddress() const override { return "127.0.18.1"; }
};

INSTANTIATE_TEST_SUITE_P(Desktop, HotKeysEndToEnd, ::testing::Values(false),
                         [](const auto&) { return "NoTray"; });

TEST_P(HotKeysEndToEnd, TheToolbarShortcutOpensAndClosesTheMenu)
{
    startClient();
    ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();
    EXPECT_FALSE(popover().has_value());

    ASSERT_TRUE(desktop->key("ctrl+shift+o"));
    EXPECT_TRUE(waitFor([&] { return popover().has_value(); }, 5000)) << "the menu did not open\n" << output.toStdString();
    waitFor([] { return false; }, 500);
    ASSERT_TRUE(desktop->key("ctrl+shift+o"));
    EXPECT_TRUE(waitFor([&] { return !popover().has_value(); }, 5000)) << "the menu did not close\n" << output.toStdString();
    // Holding the keys down does nothing until they are let go.
    ASSERT_TRUE(desktop->run("xdotool", {"keydown", "ctrl+shift+o"}).empty());
    waitFor([] { return false; }, 1000);
    EXPECT_FALSE(popover().has_value());
    ASSERT_TRUE(desktop->run("xdotool", {"keyup", "o", "keyup", "shift", "keyup", "ctrl"}).empty());
    EXPECT_TRUE(waitFor([&] { return popover().has_value(); }, 5000)) << "the menu did not open on release\n"
                                                                       << output.toStdString();
}

// A multicam room: with the virtual devices installed, the camera panel opened from the three dots
// shows the room's video as the hub sends it.
struct MulticamEndToEnd : MenusEndToEnd {
    std::string hubAddress() const override { return "127.0.21.6"; }
    std::vector<std::string> hubArguments() const override
    {
        std::vector<std::string> arguments = MenusEndToEnd::hubArguments();
        arguments.push_back("--video-in");
        return arguments;
    }

    void SetUp() override
    {
        MenusEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        // The devices were installed earlier: their autostart entries name this client's version.
        const std::string autostart = home.configHome() + "/autostart";
        QDir().mkpath(QString::fromStdString(autostart));
        for (const char* entry : {"com.varnesk.tessura.macos.app.camera", "com.varnesk.tessura.macos.app.driverLauncher"})
            std::ofstream(autostart + "/" + entry + ".desktop")
                << "[Desktop Entry]\nType=Application\nName=Tessura\nExec=/bin/true\nHidden=false\n"
                << "X-Tessura-Version=" << TESSURA_TEST_BUNDLE_VERSION << "\n";
        hub->command("set_hub_status", {{"status", {{"multicamEnabled", true}, {"multicamStarted", 1}, {"maxMulticamStreams", 4}}}});
    }

    // The client, with the virtual devices installed, joined to the multicam room with its menu
    // closed, once the room's video plays (it starts with the session's multicam status).
    void joinWhileTheRoomVideoPlays()
    {
        startClient();
        ASSERT_TRUE(waitForLine("[Application awakeFromNib] Plugins installed at startup: 1")) << output.toStdString();
        test::TestDesktop::WindowInfo menu;
        ASSERT_NO_FATAL_FAILURE(joinRoom(menu));
        desktop->key("Escape");
        ASSERT_TRUE(waitFor([&] { return hub->command("videoin_stats").value("frames", 0) >= 30; }, 20000))
            << hub->logTail() << output.toStdString();
    }
};

INSTANTIATE_TEST_SUITE_P(Desktop, MulticamEndToEnd, ::testing::Values(false), [](const auto&) { return "NoTray"; });

TEST_P(MulticamEndToEnd, TheRoomVideoFillsTheMulticamPanel)
{
    ASSERT_NO_FATAL_FAILURE(joinWhileTheRoomVideoPlays());
    // The panel may have opened with the picture's first size; else the person opens it from the
    // three dots (in session: multicam, settings, disconnect, quit).
    const auto panelShown = [&] {
        // A titled window of the client's own, larger than its menus (the desktop's untitled
        // full-screen window of the program does not count).
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (!w.name.isEmpty() && w.geometry.width() >= 320 && w.geometry.height() >= 180) return true;
        return false;
    };
    if (!waitFor(panelShown, 2000)) {
        chooseFromSubmenu(/*visibleRow=*/0, 4);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor(panelShown, 10000)) << windowList() << output.toStdString();
    }

    const std::string picture = test::binaryDir() + "/tests/app/multicam-" + (tray() ? "tray" : "notray") + ".png";
    std::string seen;
    EXPECT_TRUE(waitFor([&] { return screenShowsHubPicture(picture, 150, seen); }, 20000))
        << "pixels of each quarter's colour (every 16th): " << seen << "(picture: " << picture << ")\n"
        << windowList() << output.toStdString();
}

// Docking the room video's preview from low on the screen: the docked panel opens with its
// preview where the undocked one was, but never past the bottom of the screen.
struct DockingEndToEnd : MulticamEndToEnd {
    std::string hubAddress() const override { return "127.0.22.7"; }
};

INSTANTIATE_TEST_SUITE_P(Desktop, DockingEndToEnd, ::testing::Values(false), [](const auto&) { return "NoTray"; });

TEST_P(DockingEndToEnd, DockingFromLowOnTheScreenKeepsThePanelOnIt)
{
    ASSERT_NO_FATAL_FAILURE(joinWhileTheRoomVideoPlays());
    // The panels: titled windows of the client's own, larger than its menus.
    const auto panels = [&] {
        std::vector<test::TestDesktop::WindowInfo> found;
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (!w.name.isEmpty() && w.geometry.width() >= 320 && w.geometry.height() >= 180) found.push_back(w);
        return found;
    };
    // The dock and undock button: the one patch of its grey in a window, clicked in its middle.
    const auto clickDockButton = [&](const test::TestDesktop::WindowInfo& window) {
        const std::string picture = test::binaryDir() + "/tests/app/docking.png";
        QImage screen;
        ASSERT_TRUE(desktop->screenshot(picture) && screen.load(QString::fromStdString(picture)));
        long count = 0, sumX = 0, sumY = 0;
        const QRect area = window.geometry.intersected(screen.rect());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = screen.pixelColor(x, y);
                if (std::abs(pixel.red() - 0x5f) <= 2 && std::abs(pixel.green() - 0x6b) <= 2 && std::abs(pixel.blue() - 0x78) <= 2) {
                    ++count;
                    sumX += x;
                    sumY += y;
                }
            }
        ASSERT_GE(count, 20) << "no dock button in \"" << window.name.toStdString() << "\" (picture: " << picture << ")";
        ASSERT_TRUE(clickIn(window, static_cast<int>(sumX / count) - window.geometry.x(),
                            static_cast<int>(sumY / count) - window.geometry.y()));
    };

    if (!waitFor([&] { return !panels().empty(); }, 2000)) {
        chooseFromSubmenu(/*visibleRow=*/0, 4);
        if (HasFatalFailure()) return;
    }
    std::vector<test::TestDesktop::WindowInfo> shown;
    ASSERT_TRUE(waitFor([&] { return (shown = panels()).size() == 1; }, 10000)) << windowList() << output.toStdString();
    const test::TestDesktop::WindowInfo docked = shown.front();

    // Undocked, the preview goes low on the screen (its window moved there by the person).
    ASSERT_NO_FATAL_FAILURE(clickDockButton(docked));
    ASSERT_TRUE(waitFor([&] { return (shown = panels()).size() == 1 && shown.front().id != docked.id; }, 10000))
        << windowList() << output.toStdString();
    const QString undocked = shown.front().id;
    ASSERT_TRUE(desktop->run("xdotool", {"windowmove", undocked, "300", "560"}).empty());
    ASSERT_TRUE(waitFor([&] { return (shown = panels()).size() == 1 && shown.front().geometry.y() == 560; }))
        << windowList();
    waitFor([] { return false; }, 300);

    // Docked again: the panel, as high as before, stays on the screen.
    ASSERT_NO_FATAL_FAILURE(clickDockButton(shown.front()));
    ASSERT_TRUE(waitFor([&] { return (shown = panels()).size() == 1 && shown.front().id != undocked; }, 10000))
        << windowList() << output.toStdString();
    const QRect panel = shown.front().geometry;
    EXPECT_EQ(panel.height(), docked.geometry.height());
    EXPECT_GE(panel.top(), 0);
    EXPECT_LE(panel.bottom(), 799) << "the docked panel spans " << panel.top() << ".." << panel.bottom()
                                   << " on a screen 800 high";
}

// The desktop camera in a multicam room: an application opens the camera "Tessura" and sees the
// room's video as the hub sends it, carried by the real client's video link to the real camera
// host, which the desktop started at login (on the client's session bus and in its runtime
// folder), on PipeWire daemons of the test's own.
struct DesktopCameraEndToEnd : MulticamEndToEnd {
    std::string hubAddress() const override { return "127.0.19.1"; }

    // What the camera needs of PipeWire: the daemons, and the consumer's source element.
    static std::string missingPipeWire()
    {
        for (const char* program : {"pipewire", "wireplumber", "pw-cli"})
            if (QStandardPaths::findExecutable(program).isEmpty()) return program;
        if (GstElementFactory* source = gst_element_factory_find("pipewiresrc")) {
            gst_object_unref(source);
            return {};
        }
        return "the GStreamer element pipewiresrc";
    }

    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        // Before the test's home is made: the daemons keep folders of their own, and every client
        // (camera host and consumer) finds them through PIPEWIRE_RUNTIME_DIR.
        if (missingPipeWire().empty()) test::PipeWireDaemons::start(false);
    }

    void SetUp() override
    {
        const std::string missing = missingPipeWire();
        ASSERT_TRUE(missing.empty()) << "PipeWire is not installed (no " << missing << "): scripts/install-deps installs it";
        daemons = &test::PipeWireDaemons::start(false);
        ASSERT_TRUE(daemons->isRunning()) << "the PipeWire daemons did not start:\n" << daemons->logTail();
        MulticamEndToEnd::SetUp();
    }

    void TearDown() override
    {
        consumer.reset();
        if (camera.state() != QProcess::NotRunning) {
            camera.terminate();
            if (!camera.waitForFinished(10000)) camera.kill();
        }
        cameraOutput += camera.readAll();
        if (HasFailure()) std::cout << "---- tessura-camera\n" << cameraOutput.toStdString();
        MulticamEndToEnd::TearDown();
    }

    void startCamera()
    {
        // The desktop's environment (its bus), the test's home (its runtime folder, where the
        // video link's socket is made) and the daemons' folder.
        camera.setProcessEnvironment(desktop->environment());
        camera.setProcessChannelMode(QProcess::MergedChannels);
        test::followTestProgram(camera);
        camera.start(QString::fromStdString(test::binaryDir() + "/VirtualCamera/tessura-camera"), {});
        ASSERT_TRUE(camera.waitForStarted(5000));
        // A consumer started before the node exists would be dropped and then wait forever.
        ASSERT_TRUE(test::waitUntil([&] { return daemons->pwCli("ls Node").find("tessura-camera") != std::string::npos; },
                                    10000))
            << camera.readAll().toStdString();
    }

    // Whether a consumer's picture is the hub's: each quarter of it in its colour, looked at in
    // the middle of the quarter and half-way to its corners either way.
    static bool showsHubPicture(const test::Sample& sample)
    {
        const int w = sample.width / 2, h = sample.height / 2;
        if (w <= 0 || h <= 0) return false;
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            const int left = quarter % 2 ? w : 0, top = quarter / 2 ? h : 0;
            for (const auto& [fx, fy] : {std::pair{2, 2}, std::pair{1, 1}, std::pair{3, 3}, std::pair{1, 3}, std::pair{3, 1}}) {
                const std::uint8_t* bgrx = sample.at(left + w * fx / 4, top + h * fy / 4);
                if (!test::isHubColour(quarter, bgrx[2], bgrx[1], bgrx[0])) return false;
            }
        }
        return true;
    }

    test::PipeWireDaemons* daemons = nullptr;
    QProcess camera;
    QByteArray cameraOutput;
    std::unique_ptr<test::Consumer> consumer;
};

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopCameraEndToEnd, ::testing::Values(false), [](const auto&) { return "NoTray"; });

TEST_P(DesktopCameraEndToEnd, AnApplicationOpeningTheCameraSeesTheRoomVideo)
{
    startCamera();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(joinWhileTheRoomVideoPlays());
    // The client hands the camera host the number of its video link.
    const auto logged = [&](const char* line) { return sessionLogs().find(line) != std::string::npos; };
    ASSERT_TRUE(waitFor([&] { return logged("[GathryHubController setVideoDriverPort] port set"); })) << sessionLogs();

    // An application opens the camera: the camera host tells the client, reads the link and the
    // application sees the room, at the camera's size.
    consumer = std::make_unique<test::Consumer>();
    std::optional<test::Sample> last;
    const bool room = waitFor(
        [&] {
            if (auto sample = consumer->pull(0.2)) last = std::move(sample);
            return last && showsHubPicture(*last);
        },
        30000);
    cameraOutput += camera.readAll();
    ASSERT_TRUE(room) << (last ? "the last picture (" + std::to_string(last->width) + "x" + std::to_string(last->height) +
                                     ") is not the room's"
                               : "no picture at all: " + consumer->error());
    EXPECT_EQ(last->width, 1280);
    EXPECT_EQ(last->height, 720);
    EXPECT_TRUE(waitFor([&] { return logged("[Application startMessageNotification]"); }))
        << "the client did not hear that the camera started\n" << sessionLogs();
    consumer.reset();

    // Applications of every kind, one after the other: each format and each size (a format to a
    // size, at 30 and at 15 pictures a second), and a browser. Each sees the room in what it asked for.
    using camerahost::PictureFormat;
    struct Case {
        std::optional<PictureFormat> format;  // none: a browser, with its list of formats
        camerahost::PictureSize size;
        int rate;
    };
    const Case cases[] = {
        {PictureFormat::NV12, {640, 480}, 15}, {PictureFormat::YUY2, {960, 540}, 30},
        {PictureFormat::UYVY, {848, 480}, 15}, {PictureFormat::BGRx, {1024, 576}, 30},
        {PictureFormat::I420, {1280, 720}, 15}, {std::nullopt, {640, 480}, 30},
    };
    for (const Case& c : cases) {
        const std::string name = c.format ? camerahost::formatName(*c.format) : "a browser";
        SCOPED_TRACE(testing::Message() << name << " " << c.size.width << "x" << c.size.height << " at " << c.rate);
        std::unique_ptr<test::BrowserConsumer> browser;
        if (c.format) {
            consumer = std::make_unique<test::Consumer>("tessura-camera", test::Request{c.format, c.size, c.rate});
        } else {
            browser = std::make_unique<test::BrowserConsumer>();
            ASSERT_EQ(browser->listCameras(), "");
            ASSERT_TRUE(browser->open("Tessura", c.size, c.rate));
        }
        std::optional<test::Sample> seen;
        const bool shown = waitFor(
            [&] {
                if (auto sample = browser ? browser->pull(0.2) : consumer->pull(0.2)) seen = std::move(sample);
                return seen && showsHubPicture(*seen);
            },
            30000);
        cameraOutput += camera.readAll();
        ASSERT_TRUE(shown) << (seen ? "the last picture (" + seen->format + " " + std::to_string(seen->width) + "x" +
                                          std::to_string(seen->height) + ") is not the room's"
                                    : "no picture at all: " + (browser ? browser->fault() : consumer->error()))
                           << "\n" << sessionLogs();
        EXPECT_EQ(seen->format, c.format ? name : "I420");
        if (c.format) {
            EXPECT_EQ(seen->width, c.size.width);
            EXPECT_EQ(seen->height, c.size.height);
            EXPECT_EQ(seen->rate, c.rate);
        }
        consumer.reset();
    }
}

// How a session ends, as a person meets it: a room chosen while a leave is finishing, a full
// screen that no window manager makes reported late, and the notice of a hub that ends the session
// while another presenter's screen shows. A room without a code, one person in it.
struct SessionEndEndToEnd : MenusEndToEnd {
    // One address a case: ctest runs them side by side.
    std::string hubAddress() const override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const char* const cases[] = {"ARoomChosen", "TheMaintenanceNotice", "AFullScreenReportedLate", "AFullScreenStateDeleted"};
        for (std::size_t i = 0; i < std::size(cases); ++i)
            if (name.rfind(cases[i], 0) == 0) return "127.0.23." + std::to_string(i + 1);
        ADD_FAILURE() << name << " has no hub address of its own";
        return "127.0.23.100";
    }
    json admission() const override { return {{"auth", false}, {"room_code", 0}, {"users", 1}}; }
    json discoveryFields() const override { return {{"2", "1"}, {"3", "0"}, {"4", TESSURA_TEST_BUNDLE_VERSION}}; }

    // The popover once it lists the room alone.
    bool roomListed(test::TestDesktop::WindowInfo& menu)
    {
        return waitFor(
            [&] {
                if (auto p = popover()) menu = *p;
                return menu.geometry.height() == kHeaderHeight + kHubRowHeight;
            },
            20000);
    }

    // Opens the menu once discovery found the room, and joins it.
    void joinTheRoom()
    {
        ASSERT_TRUE(waitFor([&] { return hub->command("discovery_probes").value("probes", json::array()).size() >= 2; }, 20000))
            << output.toStdString();
        test::TestDesktop::WindowInfo menu = openPopover();
        ASSERT_TRUE(roomListed(menu)) << "popover height " << menu.geometry.height();
        ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kHubRowHeight / 2));
        ASSERT_TRUE(waitFor([&] { return admitted(); })) << hub->logTail() << output.toStdString();
    }

    // The client joins the room, the menu is closed, and someone else presents: the presenter
    // window opens by itself (in full screen, the default) and shows that screen.
    void joinWhileAnotherPresents(test::TestDesktop::WindowInfo& presenterWindow)
    {
        startClient();
        ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();
        ASSERT_NO_FATAL_FAILURE(joinTheRoom());
        ASSERT_NO_FATAL_FAILURE(closeMenuWithEscape());
        ASSERT_NO_FATAL_FAILURE(anotherStartsPresenting(presenterWindow));
        ASSERT_TRUE(waitFor([&] { return hub->command("screenin_stats").value("frames", 0) >= 30; }, 20000)) << hub->logTail();
    }

    // Someone else ("Other") starts presenting: the presenter window the client opens by itself,
    // the one of its windows that was not there before.
    void anotherStartsPresenting(test::TestDesktop::WindowInfo& presenterWindow)
    {
        std::set<QString> before;
        for (const auto& w : desktop->windowsOf(client.processId())) before.insert(w.id);
        hub->command("set_presenters", {{"presenters", json::array({{{"id", "900"}, {"name", "Other"}, {"streamAvailable", true}}})}});
        std::optional<test::TestDesktop::WindowInfo> window;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& w : desktop->windowsOf(client.processId()))
                    if (!before.count(w.id) && w.geometry.width() >= 320 && w.geometry.height() >= 180) window = w;
                return window.has_value();
            },
            20000))
            << "no presenter window\n" << windowList() << output.toStdString();
        presenterWindow = *window;
    }

    bool windowShown(const QString& id)
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (w.id == id) return true;
        return false;
    }

    // The desktop's screen, and where a window of the client is (empty while it is not shown).
    static QRect screen()
    {
        const test::TestDesktop::Options desk;
        return QRect(0, 0, desk.width, desk.height);
    }
    QRect geometryOf(const QString& id)
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (w.id == id) return w.geometry;
        return QRect();
    }
    // Shown, and smaller than the screen both ways.
    bool atOwnSize(const QString& id)
    {
        const QRect now = geometryOf(id);
        return now.isValid() && now.width() < screen().width() && now.height() < screen().height();
    }
};

INSTANTIATE_TEST_SUITE_P(Desktop, SessionEndEndToEnd, ::testing::Values(false), [](const auto&) { return "NoTray"; });

// The hub takes four seconds to answer the client's leave. Meanwhile the menu lists the room
// again; a click on it opens nothing (before, it opened a session that the finishing leave then
// broke). Once the leave is over, the room is joined as usual and stays joined.
TEST_P(SessionEndEndToEnd, ARoomChosenWhileALeaveFinishesOpensNothing)
{
    startClient();
    ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();
    ASSERT_NO_FATAL_FAILURE(joinTheRoom());
    const json sessions = hub->command("wamp_sessions").value("sessions", json::array());
    ASSERT_EQ(sessions.size(), 1u);
    const json firstSession = sessions[0]["session"];

    hub->command("wamp_fault", {{"procedure", "zvrnet.message.client_disconnect"}, {"delay", 4.0}});
    // Disconnect from the three dots (in a session: settings, disconnect, quit).
    chooseFromSubmenu(/*visibleRow=*/1, 3);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return received("zvrnet.message.client_disconnect").size() == 1; })) << hub->logTail();

    test::TestDesktop::WindowInfo menu = openPopover();
    ASSERT_TRUE(roomListed(menu)) << "popover height " << menu.geometry.height();
    ASSERT_FALSE(logged("[Application clientDisconnect] Disconnected")) << "the leave was over before the click";
    ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kHubRowHeight / 2));

    ASSERT_TRUE(waitFor([&] { return logged("[Application clientDisconnect] Disconnected"); }, 10000)) << output.toStdString();
    EXPECT_EQ(received("zvrnet.message.client_connect").size(), 1u) << "the click during the leave asked to join";
    EXPECT_TRUE(waitFor([&] { return !admitted(); }, 5000)) << "a session is still admitted after the leave";

    // After the leave, the same click joins the room.
    menu = popover() ? *popover() : openPopover();
    ASSERT_TRUE(roomListed(menu)) << "popover height " << menu.geometry.height();
    ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kHubRowHeight / 2));
    ASSERT_TRUE(waitFor([&] { return admitted(); })) << hub->logTail() << output.toStdString();
    ASSERT_TRUE(waitFor([&] {
        if (auto p = popover()) menu = *p;
        return menu.geometry.height() == kHeaderHeight + kPresenterRowHeight;
    })) << "popover height " << menu.geometry.height();
    const json disconnects = received("zvrnet.message.client_disconnect");
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0]["session"], firstSession);
    EXPECT_TRUE(admitted());
}

namespace {

// How a window manager reports a window's full-screen state in its _NET_WM_STATE: the state alone,
// none (openbox, icewm), or no property at all (fluxbox, out of full screen).
enum class StateReport { FullScreen, Empty, Deleted };

// Reports a window's full-screen state as a window manager does, and waits until the window's
// owner has read the report.
bool reportFullScreen(const test::TestDesktop& desktop, const QString& windowId, StateReport report)
{
    Display* display = XOpenDisplay(desktop.display().toUtf8().constData());
    if (!display) return false;
    Atom state = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom property = XInternAtom(display, "_NET_WM_STATE", False);
    if (report == StateReport::Deleted)
        XDeleteProperty(display, windowId.toULong(), property);
    else
        XChangeProperty(display, windowId.toULong(), property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&state), report == StateReport::FullScreen ? 1 : 0);
    XSync(display, False);
    XCloseDisplay(display);
    return desktop.ownerCaughtUp(windowId);
}

}  // namespace

// With no window manager, a window's full-screen state as the desktop has it is only what the
// client wrote on the window itself, which the client may read back late: after Escape has taken
// the window out of full screen. Such a late report of full screen leaves the window out of it
// and Escape free for other programs (before, the window went back into full screen, at its own
// size, with Escape held for the whole desktop until a second Escape).
TEST_P(SessionEndEndToEnd, AFullScreenReportedLateLeavesTheWindowOutOfItAndEscapeFree)
{
    test::TestDesktop::WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(joinWhileAnotherPresents(window));
    ASSERT_TRUE(waitFor([&] { return geometryOf(window.id) == screen(); }, 10000)) << windowList() << output.toStdString();
    desktop->key("Escape");
    ASSERT_TRUE(waitFor([&] { return atOwnSize(window.id); }, 10000))
        << "Escape did not take the window out of full screen\n" << windowList();
    ASSERT_TRUE(waitFor([&] { return desktop->keyIsFree("Escape"); }, 5000)) << output.toStdString();

    // The report as it stands (out of full screen), then the late one.
    ASSERT_TRUE(reportFullScreen(*desktop, window.id, StateReport::Empty)) << "the client did not answer";
    ASSERT_TRUE(reportFullScreen(*desktop, window.id, StateReport::FullScreen)) << "the client did not answer";
    const char* const stays = "[Window] Full screen on reported where no window manager does full screen";
    ASSERT_TRUE(waitFor([&] { return logged(stays) || !desktop->keyIsFree("Escape"); }, 10000)) << output.toStdString();
    EXPECT_TRUE(desktop->keyIsFree("Escape")) << "the late report holds Escape again\n" << output.toStdString();
    EXPECT_TRUE(atOwnSize(window.id)) << windowList();
}

// The other way round: with no window manager, the window covers the screen itself, and a state
// deleted from under it (as fluxbox deletes it) is no way out of full screen. The window stays
// there, Escape held for the whole desktop, until Escape takes it out.
TEST_P(SessionEndEndToEnd, AFullScreenStateDeletedWithoutAWindowManagerLeavesTheWindowInItUntilEscape)
{
    test::TestDesktop::WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(joinWhileAnotherPresents(window));
    ASSERT_TRUE(waitFor([&] { return geometryOf(window.id) == screen(); }, 10000)) << windowList() << output.toStdString();
    ASSERT_FALSE(desktop->keyIsFree("Escape")) << output.toStdString();

    ASSERT_TRUE(reportFullScreen(*desktop, window.id, StateReport::Deleted)) << "the client did not answer";
    const char* const stays = "[Window] Full screen off reported where no window manager does full screen";
    ASSERT_TRUE(waitFor([&] { return logged(stays) || desktop->keyIsFree("Escape"); }, 10000)) << output.toStdString();
    EXPECT_FALSE(desktop->keyIsFree("Escape")) << "the deleted state freed Escape\n" << output.toStdString();
    EXPECT_EQ(geometryOf(window.id), screen()) << windowList();

    ASSERT_TRUE(desktop->key("Escape"));
    EXPECT_TRUE(waitFor([&] { return atOwnSize(window.id); }, 10000)) << "Escape did not take the window out\n" << windowList();
    EXPECT_TRUE(waitFor([&] { return desktop->keyIsFree("Escape"); }, 5000)) << output.toStdString();
}

// The hub goes into maintenance while another presenter's screen shows. The client stops the
// screen, closes its windows and tells the person why the session ended; the notice is still on
// the screen once the presenter window (closed in the same pass as the session's other windows)
// has gone.
TEST_P(SessionEndEndToEnd, TheMaintenanceNoticeStaysAfterTheSessionsWindowsClosed)
{
    test::TestDesktop::WindowInfo presenter;
    ASSERT_NO_FATAL_FAILURE(joinWhileAnotherPresents(presenter));
    std::set<QString> before;
    for (const auto& w : desktop->windowsOf(client.processId())) before.insert(w.id);

    hub->command("wamp_goodbye", {{"reason", "maintenance"}, {"details", json::object()}});
    std::optional<test::TestDesktop::WindowInfo> notice;
    const auto noticeAloneShown = [&] {
        notice.reset();
        bool presenterShown = false;
        for (const auto& w : desktop->windowsOf(client.processId())) {
            if (w.id == presenter.id) presenterShown = true;
            else if (!before.count(w.id)) notice = w;
        }
        return notice && !presenterShown;
    };
    ASSERT_TRUE(waitFor(noticeAloneShown, 20000))
        << "no notice once the presenter window closed\n" << windowList() << output.toStdString();
    EXPECT_TRUE(logged("[Application resetInitialStatus]"));
    // Looked at again: still there.
    EXPECT_TRUE(noticeAloneShown()) << windowList();
}

// The presenter window's full screen, as a person meets it: on a desktop without a window manager
// (the window covers the screen itself) and under one (the manager puts the window into full
// screen and reports it in the window's _NET_WM_STATE). Escape is held for the whole desktop while
// the window is in full screen, and only then.
struct FullScreenEndToEnd : SessionEndEndToEnd {
    std::string hubAddress() const override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const char* const cases[] = {"APresenterWindowOpenedForFullSize", "EscapeIsFreeAgain", "WhateverTakes",
                                     "ClosingSettings", "EscapeAsThePresenterWindowAppears", "TheMenuShortcut"};
        for (std::size_t i = 0; i < std::size(cases); ++i)
            if (name.rfind(cases[i], 0) == 0)
                return "127.0.31." + std::to_string(10 * (i + 1) + static_cast<int>(GetParam().windowManager));
        ADD_FAILURE() << name << " has no hub address of its own";
        return "127.0.31.100";
    }

    bool reportedFullScreen(const QString& id) const
    {
        const std::vector<std::string> state = desktop->windowState(id);
        return std::find(state.begin(), state.end(), "_NET_WM_STATE_FULLSCREEN") != state.end();
    }
    // In full screen as the desktop has it: the window covers the screen and, under a window
    // manager, is in the full-screen state the manager reports.
    bool inFullScreen(const QString& id) { return geometryOf(id) == screen() && (!windowManager() || reportedFullScreen(id)); }
    // Out of it, at a size of its own (with no window manager, nobody reports the state).
    bool outOfFullScreen(const QString& id) { return atOwnSize(id) && !(windowManager() && reportedFullScreen(id)); }
    // Its frame (with the title bar and borders a window manager drew) wholly on the part of the
    // screen that windows may take.
    bool onTheUsableArea(const QString& id) { return desktop->workArea().contains(desktop->frameOf(id)); }
    static std::string text(const QRect& r)
    {
        return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at (" + std::to_string(r.x()) + ", " +
               std::to_string(r.y()) + ")";
    }
    std::string stateOf(const QString& id)
    {
        std::string state = "window " + text(geometryOf(id)) + ", frame " + text(desktop->frameOf(id)) +
                            " on the usable area " + text(desktop->workArea()) + ", _NET_WM_STATE:";
        for (const std::string& atom : desktop->windowState(id)) state += " " + atom;
        return state + "\n";
    }
    // What the client and the window manager had to do about what came before (and about each
    // other's answers to it) is done.
    bool settled(const QString& id)
    {
        return desktop->ownerCaughtUp(id) && desktop->windowManagerCaughtUp() && desktop->ownerCaughtUp(id) &&
               desktop->windowManagerCaughtUp();
    }
    // How many times the client has given its presenter window screen in's picture of this size, as
    // its output and its session logs tell. Of this size: a window that opens again is first given
    // the last presenter's picture size, before the new presenter's reaches it.
    int picturesSized(const QSize& picture)
    {
        pump();
        const QByteArray line = "[Application resizeWindowForSubsystem:width:height:] subsystem: screenIn width:" +
                                QByteArray::number(picture.width()) + " height:" + QByteArray::number(picture.height()) + "\n";
        return static_cast<int>(output.count(line) + QByteArray::fromStdString(sessionLogs()).count(line));
    }

    void joinTheRoomAlone()
    {
        startClient();
        ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();
        ASSERT_NO_FATAL_FAILURE(joinTheRoom());
        ASSERT_NO_FATAL_FAILURE(closeMenuWithEscape());
    }

    // The client joins the room alone and another person presents a 16:9 screen: the presenter
    // window is in full screen.
    void anotherPresentsInFullScreen(test::TestDesktop::WindowInfo& window)
    {
        ASSERT_NO_FATAL_FAILURE(joinTheRoomAlone());
        ASSERT_NO_FATAL_FAILURE(anotherPresents({1280, 720}, window));
        ASSERT_TRUE(inFullScreen(window.id)) << stateOf(window.id) << output.toStdString();
    }

    // Another person presents a screen of the given size: the presenter window opens by itself, in
    // full screen (the default), and the picture's size reaches it.
    void anotherPresents(const QSize& picture, test::TestDesktop::WindowInfo& presenterWindow)
    {
        hub->command("screenin_stamp", {{"stamped", false}, {"width", picture.width()}, {"height", picture.height()}});
        const int sized = picturesSized(picture);
        ASSERT_NO_FATAL_FAILURE(anotherStartsPresenting(presenterWindow));
        ASSERT_TRUE(waitFor([&] { return picturesSized(picture) > sized; }, 20000))
            << "the picture's size never reached the window\n" << hub->logTail() << output.toStdString();
        ASSERT_TRUE(settled(presenterWindow.id)) << "the client or the window manager did not answer";
    }
};

INSTANTIATE_TEST_SUITE_P(Desktops, FullScreenEndToEnd,
                         ::testing::Values(Desk(false), Desk(false, test::WindowManager::Openbox),
                                           Desk(false, test::WindowManager::Fluxbox), Desk(false, test::WindowManager::IceWM)),
                         [](const auto& info) { return deskName(info.param); });

// Another person presents a 16:9 screen, then a portrait one. Each time the presenter window opens
// for full size, and stays in full screen when the picture's size arrives, Escape held; one Escape
// takes it out of full screen, to its own size for the picture's shape, and frees Escape for the
// next program that waits for it. (Before, under a window manager the picture's size took the
// window out of full screen, to a framed window of the picture's shape larger than the screen,
// while Escape stayed held for the whole desktop until the presenter stopped.)
TEST_P(FullScreenEndToEnd, APresenterWindowOpenedForFullSizeStaysInFullScreenUntilEscape)
{
    ASSERT_NO_FATAL_FAILURE(joinTheRoomAlone());
    const int t = 22;  // the window's own title bar, shown out of full screen
    const struct {
        const char* shape;
        QSize picture;
        QSize ownSize;
    } cases[] = {{"16:9", {1280, 720}, {640, t + 360}}, {"portrait", {540, 960}, {360, t + 640}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        test::TestDesktop::WindowInfo window;
        ASSERT_NO_FATAL_FAILURE(anotherPresents(c.picture, window));
        EXPECT_TRUE(inFullScreen(window.id)) << "the picture's size took the window out of full screen\n"
                                             << stateOf(window.id) << output.toStdString();
        EXPECT_FALSE(desktop->keyIsFree("Escape")) << "the full-screen window does not hold Escape";

        ASSERT_TRUE(desktop->key("Escape"));
        EXPECT_TRUE(waitFor([&] { return outOfFullScreen(window.id) && geometryOf(window.id).size() == c.ownSize; }, 10000))
            << "one Escape did not take the window out of full screen to its own size\n"
            << stateOf(window.id) << output.toStdString();
        ASSERT_TRUE(settled(window.id));
        EXPECT_TRUE(outOfFullScreen(window.id)) << stateOf(window.id);
        EXPECT_TRUE(waitFor([&] { return onTheUsableArea(window.id); }, 10000)) << stateOf(window.id);
        EXPECT_TRUE(desktop->keyReachesAnotherProgram("Escape")) << "Escape is still held out of full screen\n"
                                                                 << output.toStdString();

        // The presenter stops: the window closes, ready to open again for the next one.
        hub->command("set_presenters", {{"presenters", json::array()}});
        ASSERT_TRUE(waitFor([&] { return !windowShown(window.id); }, 20000)) << windowList() << output.toStdString();
    }
}

// The presenter window opens in full screen, which holds Escape for the whole desktop. The
// presenter stops, the client closes the window: Escape is free for other programs again.
TEST_P(FullScreenEndToEnd, EscapeIsFreeAgainAfterAFullScreenPresenterWindowClosed)
{
    ASSERT_NO_FATAL_FAILURE(joinTheRoomAlone());
    test::TestDesktop::WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(anotherPresents({640, 360}, window));
    ASSERT_FALSE(desktop->keyIsFree("Escape")) << "the full-screen window does not hold Escape\n" << output.toStdString();

    hub->command("set_presenters", {{"presenters", json::array()}});
    ASSERT_TRUE(waitFor([&] { return !windowShown(window.id); }, 20000)) << windowList() << output.toStdString();
    EXPECT_TRUE(waitFor([&] { return desktop->keyIsFree("Escape"); }, 5000))
        << "Escape is still held after the window closed\n" << output.toStdString();
    EXPECT_TRUE(desktop->keyReachesAnotherProgram("Escape"));
}

// Escape pressed as soon as the presenter window appears, while it goes into full screen and before
// the picture's size reaches it: the window comes out of full screen, at a size and in a place of
// its own within the usable area of the screen, and Escape is free again (before, icewm left the
// window 1383x800 on the 1280x800 screen, or its frame at (-5, -24), its title bar off the screen:
// the window had no place of its own, and kept a size reckoned for full screen).
TEST_P(FullScreenEndToEnd, EscapeAsThePresenterWindowAppearsLeavesItOnTheUsableArea)
{
    ASSERT_NO_FATAL_FAILURE(joinTheRoomAlone());
    hub->command("screenin_stamp", {{"stamped", false}, {"width", 1280}, {"height", 720}});
    const int sized = picturesSized({1280, 720});
    test::TestDesktop::WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(anotherStartsPresenting(window));
    ASSERT_TRUE(desktop->key("Escape"));
    ASSERT_TRUE(waitFor([&] { return picturesSized({1280, 720}) > sized; }, 20000))
        << "the picture's size never reached the window\n" << hub->logTail() << output.toStdString();
    const QSize ownSize(640, 22 + 360);
    EXPECT_TRUE(waitFor([&] { return outOfFullScreen(window.id) && geometryOf(window.id).size() == ownSize; }, 10000))
        << "Escape did not take the window out of full screen to its own size\n" << stateOf(window.id) << output.toStdString();
    ASSERT_TRUE(settled(window.id));
    EXPECT_TRUE(outOfFullScreen(window.id)) << stateOf(window.id);
    EXPECT_EQ(geometryOf(window.id).size(), ownSize) << stateOf(window.id);
    EXPECT_TRUE(waitFor([&] { return onTheUsableArea(window.id); }, 10000)) << stateOf(window.id);
    EXPECT_TRUE(desktop->keyReachesAnotherProgram("Escape")) << "Escape is still held out of full screen\n"
                                                             << output.toStdString();
}

// The menu's shortcut pressed while the presenter window is in full screen: the menu shows above
// the window, where the person can use it (before, under fluxbox it was mapped under the
// full-screen window, unseen).
TEST_P(FullScreenEndToEnd, TheMenuShortcutOverTheFullScreenWindowShowsTheMenuAboveIt)
{
    test::TestDesktop::WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(anotherPresentsInFullScreen(window));

    ASSERT_TRUE(desktop->key("ctrl+shift+o"));
    std::optional<test::TestDesktop::WindowInfo> menu;
    ASSERT_TRUE(waitFor([&] { return (menu = popover()).has_value(); })) << "the menu did not open\n" << windowList();
    ASSERT_TRUE(settled(menu->id));
    EXPECT_TRUE(desktop->stackedAbove(menu->id, window.id)) << "the menu is under the full-screen window\nmenu: "
                                                            << stateOf(menu->id) << "presenter: " << stateOf(window.id);
    EXPECT_TRUE(inFullScreen(window.id)) << stateOf(window.id);
}

// Settings is open when another person starts presenting: the presenter window opens in full
// screen, Escape held. Closing Settings (the desktop's close) takes the changed preferences in,
// which registers the shortcuts anew: Escape stays held, and takes the window out of full screen
// (before, closing Settings freed Escape for good while the window stayed in full screen, and
// Escape did nothing to it).
TEST_P(FullScreenEndToEnd, ClosingSettingsWhileTheWindowIsInFullScreenKeepsEscapeHeld)
{
    ASSERT_NO_FATAL_FAILURE(joinTheRoomAlone());
    // Settings from the three dots (in a session: settings, disconnect, quit).
    ASSERT_NO_FATAL_FAILURE(chooseFromSubmenu(/*visibleRow=*/0, 3));
    std::optional<test::TestDesktop::WindowInfo> settings;
    ASSERT_TRUE(waitFor([&] { return (settings = windowNamed("Settings")).has_value(); })) << windowList() << output.toStdString();

    test::TestDesktop::WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(anotherPresents({1280, 720}, window));
    ASSERT_TRUE(inFullScreen(window.id)) << stateOf(window.id) << output.toStdString();
    ASSERT_FALSE(desktop->keyIsFree("Escape")) << "the full-screen window does not hold Escape\n" << output.toStdString();

    const QByteArray registered = "[Application registerShortcuts] ";
    const auto registrations = [&] {
        pump();
        return output.count(registered) + QByteArray::fromStdString(sessionLogs()).count(registered);
    };
    const qsizetype before = registrations();
    ASSERT_TRUE(desktop->closeWindow(settings->id));
    ASSERT_TRUE(waitFor([&] { return !windowNamed("Settings").has_value() && registrations() > before; }, 20000))
        << "Settings did not close, or its preferences were not taken in\n" << windowList() << output.toStdString();
    ASSERT_TRUE(settled(window.id));
    EXPECT_TRUE(inFullScreen(window.id)) << stateOf(window.id);
    EXPECT_FALSE(desktop->keyIsFree("Escape")) << "closing Settings freed Escape in full screen\n" << output.toStdString();

    ASSERT_TRUE(desktop->key("Escape"));
    EXPECT_TRUE(waitFor([&] { return outOfFullScreen(window.id); }, 10000))
        << "Escape did not take the window out of full screen\n" << stateOf(window.id) << output.toStdString();
    ASSERT_TRUE(settled(window.id));
    EXPECT_TRUE(desktop->keyReachesAnotherProgram("Escape")) << "Escape is still held out of full screen";
}

// Under a window manager, more than Escape takes a window in and out of full screen: the desktop's
// own keys and task bars ask the manager for it, and the manager may refuse a size the window is
// given. Escape is held exactly while the manager reports the window in full screen, whichever way
// it reports it: fluxbox deletes the state that openbox and icewm empty (before, under fluxbox the
// client missed the way out, Escape held by a framed 640x382 window, and then the way back in,
// Escape free in full screen).
struct WindowManagerFullScreenEndToEnd : FullScreenEndToEnd {};

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManagerFullScreenEndToEnd,
                         ::testing::Values(Desk(false, test::WindowManager::Openbox), Desk(false, test::WindowManager::Fluxbox),
                                           Desk(false, test::WindowManager::IceWM)),
                         [](const auto& info) { return deskName(info.param); });

TEST_P(WindowManagerFullScreenEndToEnd, WhateverTakesTheWindowOutOfFullScreenFreesEscape)
{
    test::TestDesktop::WindowInfo window;
    ASSERT_NO_FATAL_FAILURE(anotherPresentsInFullScreen(window));
    ASSERT_FALSE(desktop->keyIsFree("Escape"));

    // The desktop takes the window out of full screen: it comes to its own size, Escape free.
    ASSERT_TRUE(desktop->askWindowManagerForFullScreen(window.id, false));
    EXPECT_TRUE(waitFor([&] { return outOfFullScreen(window.id); }, 10000)) << stateOf(window.id);
    ASSERT_TRUE(settled(window.id));
    EXPECT_EQ(geometryOf(window.id).size(), QSize(640, 22 + 360)) << stateOf(window.id);
    EXPECT_TRUE(waitFor([&] { return onTheUsableArea(window.id); }, 10000)) << stateOf(window.id);
    EXPECT_TRUE(desktop->keyReachesAnotherProgram("Escape")) << "Escape is still held out of full screen\n"
                                                             << output.toStdString();

    // And back: the window is in full screen again, Escape held, and one Escape takes it out.
    ASSERT_TRUE(desktop->askWindowManagerForFullScreen(window.id, true));
    EXPECT_TRUE(waitFor([&] { return inFullScreen(window.id); }, 10000)) << stateOf(window.id);
    ASSERT_TRUE(settled(window.id));
    EXPECT_TRUE(inFullScreen(window.id)) << stateOf(window.id);
    EXPECT_FALSE(desktop->keyIsFree("Escape")) << "back in full screen, Escape is not held";

    // A size asked of the full-screen window from outside: whatever the manager makes of it,
    // Escape is held exactly while the window is in full screen.
    desktop->run("xdotool", {"windowsize", window.id, "800", "450"});
    ASSERT_TRUE(settled(window.id));
    EXPECT_EQ(desktop->keyIsFree("Escape"), !reportedFullScreen(window.id)) << stateOf(window.id);

    if (reportedFullScreen(window.id)) {
        ASSERT_TRUE(desktop->key("Escape"));
        EXPECT_TRUE(waitFor([&] { return outOfFullScreen(window.id); }, 10000)) << stateOf(window.id);
        ASSERT_TRUE(settled(window.id));
    }
    EXPECT_TRUE(waitFor([&] { return onTheUsableArea(window.id); }, 10000)) << stateOf(window.id);
    EXPECT_TRUE(desktop->keyReachesAnotherProgram("Escape")) << stateOf(window.id) << output.toStdString();
}

// A hub whose certificate the client does not trust: self-signed, as an appliance's often is, and
// not in the trusted folder. Choosing its room ends the join as soon as the handshake is refused,
// and a notice says that the hub's certificate is not trusted and which folder a trusted one goes
// into (before, a code room cleared the right code five seconds later as if it were wrong, and a
// room without a code did nothing at all). The folder is there when the notice shows, private to
// the user (it was not, until the user made it), and the notice does not break its path at a "/"
// (it did, in the middle of the path). With the certificate put there, the same room joins.
struct UntrustedHubEndToEnd : MenusEndToEnd {
    // A home of the usual length: its trusted folder's path fits on a line of the notice, as the
    // path of a user's home does (the test's own home is too long for one line).
    QTemporaryDir shortHome{QDir::tempPath() + "/h-XXXXXX"};
    test::ScopedEnv shortConfig{"XDG_CONFIG_HOME", shortHome.path().toStdString() + "/.config"};
    std::string trustedFolder() const { return shortHome.path().toStdString() + "/.config/tessura/trusted-hubs/"; }

    // The notice: as wide as every dialog of the client, its caption in a title bar, its message
    // in Roboto Light at 13 pixels, centred and wrapped within margins.
    static constexpr int kDialogWidth = 360;
    static constexpr int kDialogTitleBarHeight = 22;
    static constexpr int kDialogMargin = 16;

    bool codeRoom() const
    {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).rfind("ARoomWithACode", 0) == 0;
    }
    std::string hubAddress() const override { return codeRoom() ? "127.0.24.11" : "127.0.24.12"; }
    std::vector<std::string> hubArguments() const override
    {
        return {"--discovery", "--router", "--discovery-room", "Aula", "--self-signed"};
    }
    bool trustsTheHub() const override { return false; }
    json admission() const override
    {
        return codeRoom() ? MenusEndToEnd::admission() : json{{"auth", false}, {"room_code", 0}, {"users", 1}};
    }
    json discoveryFields() const override
    {
        return codeRoom() ? MenusEndToEnd::discoveryFields()
                          : json{{"2", "1"}, {"3", "0"}, {"4", TESSURA_TEST_BUNDLE_VERSION}};
    }

    // The notice's message as the client's resources give it, naming the client's trusted folder.
    QString expectedMessage() const
    {
        std::ifstream file(test::sourceDir() + "/resources/strings.json");
        const json strings = json::parse(file, nullptr, false);
        const std::string text = strings.is_object() ? strings.value("MESSAGEBOX_HUBNOTTRUSTED_MESSAGE", std::string()) : "";
        return QString::fromStdString(text).replace(QStringLiteral("%@"), QString::fromStdString(trustedFolder()));
    }

    // The message broken into lines as a reader wants it: at its line ends and, within a line,
    // only between words, each line as long as fits the width. A path is one word: it is never
    // broken at a "/", only moved whole to the next line.
    static QStringList linesBetweenWords(const QString& message, const QFont& font, double width)
    {
        const QFontMetricsF metrics(font);
        QStringList lines;
        for (const QString& paragraph : message.split(QLatin1Char('\n'))) {
            QString line;
            for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
                    lines << line;
                    line = word;
                } else {
                    line = longer;
                }
            }
            lines << line;
        }
        return lines;
    }

    // The lines of dark text in an area, top to bottom: how wide each one's ink is.
    static std::vector<int> inkLines(const QImage& image, const QRect& area)
    {
        std::vector<int> lines;
        int first = -1, last = -1;
        for (int y = area.top(); y <= area.bottom() + 1; ++y) {
            int rowFirst = -1, rowLast = -1;
            for (int x = area.left(); y <= area.bottom() && x <= area.right(); ++x)
                if (qGray(image.pixel(x, y)) < 160) {
                    if (rowFirst < 0) rowFirst = x;
                    rowLast = x;
                }
            if (rowFirst >= 0) {
                first = first < 0 ? rowFirst : std::min(first, rowFirst);
                last = std::max(last, rowLast);
            } else if (first >= 0) {
                lines.push_back(last - first + 1);
                first = last = -1;
            }
        }
        return lines;
    }

    // Whether the notice on the screen shows the message: its first lines of text below the title
    // bar are the message's lines as the dialog lays them out, each as wide within a few pixels.
    // `seen` tells the widths.
    bool noticeShows(const test::TestDesktop::WindowInfo& notice, const QString& message, std::string& seen)
    {
        QFont font(QStringLiteral("Roboto"));
        font.setWeight(QFont::Light);
        font.setPixelSize(13);
        const int width = kDialogWidth - 2 * kDialogMargin;
        const QStringList lines = linesBetweenWords(message, font, width);
        const int lineHeight = static_cast<int>(std::ceil(QFontMetricsF(font).lineSpacing()));
        QImage sample(width, std::max<int>(notice.geometry.height(), lineHeight * (lines.size() + 1)), QImage::Format_RGB32);
        sample.fill(Qt::white);
        QPainter painter(&sample);
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(QRect(0, i * lineHeight, width, lineHeight), Qt::AlignHCenter | Qt::AlignTop, lines[i]);
        painter.end();
        const std::vector<int> expected = inkLines(sample, sample.rect());

        const std::string picture = test::binaryDir() + "/tests/app/untrusted-notice-" + address + ".png";
        QImage screen;
        if (!desktop->screenshot(picture) || !screen.load(QString::fromStdString(picture))) return false;
        screen = screen.convertToFormat(QImage::Format_RGB32);
        const QRect body(notice.geometry.x() + 1, notice.geometry.y() + kDialogTitleBarHeight + 1, kDialogWidth - 2,
                         notice.geometry.height() - kDialogTitleBarHeight - 2);
        const std::vector<int> shown = inkLines(screen, body);
        seen = "expected line widths";
        for (int w : expected) seen += " " + std::to_string(w);
        seen += "; on the screen";
        for (int w : shown) seen += " " + std::to_string(w);
        if (expected.empty() || shown.size() < expected.size()) return false;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (std::abs(shown[i] - expected[i]) > 3) return false;
        return true;
    }

    std::optional<test::TestDesktop::WindowInfo> noticeWindow()
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (w.geometry.width() == kDialogWidth) return w;
        return std::nullopt;
    }

    // Picks the room in the listing popover; a code room is given its right code. The clock starts
    // at the last thing the person does.
    void chooseTheRoom(test::TestDesktop::WindowInfo& menu, QElapsedTimer& clock)
    {
        ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kHubRowHeight / 2));
        clock.start();
        if (!codeRoom()) return;
        ASSERT_TRUE(waitFor([&] {
            auto p = popover();
            return p && p->geometry.height() >= kHeaderHeight + kCodeEntryHeight;
        })) << "no code entry\n" << output.toStdString();
        ASSERT_TRUE(desktop->type("4321"));
        clock.restart();
    }

    // The trusted folder's mode (type and permissions), or -1 when nothing is there.
    int trustedFolderMode() const
    {
        struct stat st {};
        return ::lstat(trustedFolder().c_str(), &st) == 0 ? static_cast<int>(st.st_mode) : -1;
    }

    void refusedToldAndTrusted()
    {
        ASSERT_EQ(trustedFolderMode(), -1) << "the trusted folder is there before the notice";
        test::TestDesktop::WindowInfo menu;
        ASSERT_NO_FATAL_FAILURE(startWithTheRoomListed(menu));
        QElapsedTimer clock;
        ASSERT_NO_FATAL_FAILURE(chooseTheRoom(menu, clock));

        // When the client's log says the join ended, and when the notice is on the screen.
        qint64 endedMs = -1, noticeMs = -1;
        std::optional<test::TestDesktop::WindowInfo> notice;
        ASSERT_TRUE(waitFor(
            [&] {
                if (endedMs < 0 && logged("[Application abandonSession]")) endedMs = clock.elapsed();
                if (noticeMs < 0 && (notice = noticeWindow())) noticeMs = clock.elapsed();
                return endedMs >= 0 && noticeMs >= 0;
            },
            15000))
            << (noticeMs < 0 ? "no notice\n" : "the join did not end\n") << windowList() << output.toStdString();
        // The folder the notice names is there to put a certificate into, and only the user's.
        EXPECT_EQ(trustedFolderMode(), S_IFDIR | 0700) << "mode " << std::oct << trustedFolderMode();
        struct stat st {};
        EXPECT_TRUE(::stat(trustedFolder().c_str(), &st) == 0 && st.st_uid == ::getuid());
        const QString message = expectedMessage();
        std::string seen;
        EXPECT_TRUE(waitFor([&] { return noticeShows(*notice, message, seen); }, 5000))
            << "the notice does not show \"" << message.toStdString() << "\": " << seen;
        // The join ended on the refusal, not when the opener's wait ran out; nothing reached the hub.
        EXPECT_TRUE(logged("[WampClient sslErrors] refused"));
        EXPECT_TRUE(logged("[Application openSession] The hub's certificate was refused"));
        EXPECT_FALSE(logged("[Application openSession] Session did not open in time"));
        EXPECT_TRUE(hub->command("wamp_received", {{"name", "HELLO"}}).value("messages", json::array()).empty());
        if (codeRoom()) {
            const auto p = popover();
            EXPECT_FALSE(p && p->geometry.height() >= kHeaderHeight + kCodeEntryHeight) << "the code entry stayed";
        }
        std::cout << "[ measure ] " << (codeRoom() ? "last digit" : "hub-row click") << " to the join's end in the log: "
                  << endedMs << " ms; to the notice on the screen: " << noticeMs << " ms\n";

        // As the notice says: the hub's certificate into the folder, and the room chosen again.
        ASSERT_TRUE(desktop->key("Return"));
        ASSERT_TRUE(waitFor([&] { return !noticeWindow(); }, 5000)) << "the notice stayed\n" << windowList();
        ASSERT_TRUE(hub->trustCertificate("cert"));
        menu = popover() ? *popover() : openPopover();
        ASSERT_TRUE(popoverBecomes(menu, kHeaderHeight + kHubRowHeight, 20000)) << "popover height " << menu.geometry.height();
        ASSERT_NO_FATAL_FAILURE(chooseTheRoom(menu, clock));
        EXPECT_TRUE(waitFor([&] { return admitted(); })) << hub->logTail() << output.toStdString();
    }
};

INSTANTIATE_TEST_SUITE_P(Desktop, UntrustedHubEndToEnd, ::testing::Values(false), [](const auto&) { return "NoTray"; });

TEST_P(UntrustedHubEndToEnd, ARoomWithACodeEndsTheEntryAndSaysTheHubIsNotTrusted)
{
    refusedToldAndTrusted();
}

TEST_P(UntrustedHubEndToEnd, ARoomWithoutACodeSaysTheHubIsNotTrusted)
{
    refusedToldAndTrusted();
}

// The code entry from the keyboard, as a person uses it: Tab and Shift+Tab between digits, the
// three-dots submenu opened and left with Escape, the popover closed with Escape and opened again.
// Every digit typed lands in the code the hub receives (before, Tab and a click on the dots took
// the focus to the dots icon, which takes no key, and reopening the popover gave it to the
// popover itself: the digits typed next were lost). A digit typed while the submenu is open goes
// to the code entry (it was dropped, and the hub got a code without it). Escape closes the
// submenu, then the popover.
struct CodeEntryKeysEndToEnd : MenusEndToEnd {
    std::string hubAddress() const override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const char* const cases[] = {"TabAndShiftTab", "EscapeClosesTheSubmenu", "DigitsTypedInTheReopened"};
        for (std::size_t i = 0; i < std::size(cases); ++i)
            if (name.rfind(cases[i], 0) == 0) return "127.0.24." + std::to_string(i + 1);
        ADD_FAILURE() << name << " has no hub address of its own";
        return "127.0.24.100";
    }

    // Opens the menu once it lists the room, and picks the room: the code entry shows.
    void openTheCodeEntry(test::TestDesktop::WindowInfo& menu)
    {
        ASSERT_NO_FATAL_FAILURE(startWithTheRoomListed(menu));
        ASSERT_TRUE(clickIn(menu, kPopoverWidth / 2, kHeaderHeight + kHubRowHeight / 2));
        ASSERT_TRUE(popoverBecomes(menu, kHeaderHeight + kCodeEntryHeight)) << "no code entry\n" << output.toStdString();
    }

    // The codes the hub was sent, in order.
    std::vector<int> codesReceived()
    {
        std::vector<int> codes;
        for (const json& call : received("zvrnet.message.client_connect")) codes.push_back(call["args"][0].get<int>());
        return codes;
    }

    // The open three-dots submenu: a window of the client's beside the popover, rows high.
    std::optional<test::TestDesktop::WindowInfo> submenu()
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            for (int rows = 1; rows <= 5; ++rows)
                if (w.geometry.width() != kPopoverWidth && w.geometry.height() == test::submenuHeight(rows)) return w;
        return std::nullopt;
    }
};

INSTANTIATE_TEST_SUITE_P(Desktop, CodeEntryKeysEndToEnd, ::testing::Values(false), [](const auto&) { return "NoTray"; });

TEST_P(CodeEntryKeysEndToEnd, TabAndShiftTabLeaveEveryDigitInTheCode)
{
    test::TestDesktop::WindowInfo menu;
    ASSERT_NO_FATAL_FAILURE(openTheCodeEntry(menu));
    for (const char* step : {"4", "Tab", "3", "shift+Tab", "2", "Tab", "Tab", "1"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(step[0])) ? desktop->type(step) : desktop->key(step));
    }
    ASSERT_TRUE(waitFor([&] { return !codesReceived().empty(); })) << "no code reached the hub\n" << output.toStdString();
    EXPECT_EQ(codesReceived(), std::vector<int>{4321});
    EXPECT_TRUE(waitFor([&] { return admitted(); })) << hub->logTail();
}

TEST_P(CodeEntryKeysEndToEnd, EscapeClosesTheSubmenuThenThePopover)
{
    test::TestDesktop::WindowInfo menu;
    ASSERT_NO_FATAL_FAILURE(openTheCodeEntry(menu));
    ASSERT_TRUE(desktop->type("4"));

    ASSERT_TRUE(clickIn(menu, kDotsX, kHeaderHeight / 2));
    std::optional<test::TestDesktop::WindowInfo> shown;
    ASSERT_TRUE(waitFor([&] { return (shown = submenu()).has_value(); }))
        << "no framed submenu\n" << windowList() << output.toStdString();
    // The submenu is framed, so that it does not run into the popover beside it: once it is drawn,
    // the middle of each of its edges is the frame's grey, and just inside is its white.
    const std::string picture = test::binaryDir() + "/tests/app/code-entry-submenu.png";
    std::string seen;
    const auto framed = [&] {
        QImage screen;
        if (!desktop->screenshot(picture) || !screen.load(QString::fromStdString(picture))) return false;
        const QRect frame = shown->geometry;
        const QPoint edges[] = {{frame.left(), frame.center().y()}, {frame.right(), frame.center().y()},
                                {frame.center().x(), frame.top()}, {frame.center().x(), frame.bottom()}};
        bool all = screen.pixelColor(frame.left() + 2, frame.center().y()) == QColor(Qt::white);
        seen = "inside " + screen.pixelColor(frame.left() + 2, frame.center().y()).name().toStdString() + ", edges";
        for (const QPoint& edge : edges) {
            all = all && screen.pixelColor(edge) == QColor(166, 166, 166);
            seen += " " + screen.pixelColor(edge).name().toStdString();
        }
        return all;
    };
    EXPECT_TRUE(waitFor(framed, 5000)) << seen << " (picture: " << picture << ")";

    // Typed with the submenu open: the digit goes to the code entry and the submenu stays.
    ASSERT_TRUE(desktop->type("3"));
    ASSERT_TRUE(submenu().has_value()) << "the digit closed the submenu\n" << windowList();

    ASSERT_TRUE(desktop->key("Escape"));
    ASSERT_TRUE(waitFor([&] { return !submenu().has_value(); }, 5000)) << "Escape left the submenu open\n" << windowList();
    EXPECT_TRUE(popover().has_value()) << "the first Escape closed the popover too";

    // The digits typed now complete the code.
    ASSERT_TRUE(desktop->type("21"));
    ASSERT_TRUE(waitFor([&] { return !codesReceived().empty(); })) << "no code reached the hub\n" << output.toStdString();
    EXPECT_EQ(codesReceived(), std::vector<int>{4321});
    ASSERT_TRUE(waitFor([&] { return admitted(); })) << hub->logTail();
    ASSERT_TRUE(popoverBecomes(menu, kHeaderHeight + kPresenterRowHeight)) << "popover height " << menu.geometry.height();

    ASSERT_TRUE(desktop->key("Escape"));
    EXPECT_TRUE(waitFor([&] { return !popover().has_value(); }, 5000)) << "Escape left the popover open\n" << windowList();
}

TEST_P(CodeEntryKeysEndToEnd, DigitsTypedInTheReopenedCodeEntryMakeTheCode)
{
    test::TestDesktop::WindowInfo menu;
    ASSERT_NO_FATAL_FAILURE(openTheCodeEntry(menu));
    ASSERT_TRUE(desktop->key("Escape"));
    ASSERT_TRUE(waitFor([&] { return !popover().has_value(); }, 5000)) << "Escape left the popover open\n" << windowList();

    menu = openPopover();
    ASSERT_TRUE(popoverBecomes(menu, kHeaderHeight + kCodeEntryHeight)) << "popover height " << menu.geometry.height();
    ASSERT_TRUE(desktop->type("4321"));
    ASSERT_TRUE(waitFor([&] { return !codesReceived().empty(); })) << "no code reached the hub\n" << output.toStdString();
    EXPECT_EQ(codesReceived(), std::vector<int>{4321});
    EXPECT_TRUE(waitFor([&] { return admitted(); })) << hub->logTail();
}
