// The virtual devices installed and removed as a person does it: the real client on a desktop of
// the test's own, with a fresh home, driven with XTest. Settings, the plug-in tab, Install: the
// autostart entries are written, the programs start, the camera device is configured, and the
// button turns into Uninstall; Uninstall takes all of it away again.
//
// The companion programs are stand-ins in a folder of the test's own (TESSURA_COMPANION_DIR), under
// their real names, and the administrator helper runs without pkexec against a temporary system
// root. One case installs the build tree's own programs onto a sound server of the test's own.
#include "platform/process/Processes.h"
#include "tests/app/ClientDriving.h"
#include "tests/support/HelperLifetime.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace tessura;
namespace fs = std::filesystem;

namespace {

using test::kDotsX;
using test::kHeaderHeight;
using test::kPopoverWidth;
using test::kSidebarRowHeight;
using test::kTabsFromRight;

// The settings window's plug-ins row (outside a session: general, presentation, plug-ins, ...).
constexpr int kPluginsRow = 2;

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void copyProgram(const std::string& from, const std::string& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
}

// The stand-ins take longer to end than the installer used to wait before it killed them (a busy
// sound server slows the real driver's ending down as much).
constexpr const char* kStandinEndMs = "4000";

bool listed(const char* kind, const std::string& name)
{
    std::string out;
    if (!test::runTool({"pactl", "list", "short", kind}, &out)) return false;
    return out.find("\t" + name + "\t") != std::string::npos;
}

struct DriversEndToEnd : ::testing::Test, test::ClientDriving {
    test::TempHome home;
    QTemporaryDir temp;
    std::unique_ptr<test::TestDesktop> desktop;
    std::string companions, root, standinLog, endedLog;
    // The programs of the build tree instead of the stand-ins.
    bool buildTree = false;

    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        desktop = std::make_unique<test::TestDesktop>(test::TestDesktop::Options{false});
        ASSERT_TRUE(desktop->start()) << desktop->lastError();

        // The installation as the client carries it: the programs and their versions.
        companions = temp.path().toStdString() + "/companions";
        fs::create_directories(companions + "/versions");
        const std::string standin = test::binaryDir() + "/tests/app/companion_standin";
        copyProgram(standin, companions + "/tessura-camera");
        copyProgram(standin, companions + "/tessura-audio-driver");
        copyProgram(test::binaryDir() + "/launcher/tessura-driver-launcher", companions + "/tessura-driver-launcher");
        std::ofstream(companions + "/versions/tessura-camera.version") << "2.3.0.0\n";
        std::ofstream(companions + "/versions/tessura-audio-driver.version") << "2.3.0.0\n";

        // A system where v4l2loopback is loaded.
        root = temp.path().toStdString() + "/root";
        fs::create_directories(root + "/sys/module/v4l2loopback");
        fs::create_directories(root + "/usr/sbin");
        std::ofstream(root + "/usr/sbin/modprobe") << "#!/bin/sh\nexit 0\n";
        ::chmod((root + "/usr/sbin/modprobe").c_str(), 0755);
        standinLog = temp.path().toStdString() + "/standins.log";
        endedLog = temp.path().toStdString() + "/ended.log";

        // A fresh home whose licence was accepted on an earlier start.
        const std::string state = home.stateHome() + "/tessura";
        QDir().mkpath(QString::fromStdString(state));
        std::ofstream(state + "/license_accepted") << "accepted\n";
    }

    void TearDown() override
    {
        if (HasFailure()) {
            const std::string picture = test::binaryDir() + "/tests/app/drivers.png";
            if (desktop && desktop->screenshot(picture)) std::cout << "screen at the failure: " << picture << "\n";
            std::cout << output.toStdString();
        }
        endClient();
        // Whatever still runs in this test's session: the launcher's watchers first, so nothing
        // is started again.
        test::ScopedEnv session("XDG_RUNTIME_DIR", home.runtimeDir());
        for (const char* name : {"tessura-driver-launcher", "tessura-camera", "tessura-audio-driver"})
            for (pid_t pid : processes::runningProgramsNamed(name)) ::kill(pid, SIGKILL);
    }

