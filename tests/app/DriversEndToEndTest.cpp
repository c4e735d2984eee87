// The virtual devices installed and removed as a person does it: the real client on a desktop of
// the test's own, with a fresh home, driven with XTest. Settings, the plug-in tab, Install: the
// autostart entries are written, the programs start, the camera device is configured, and the
// button turns into Uninstall; Uninstall takes all of it away again.
//
// The companion programs are stand-ins in a folder of the test's own (TESSURA_COMPANION_DIR), and
// the administrator helper runs without pkexec against a temporary system root.
#include "tests/app/ClientDriving.h"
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
using test::kSubmenuRowHeight;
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

struct DriversEndToEnd : ::testing::Test, test::ClientDriving {
    test::TempHome home;
    QTemporaryDir temp;
    std::unique_ptr<test::TestDesktop> desktop;
    std::string companions, root, standinLog;
    std::string driverName = "tessura-audio-driver-e2e-" + std::to_string(::getpid());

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
        // The launcher looks for a driver of a name no other test's driver has.
        copyProgram(standin, companions + "/" + driverName);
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
        // Whatever stand-in still runs; a recorded number that names another program by now
        // (a stand-in ended, its number reused) is left alone.
        for (const auto& [path, pid] : started()) {
            std::error_code ec;
            const fs::path running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            if (!ec && running == fs::weakly_canonical(path, ec)) ::kill(pid, SIGKILL);
        }
    }

    void startClient()
    {
        QProcessEnvironment env = desktop->environment();
        env.insert("TESSURA_CAPTURE", "synthetic");
        env.insert("TESSURA_COMPANION_DIR", QString::fromStdString(companions));
        env.insert("TESSURA_AUDIO_DRIVER_NAME", QString::fromStdString(driverName));
        env.insert("TESSURA_PRIVILEGED_HELPER",
                   QString::fromStdString(test::binaryDir() + "/platform/privileged/tessura-camera-setup"));
        env.insert("TESSURA_SYSTEM_ROOT", QString::fromStdString(root));
        env.insert("TESSURA_STANDIN_LOG", QString::fromStdString(standinLog));
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QString::fromStdString(test::binaryDir() + "/app/tessura"), {});
        ASSERT_TRUE(client.waitForStarted());
    }

    // The stand-ins that started: path and process.
    std::vector<std::pair<std::string, pid_t>> started()
    {
        std::vector<std::pair<std::string, pid_t>> all;
        std::ifstream in(standinLog);
        std::string path;
        int pid = 0;
        while (in >> path >> pid) all.emplace_back(path, pid);
        return all;
    }
    bool runs(const std::string& path)
    {
        for (const auto& [p, pid] : started())
            if (p == path && ::kill(pid, 0) == 0) return true;
        return false;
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
                if (w.geometry.width() != kPopoverWidth && w.geometry.height() == 2 * kSubmenuRowHeight) submenu = w;
            return submenu.has_value();
        })) << "no submenu";
        if (!submenu) return {};
        clickIn(*submenu, submenu->geometry.width() / 2, kSubmenuRowHeight / 2);
        // The settings window: the client's one large window.
        EXPECT_TRUE(waitFor([&] {
            for (const auto& w : desktop->windowsOf(client.processId()))
                if (w.geometry.width() > 400 && w.geometry.height() > 300) settings = w;
            return settings.has_value();
        }));
        return settings.value_or(test::TestDesktop::WindowInfo{});
    }

    // The driver button: the first block of the buttons' grey face in the tab, found on the screen.
    std::optional<QPoint> driverButton(const test::TestDesktop::WindowInfo& settings)
    {
        const std::string picture = temp.path().toStdString() + "/screen.png";
        if (!desktop->screenshot(picture)) return std::nullopt;
        const QImage screen(QString::fromStdString(picture));
        const QRect tab(settings.geometry.right() - kTabsFromRight, settings.geometry.top() + 22, kTabsFromRight,
                        settings.geometry.height() - 22);
        for (int y = tab.top(); y < tab.bottom() && y < screen.height(); ++y) {
            int run = 0;
            for (int x = tab.left(); x < tab.right() && x < screen.width(); ++x) {
                const QColor c = screen.pixelColor(x, y);
                run = (c.red() == 229 && c.green() == 229 && c.blue() == 229) ? run + 1 : 0;
                // The face is at least 40 wide; aim at its middle height, a little in from the left.
                if (run == 40) return QPoint(x - 30 - settings.geometry.x(), y + 10 - settings.geometry.y());
            }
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

    startClient();
    ASSERT_TRUE(waitFor([&] { return output.contains("[Application awakeFromNib] Started"); }));
    EXPECT_TRUE(output.contains("[Application awakeFromNib] Plugins installed at startup: 0"));

    const test::TestDesktop::WindowInfo settings = openSettings();
    ASSERT_FALSE(settings.id.isEmpty());
    pause(500);
    ASSERT_TRUE(clickIn(settings, 40, kPluginsRow * kSidebarRowHeight + kSidebarRowHeight / 2));
    pause(500);
    desktop->moveTo(settings.geometry.x() + 5, settings.geometry.bottom() - 5);
    pause(200);
    // A loaded machine may take longer than the screenshot waits: look again until it comes.
    std::optional<QPoint> button;
    ASSERT_TRUE(waitFor([&] { return (button = driverButton(settings)).has_value(); }, 30000))
        << "no driver button on the plug-in tab";

    // Install.
    ASSERT_TRUE(clickIn(settings, button->x(), button->y()));
    ASSERT_TRUE(waitFor([&] { return output.contains("[AppHelpers installDrivers] done"); }, 20000));
    EXPECT_TRUE(fs::exists(cameraEntry));
    EXPECT_NE(readFile(audioEntry).find("X-Tessura-Version=2.3.0.0\n"), std::string::npos);
    EXPECT_NE(readFile(audioEntry).find("Exec=\"" + companions + "/tessura-driver-launcher\"\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(moduleOptions)) << "the camera device was not configured";
    EXPECT_TRUE(waitFor([&] { return runs(companions + "/tessura-camera"); }));
    EXPECT_TRUE(waitFor([&] { return runs(companions + "/" + driverName); })) << "the launcher did not start the driver";

    // The tab now shows the installed state: the same button removes them.
    pause(1000);
    ASSERT_TRUE(clickIn(settings, button->x(), button->y()));
    ASSERT_TRUE(waitFor([&] { return output.contains("[AppHelpers uninstallDrivers] done"); }, 20000));
    EXPECT_FALSE(fs::exists(cameraEntry));
    EXPECT_FALSE(fs::exists(audioEntry));
    EXPECT_FALSE(fs::exists(moduleOptions));
    EXPECT_TRUE(waitFor([&] { return !runs(companions + "/tessura-camera"); }));

    // And back to Install.
    pause(1000);
    ASSERT_TRUE(clickIn(settings, button->x(), button->y()));
    EXPECT_TRUE(waitFor([&] { return output.count("[AppHelpers installDrivers] done") == 2; }, 20000));
    EXPECT_TRUE(waitFor([&] { return fs::exists(cameraEntry); }));
}
