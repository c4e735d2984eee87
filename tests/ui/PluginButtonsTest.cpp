// The plug-in tab's buttons: what they show for each install state and during a session, and that
// a click runs the operation of the button's tag with both buttons held until the refresh after it.
#include "common/StreamTypes.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/TestSupport.h"
#include "ui/controls/CustomButton.h"
#include "ui/settings/PluginButtons.h"
#include "ui/settings/SettingsViewController.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <condition_variable>

using namespace tessura;
using namespace tessura::ui;

namespace {

// Runs a SettingsViewController without a window against a fake driver source, so that a test sets
// the install state by hand and sees which operation a click starts. The controller reads the
// state through the source's callbacks; refresh() makes it read again and waits for the hook that
// counts refreshes. A click ends in operate(), which runs off the test's thread, logs its name and
// can be held there by holdOperation until the test clears that flag and notifies released. The
// mutex guards the log and the flag between the two threads.
struct PluginButtons : ::testing::Test {
    test::TempHome home;
    std::unique_ptr<Defaults> store = std::make_unique<Defaults>(home.configHome() + "/tessura/preferences.json");
    std::unique_ptr<SettingsViewController> controller;
    std::atomic<int> state{PluginsNotInstalled};
    std::atomic<bool> inSession{false};
    std::atomic<int> refreshes{0};
    std::vector<std::string> operations;
    std::mutex mutex;
    std::condition_variable released;
    bool holdOperation = false;

    void SetUp() override
    {
        SettingsViewEnvironment env;
        // The environment takes a bare pointer; store is declared before controller, so it is
        // destroyed after it.
        env.defaults = store.get();
        env.sessionInProgress = [this] { return inSession.load(); };
        controller = std::make_unique<SettingsViewController>(env);

        DriverButtonsSource source;
        source.pluginsAreInstalled = [this] { return state.load(); };
        // The versions never vary, only state decides what is shown: with PluginsInstalled the
        // text stops at "Installed, version 2.9" although 2.10 is bundled.
        source.installedDriversVersion = [] { return std::optional<std::string>("2.9"); };
        source.bundledDriversVersion = [] { return std::optional<std::string>("2.10"); };
        source.installDrivers = [this] { return operate("install", PluginsInstalled); };
        source.uninstallDrivers = [this] { return operate("uninstall", PluginsNotInstalled); };
        // Nothing else raises refreshes, so refresh() fails if this hook is replaced by one that
        // does not call it.
        controller->hooks().updateUpdatesButtons = [this](SettingsViewController&) { ++refreshes; };
        installDriverButtonHooks(*controller, source);
    }

    bool operate(const std::string& name, int after)
    {
        std::unique_lock lock(mutex);
        // The name is logged before the wait, so a test can see that the operation has started
        // while it is still held.
        operations.push_back(name);
        // Waiting gives up the mutex, which lets the test take it to clear holdOperation. With the
        // flag already false this does not block.
        released.wait(lock, [this] { return !holdOperation; });
        state = after;
        return true;
    }

    void refresh()
    {
        // Read before the call, so a hook that runs inside updateUpdatesButtons() counts as well
        // as one that runs later. A failed ASSERT leaves only this helper; the calling test goes
        // on.
        const int before = refreshes;
        controller->updateUpdatesButtons();
        ASSERT_TRUE(test::waitUntil([&] { return refreshes > before; }));
    }

    CustomButton* install() { return controller->installButton(); }
    CustomButton* update() { return controller->updateDriversButton(); }
};

}  // namespace