    void startClient()
    {
        QProcessEnvironment env = desktop->environment();
        env.insert("TESSURA_CAPTURE", "synthetic");
        // The home's folders, whatever the sound server's start made of this process's own.
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.runtimeDir()));
        env.insert("XDG_STATE_HOME", QString::fromStdString(home.stateHome()));
        if (!buildTree) env.insert("TESSURA_COMPANION_DIR", QString::fromStdString(companions));
        env.insert("TESSURA_STANDIN_END_MS", kStandinEndMs);
        env.insert("TESSURA_STANDIN_ENDED_LOG", QString::fromStdString(endedLog));
        env.insert("TESSURA_PRIVILEGED_HELPER",
                   QString::fromStdString(test::binaryDir() + "/platform/privileged/tessura-camera-setup"));
        env.insert("TESSURA_SYSTEM_ROOT", QString::fromStdString(root));
        env.insert("TESSURA_STANDIN_LOG", QString::fromStdString(standinLog));
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        test::followTestProgram(client);
        client.start(QString::fromStdString(test::binaryDir() + "/app/tessura"), {});
        ASSERT_TRUE(client.waitForStarted());
    }

    // The stand-ins that started (or ended by SIGTERM): path and process.
    std::vector<std::pair<std::string, pid_t>> started(bool ended = false)
    {
        std::vector<std::pair<std::string, pid_t>> all;
        std::ifstream in(ended ? endedLog : standinLog);
        std::string path;
        int pid = 0;
        while (in >> path >> pid) all.emplace_back(path, pid);
        return all;
    }
    std::vector<pid_t> startsOf(const std::string& path, bool ended = false)
    {
        std::vector<pid_t> pids;
        for (const auto& [p, pid] : started(ended))
            if (p == path) pids.push_back(pid);
        return pids;
    }
    bool runs(const std::string& path)
    {
        for (pid_t pid : startsOf(path))
            if (::kill(pid, 0) == 0) return true;
        return false;
    }
    // What runs in the client's session of the program of that name.
    std::vector<pid_t> running(const char* name)
    {
        test::ScopedEnv session("XDG_RUNTIME_DIR", home.runtimeDir());
        return processes::runningProgramsNamed(name);
    }

    // Settings, the plug-in tab: where its driver button is.
    std::optional<QPoint> openPluginTab(test::TestDesktop::WindowInfo& settings)
    {
        settings = openSettings();
        if (settings.id.isEmpty()) return std::nullopt;
        pause(500);
        if (!clickIn(settings, 40, kPluginsRow * kSidebarRowHeight + kSidebarRowHeight / 2)) return std::nullopt;
        pause(500);
        desktop->moveTo(settings.geometry.x() + 5, settings.geometry.bottom() - 5);
        pause(200);
        // A loaded machine may take longer than the screenshot waits: look again until it comes.
        std::optional<QPoint> button;
        waitFor([&] { return (button = driverButton(settings)).has_value(); }, 30000);
        return button;
    }

    bool clickIn(const test::TestDesktop::WindowInfo& window, int x, int y)
    {
        if (!desktop->moveTo(window.geometry.x() + x, window.geometry.y() + y)) return false;
        pause(300);
        return desktop->click(window.geometry.x() + x, window.geometry.y() + y);
    }

    std::optional<test::TestDesktop::WindowInfo> windowNamed(const QString& name)
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (w.name == name) return w;
        return std::nullopt;
    }
    std::optional<test::TestDesktop::WindowInfo> popover()
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (w.geometry.width() == kPopoverWidth && w.geometry.height() >= kHeaderHeight) return w;
        return std::nullopt;
    }

    // The status window (no tray on this desktop), its popover, the three dots, Settings.
    test::TestDesktop::WindowInfo openSettings()
    {
        std::optional<test::TestDesktop::WindowInfo> item, menu, submenu, settings;
        EXPECT_TRUE(waitFor([&] {
            for (const auto& w : desktop->windowsOf(client.processId()))
                if (w.geometry.width() == 24 && w.geometry.height() == 24) item = w;
            return item.has_value();
        })) << "no status window";
        if (!item) return {};
        for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
            desktop->click(item->geometry.center().x(), item->geometry.center().y());
            waitFor([&] { return (menu = popover()).has_value(); }, 3000);
        }
        EXPECT_TRUE(menu.has_value()) << "the popover did not open";
        if (!menu) return {};
        clickIn(*menu, kDotsX, kHeaderHeight / 2);
        EXPECT_TRUE(waitFor([&] {
            for (const auto& w : desktop->windowsOf(client.processId()))
                if (w.geometry.width() != kPopoverWidth && w.geometry.height() == test::submenuHeight(2)) submenu = w;
            return submenu.has_value();
        })) << "no submenu";
        if (!submenu) return {};
        clickIn(*submenu, submenu->geometry.width() / 2, test::submenuRowMiddle(0));
        // The settings window: the client's one large window.
        EXPECT_TRUE(waitFor([&] {
            for (const auto& w : desktop->windowsOf(client.processId()))
                if (w.geometry.width() > 400 && w.geometry.height() > 300) settings = w;
            return settings.has_value();
        }));
        return settings.value_or(test::TestDesktop::WindowInfo{});
    }

    // A driver button: the first (or second, `which` 1) block of the buttons' grey face in the tab's
    // first row of them, found on the screen.
    std::optional<QPoint> driverButton(const test::TestDesktop::WindowInfo& settings, int which = 0)
    {
        const std::string picture = temp.path().toStdString() + "/screen.png";
        if (!desktop->screenshot(picture)) return std::nullopt;
        const QImage screen(QString::fromStdString(picture));
        const QRect tab(settings.geometry.right() - kTabsFromRight, settings.geometry.top() + 22, kTabsFromRight,
                        settings.geometry.height() - 22);
        for (int y = tab.top(); y < tab.bottom() && y < screen.height(); ++y) {
            int run = 0, found = 0;
            for (int x = tab.left(); x < tab.right() && x < screen.width(); ++x) {
                const QColor c = screen.pixelColor(x, y);
                run = (c.red() == 229 && c.green() == 229 && c.blue() == 229) ? run + 1 : 0;
                // The face is at least 40 wide; aim at its middle height, a little in from the left.
                if (run == 40 && found++ == which)
                    return QPoint(x - 30 - settings.geometry.x(), y + 10 - settings.geometry.y());
            }
            if (found > 0) return std::nullopt;
        }
        return std::nullopt;
    }

    std::string autostart(const char* name) const { return home.configHome() + "/autostart/" + name + ".desktop"; }
};

}  // namespace

TEST_F(DriversEndToEnd, InstallFromThePluginTabThenUninstall)
{
    const std::string cameraEntry = autostart("com.varnesk.tessura.macos.app.camera");
    const std::string audioEntry = autostart("com.varnesk.tessura.macos.app.driverLauncher");
    const std::string moduleOptions = root + "/etc/modprobe.d/tessura-v4l2loopback.conf";
    const std::string driver = companions + "/tessura-audio-driver";

    startClient();
    ASSERT_TRUE(waitFor([&] { return output.contains("[Application awakeFromNib] Started"); }));
    EXPECT_TRUE(output.contains("[Application awakeFromNib] Plugins installed at startup: 0"));

    test::TestDesktop::WindowInfo settings;
    const std::optional<QPoint> button = openPluginTab(settings);
    ASSERT_TRUE(button.has_value()) << "no driver button on the plug-in tab";

    // Install.
    ASSERT_TRUE(clickIn(settings, button->x(), button->y()));
    ASSERT_TRUE(waitFor([&] { return output.contains("[AppHelpers installDrivers] done"); }, 20000));
    EXPECT_TRUE(fs::exists(cameraEntry));
    EXPECT_NE(readFile(audioEntry).find("X-Tessura-Version=2.3.0.0\n"), std::string::npos);
    EXPECT_NE(readFile(audioEntry).find("Exec=\"" + companions + "/tessura-driver-launcher\"\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(moduleOptions)) << "the camera device was not configured";
    EXPECT_TRUE(waitFor([&] { return runs(companions + "/tessura-camera"); }));
    ASSERT_TRUE(waitFor([&] { return runs(driver); })) << "the launcher did not start the driver";

    // The driver fails (as it does when the sound server went away): it is started again.
    const pid_t first = startsOf(driver).front();
    ASSERT_EQ(::kill(first, SIGUSR1), 0);
    ASSERT_TRUE(waitFor([&] { return startsOf(driver).size() == 2 && runs(driver); }))
        << "the failed driver was not started again";
    const pid_t second = startsOf(driver).back();

    // The tab now shows the installed state: the same button removes them. Both programs are
    // asked to end and given the time they take; the driver is not started again.
    pause(1000);
    ASSERT_TRUE(clickIn(settings, button->x(), button->y()));
    ASSERT_TRUE(waitFor([&] { return output.contains("[AppHelpers uninstallDrivers] done"); }, 30000));
    EXPECT_FALSE(fs::exists(cameraEntry));
    EXPECT_FALSE(fs::exists(audioEntry));
    EXPECT_FALSE(fs::exists(moduleOptions));
    EXPECT_EQ(startsOf(driver, true), std::vector<pid_t>{second}) << "the driver did not end by SIGTERM";
    EXPECT_EQ(startsOf(companions + "/tessura-camera", true).size(), 1u) << "the camera host did not end by SIGTERM";
    EXPECT_FALSE(output.contains("[Processes terminate]"));
    EXPECT_TRUE(waitFor([&] { return running("tessura-driver-launcher").empty(); })) << "the launcher's watcher stayed";
    EXPECT_TRUE(running("tessura-audio-driver").empty());
    EXPECT_EQ(startsOf(driver).size(), 2u);

    // And back to Install: one driver runs, the one started now.
    pause(1000);
    ASSERT_TRUE(clickIn(settings, button->x(), button->y()));
    EXPECT_TRUE(waitFor([&] { return output.count("[AppHelpers installDrivers] done") == 2; }, 20000));
    EXPECT_TRUE(waitFor([&] { return fs::exists(cameraEntry); }));
    ASSERT_TRUE(waitFor([&] { return startsOf(driver).size() == 3 && runs(driver); }));
    const pid_t third = startsOf(driver).back();
    EXPECT_EQ(running("tessura-audio-driver"), std::vector<pid_t>{third});

    // The client now carries a newer driver: the tab, shown again, offers Update beside Uninstall.
    // Update ends the running driver as Uninstall does and leaves the new one alone running.
    std::ofstream(companions + "/versions/tessura-audio-driver.version", std::ios::trunc) << "2.3.0.1\n";
    pause(1000);
    ASSERT_TRUE(clickIn(settings, 40, kPluginsRow * kSidebarRowHeight + kSidebarRowHeight / 2));
    std::optional<QPoint> update;
    ASSERT_TRUE(waitFor([&] { return (update = driverButton(settings, 1)).has_value(); }, 30000)) << "no Update button";
    ASSERT_TRUE(clickIn(settings, update->x(), update->y()));
    ASSERT_TRUE(waitFor([&] { return output.count("[AppHelpers installDrivers] done") == 3; }, 30000));
    EXPECT_NE(readFile(audioEntry).find("X-Tessura-Version=2.3.0.1\n"), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return startsOf(driver).size() == 4 && runs(driver); }));
    EXPECT_EQ(startsOf(driver, true), (std::vector<pid_t>{second, third})) << "the driver did not end by SIGTERM";
    EXPECT_EQ(running("tessura-audio-driver"), std::vector<pid_t>{startsOf(driver).back()});
    EXPECT_FALSE(output.contains("[Processes terminate]"));
}