TEST_F(PluginButtons, TheControlsFollowTheInstallState)
{
    // Before the first refresh nobody knows what a click would do.
    EXPECT_FALSE(install()->isEnabled());
    EXPECT_FALSE(update()->isEnabled());

    struct Case {
        const char* name;
        int state;
        bool updateShown;
        QString installTitle;
        int installTag;
        QString info;
    } cases[] = {
        {"not installed", PluginsNotInstalled, false, "Install", DriverButtonInstall, "Not installed"},
        {"installed", PluginsInstalled, false, "Uninstall", DriverButtonUninstall, "Installed, version 2.9"},
        {"update available", PluginsUpdateAvailable, true, "Uninstall", DriverButtonUninstall,
         "Installed, version 2.9\nVersion 2.10 is available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = c.state;
        refresh();
        // Nothing in this fixture shows the view, so isVisible() would be false whatever the
        // state; isHidden() reads the control's own flag.
        EXPECT_FALSE(install()->isHidden());
        EXPECT_TRUE(install()->isEnabled());
        EXPECT_EQ(install()->title(), c.installTitle);
        EXPECT_EQ(install()->property("tag").toInt(), c.installTag);
        EXPECT_EQ(update()->isHidden(), !c.updateShown);
        EXPECT_EQ(update()->isEnabled(), c.updateShown);
        if (c.updateShown) {
            EXPECT_EQ(update()->property("tag").toInt(), int(DriverButtonUpdate));
        }
        // The update button keeps the title it got when the view loaded.
        EXPECT_EQ(update()->title(), "Update");
        EXPECT_EQ(controller->infoLabel()->text(), c.info);
        EXPECT_EQ(install()->focusPolicy(), Qt::NoFocus);
    }

    // A state the tab does not know leaves everything as it was.
    state = 7;
    refresh();
    // What has to survive is the last case of the table, so "update available" must stay at its
    // end.
    EXPECT_EQ(controller->infoLabel()->text(), "Installed, version 2.9\nVersion 2.10 is available");
    EXPECT_FALSE(update()->isHidden());
}

TEST_F(PluginButtons, ASessionDisablesTheButtonsUntilItEnds)
{
    state = PluginsUpdateAvailable;
    // Opened while a session runs: disabled from the first refresh.
    inSession = true;
    controller->sessionStatusChanged();
    refresh();
    EXPECT_FALSE(install()->isEnabled());
    EXPECT_FALSE(update()->isEnabled());
    EXPECT_FALSE(update()->isHidden());

    inSession = false;
    controller->sessionStatusChanged();
    // No refresh() here: the status change alone has to bring both buttons back.
    ASSERT_TRUE(test::waitUntil([&] { return install()->isEnabled() && update()->isEnabled(); }));
}

TEST_F(PluginButtons, AClickRunsItsTagsOperationAndHoldsTheButtonsUntilTheRefreshAfterIt)
{
    struct Case {
        const char* name;
        int stateBefore;
        CustomButton* (PluginButtons::*button)();
        std::string operation;
        QString titleAfter;
    } cases[] = {
        {"install", PluginsNotInstalled, &PluginButtons::install, "install", "Uninstall"},
        {"uninstall", PluginsInstalled, &PluginButtons::install, "uninstall", "Install"},
        {"update installs", PluginsUpdateAvailable, &PluginButtons::update, "install", "Uninstall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = c.stateBefore;
        refresh();
        operations.clear();
        {
            // Set before the click; otherwise the operation could finish before the disabled
            // buttons are checked.
            std::lock_guard lock(mutex);
            holdOperation = true;
        }
        (this->*c.button)()->click();
        // Checked before anything runs the event loop, so click() itself must disable both
        // buttons.
        EXPECT_FALSE(install()->isEnabled());
        EXPECT_FALSE(update()->isEnabled());
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return operations.size() == 1;
        }));
        // Still running: the buttons stay disabled once what the start queued has run.
        ASSERT_TRUE(test::drainEventLoop());
        EXPECT_FALSE(install()->isEnabled());
        {
            std::lock_guard lock(mutex);
            // Changed under the mutex, so the change cannot fall between the waiter's check and
            // its sleep, where the notification would be lost.
            holdOperation = false;
        }
        released.notify_all();
        // In the update case the title is "Uninstall" before and after, so there only the enabled
        // button shows that the refresh came.
        ASSERT_TRUE(test::waitUntil([&] { return install()->isEnabled() && install()->title() == c.titleAfter; }));
        EXPECT_EQ(operations, std::vector<std::string>{c.operation});
        EXPECT_TRUE(update()->isHidden());
    }
}