// The build tree's own programs, as someone who built the client and did not install it meets
// them: Install gives the desktop the speaker and the microphone, Uninstall takes them away again.
TEST_F(DriversEndToEnd, InstallFromTheBuildTreeGivesTheDesktopItsSpeakerAndMicrophone)
{
    test::PipeWireDaemons& daemons = test::PipeWireDaemons::start(true);
    ASSERT_TRUE(daemons.isRunning() && daemons.hasPulse()) << "the sound server did not start:\n" << daemons.logTail();
    buildTree = true;
    // A system without v4l2loopback: no administrator prompt.
    root = temp.path().toStdString() + "/bare-root";
    fs::create_directories(root);

    startClient();
    ASSERT_TRUE(waitFor([&] { return output.contains("[Application awakeFromNib] Started"); }));
    test::TestDesktop::WindowInfo settings;
    const std::optional<QPoint> button = openPluginTab(settings);
    ASSERT_TRUE(button.has_value()) << "no driver button on the plug-in tab";

    ASSERT_TRUE(clickIn(settings, button->x(), button->y()));
    ASSERT_TRUE(waitFor([&] { return output.contains("[AppHelpers installDrivers] done"); }, 20000));
    EXPECT_TRUE(waitFor([&] { return listed("sinks", "tessura") && listed("sources", "tessura_microphone"); }))
        << "no speaker or microphone after Install";
    EXPECT_EQ(running("tessura-audio-driver").size(), 1u);

    pause(1000);
    ASSERT_TRUE(clickIn(settings, button->x(), button->y()));
    ASSERT_TRUE(waitFor([&] { return output.contains("[AppHelpers uninstallDrivers] done"); }, 30000));
    // The driver ended as asked, so its devices went with it.
    EXPECT_TRUE(output.contains("tessura-audio-driver: ending"));
    EXPECT_FALSE(output.contains("[Processes terminate]"));
    EXPECT_FALSE(listed("sinks", "tessura"));
    EXPECT_FALSE(listed("sources", "tessura_microphone"));
    EXPECT_TRUE(running("tessura-audio-driver").empty());
}
