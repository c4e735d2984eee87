/*
 * Runs the start-up of real Application objects through awakeFromNib and checks what decides its
 * outcome: the licence answer, the single-instance lock, the state of the plugins and the moment
 * the media engine arrives. The fixture supplies a temporary home, preferences and a recording
 * interface, and deps wires them into the dependencies that a test then adjusts. Much of the
 * start-up goes on in queued blocks, so the tests settle or poll before they judge, above all
 * before they claim that something did not happen. Applications that share an instance name
 * exclude each other while they live, so tests either clear the earlier one or use a new name.
 */
#include "common/StreamTypes.h"
#include "core/Application.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/paths/Paths.h"
#include "tests/core/RecordingUi.h"
#include "tests/core/ScriptedEngine.h"
#include "tests/core/Settle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

using namespace tessura;

namespace {

struct ApplicationStartupTest : ::testing::Test {
    // Applications live until the blocks they posted to the main queue have run.
    std::vector<std::unique_ptr<Application>> apps;
    // The order matters twice. Queued blocks run first, while their applications still exist. Then
    // apps is emptied by hand: it is declared before home, defaults and ui, so left to itself it
    // would be destroyed after them, and the applications hold pointers to the last two.
    ~ApplicationStartupTest() override
    {
        test::settle();
        apps.clear();
    }
    // The reference stays good when apps grows, because the vector moves only the owning pointers.
    // It dangles after apps.clear().
    Application& make(const std::string& instance = "com.example.startup")
    {
        apps.push_back(std::make_unique<Application>(deps(instance)));
        return *apps.back();
    }

    // Must stay declared before defaults, whose file path is built from it.
    test::TempHome home;
    Defaults defaults{home.configHome() + "/tessura/preferences.json"};
    test::RecordingUi ui;

    // Hands out pointers to members of the fixture, so an application built from this must not
    // outlive the test. The host name "host" comes back as the display name on a first run.
    ApplicationDependencies deps(const std::string& instance = "com.example.startup")
    {
        ApplicationDependencies d;
        d.defaults = &defaults;
        d.ui = &ui;
        d.instanceName = instance;
        d.settingsEnvironment.localizedHostName = [] { return std::string("host"); };
        return d;
    }

    // Any failure of stat counts as absent, and a folder counts as present as well as a file.
    static bool exists(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
};

}  // namespace

TEST_F(ApplicationStartupTest, RefusedLicenceEndsTheStartAndKeepsTheFirstRun)
{
    ui.licenseAnswer = false;
    Application& app = make();
    EXPECT_FALSE(app.awakeFromNib());
    EXPECT_EQ(ui.licenseShown, 1);
    // Lets queued work finish first, so that a marker written late would still be caught.
    ASSERT_TRUE(test::settle());
    EXPECT_FALSE(exists(paths::stateDir() + "/license_accepted"));
    EXPECT_FALSE(defaults.hasKey("DISPLAY_NAME")) << "nothing after the licence runs";
}

TEST_F(ApplicationStartupTest, AcceptedLicenceIsRememberedAndNotAskedAgain)
{
    {
        Application& app = make();
        ASSERT_TRUE(app.awakeFromNib());
        EXPECT_TRUE(app.isFirstRun());
        // Polls, since the marker may appear only after awakeFromNib has returned.
        EXPECT_TRUE(test::waitUntil([] { return exists(paths::stateDir() + "/license_accepted"); }));
        EXPECT_EQ(app.settings()->SETTING_displayName, "host");
        ASSERT_TRUE(test::settle());
        apps.clear();  // the first copy ends before the next starts
    }
    Application& again = make();
    ASSERT_TRUE(again.awakeFromNib());
    EXPECT_FALSE(again.isFirstRun());
    // Both applications share this ui, so a count of 1 means the second start did not ask.
    EXPECT_EQ(ui.licenseShown, 1);
}

TEST_F(ApplicationStartupTest, SecondCopyEndsWhileTheFirstRuns)
{
    Application& first = make("com.example.single");
    ASSERT_TRUE(first.awakeFromNib());
    // Both copies live in this one process, so the lock has to tell holders apart within a process
    // too.
    Application& second = make("com.example.single");
    EXPECT_FALSE(second.awakeFromNib());
    EXPECT_EQ(first.clientRole(), 0);
}

// Only a held lock means another copy; a lock that cannot be taken at all is a failed start with
// its reason in the log, not a quiet "another copy".
TEST_F(ApplicationStartupTest, ALockThatCannotBeTakenIsAFailedStartNotAnotherCopy)
{
    ::rmdir(home.runtimeDir().c_str());
    { std::ofstream(home.runtimeDir()) << "not a folder"; }
    // A plain file now sits where the runtime folder belongs, so nothing can be created beneath it
    // and taking the lock fails for a reason other than a holder.
    test::StderrCapture log(home.path() + "/log");
    Application& app = make();
    EXPECT_FALSE(app.awakeFromNib());
    EXPECT_TRUE(app.startUpFailed());
    const std::string text = log.text();
    EXPECT_NE(text.find("[Application awakeFromNib] Unable to take the single-instance lock: cannot create"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Another instance is running"), std::string::npos) << text;
    // The lock comes before the licence: a start that fails on it shows no prompt.
    EXPECT_EQ(ui.licenseShown, 0);

    ::unlink(home.runtimeDir().c_str());
    ::mkdir(home.runtimeDir().c_str(), 0700);
    // With the folder back, the same refusal from awakeFromNib has the other cause, and
    // startUpFailed is what tells the two apart.
    Application& first = make("com.example.held");
    ASSERT_TRUE(first.awakeFromNib());
    EXPECT_FALSE(first.startUpFailed());
    Application& second = make("com.example.held");
    EXPECT_FALSE(second.awakeFromNib());
    EXPECT_FALSE(second.startUpFailed()) << "another copy runs: an ordinary end";
}

TEST_F(ApplicationStartupTest, StartUpLogsWhetherThePluginsAreInstalled)
{
    // State 2 is logged as 1, like state 1: the line says only whether plugins are there, not
    // which state they are in.
    struct Case {
        int state;
        const char* line;
    } cases[] = {
        {0, "[Application awakeFromNib] Plugins installed at startup: 0"},
        {1, "[Application awakeFromNib] Plugins installed at startup: 1"},
        {2, "[Application awakeFromNib] Plugins installed at startup: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        test::StderrCapture log(home.path() + "/log-" + std::to_string(c.state));
        // The applications of earlier rounds stay in apps and keep running, so each round needs
        // its own instance name to get past the lock.
        ApplicationDependencies d = deps("com.example.plugins-" + std::to_string(c.state));
        d.pluginsAreInstalled = [state = c.state] { return state; };
        apps.push_back(std::make_unique<Application>(std::move(d)));
        ASSERT_TRUE(apps.back()->awakeFromNib());
        const std::string text = log.text();
        const size_t line = text.find(c.line);
        EXPECT_NE(line, std::string::npos) << text;
        EXPECT_LT(line, text.find("[Application awakeFromNib] Started")) << "the last step of the start-up";
    }
}

namespace {

// Counts only real delegates, not the clearing with null. A delegate set and then removed leaves
// the same null pointer as one never set, and the count tells them apart.
struct HandOverEngine : test::ScriptedEngine {
    std::atomic<int> delegateSets{0};
    void setDelegate(GathryHubControllerDelegate* d) override
    {
        if (d) ++delegateSets;
        test::ScriptedEngine::setDelegate(d);
    }
};

}  // namespace

// The engine is made in the background and may come only after the application is gone (a quit
// while GStreamer still starts): the application must then not become its delegate. And the
// system-wide observers go with the application.
TEST_F(ApplicationStartupTest, AnEngineThatComesAfterTheApplicationIsGoneIsLeftAlone)
{
    HandOverEngine engine;
    auto release = std::make_shared<dispatch::Semaphore>();
    auto made = std::make_shared<dispatch::Semaphore>();
    std::set<int> observers;
    int next = 0;
    ApplicationDependencies d = deps();
    // Stands for a slow engine start: the call blocks until the test signals release. The
    // semaphores are shared and captured by value, so they live as long as this function does.
    d.mediaEngine = [&engine, release, made]() -> MediaEngine* {
        release->wait();
        made->signal();
        return &engine;
    };
    // The returned function is the way to unregister. The set therefore holds exactly the
    // observers not yet removed.
    d.observeSystemNotification = [&](const std::string&, std::function<void()>) {
        const int token = ++next;
        observers.insert(token);
        return std::function<void()>([&observers, token] { observers.erase(token); });
    };
    auto app = std::make_unique<Application>(std::move(d));
    ASSERT_TRUE(app->awakeFromNib());
    EXPECT_EQ(observers.size(), 3u);
    // Destroyed while the engine call is still blocked, so the teardown must not wait for the
    // engine.
    app.reset();
    EXPECT_TRUE(observers.empty()) << "removed at teardown";

    release->signal();
    ASSERT_TRUE(made->wait(5.0));
    // made is signalled just before the engine is returned, so it does not prove that the caller
    // has dealt with it. Only an idle global queue does.
    ASSERT_TRUE(test::waitUntil([] { return dispatch::globalQueueBusyCount() == 0; }));
    EXPECT_EQ(engine.delegateSets, 0);
    EXPECT_EQ(engine.delegate.load(), nullptr);

    // The ordinary order: the engine comes first, the delegate goes with the application.
    ApplicationDependencies d2 = deps();
    // The default instance name can be used again because the first application is gone.
    d2.mediaEngine = [&engine]() -> MediaEngine* { return &engine; };
    auto alive = std::make_unique<Application>(std::move(d2));
    ASSERT_TRUE(alive->awakeFromNib());
    ASSERT_TRUE(test::waitUntil([&] { return alive->mediaEngine() != nullptr; }));
    EXPECT_EQ(engine.delegate.load(), alive.get());
    alive.reset();
    // The engine outlives the application here, so a delegate left behind would be a dangling
    // pointer.
    EXPECT_EQ(engine.delegate.load(), nullptr);
}

// The first run offers the virtual drivers when none are installed; the answer decides whether they
// are installed, and only the first run asks.
TEST_F(ApplicationStartupTest, TheFirstRunOffersTheDriversWhenNoneAreInstalled)
{
    struct Case {
        const char* name;
        bool firstRun;
        int state;
        int answer;  // 1 the first button (install now), 2 the second
        bool offered;
        bool installed;
    } cases[] = {
        {"accepted", true, PluginsNotInstalled, 1, true, true},
        {"declined", true, PluginsNotInstalled, 2, true, false},
        {"already installed", true, PluginsInstalled, 1, false, false},
        {"older ones installed", true, PluginsUpdateAvailable, 1, false, false},
        {"not the first run", false, PluginsNotInstalled, 1, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Accepting the licence leaves a marker in the home folder. Without a new home for each
        // case, every case after the first would no longer be a first run.
        test::TempHome caseHome;
        ui.dialogs.clear();
        ui.pendingDialogs.clear();
        // Keeps the dialog open, so the case itself can give the answer.
        ui.autoDismissDialogs = false;
        std::atomic<int> installs{0};
        ApplicationDependencies d = deps("com.example.offer-" + std::to_string(n++));
        // The brackets show that a text went through the lookup; a bare key in the dialog would
        // fail the comparison.
        d.localizedString = [](const std::string& key) { return "<" + key + ">"; };
        d.pluginsAreInstalled = [state = c.state] { return state; };
        d.installDrivers = [&installs] {
            ++installs;
            return true;
        };
        // A marker already in place before the start makes this a later run.
        if (!c.firstRun) {
            paths::makeDirs(paths::stateDir());
            paths::writeFileAtomically(paths::stateDir() + "/license_accepted", "accepted\n");
        }
        apps.push_back(std::make_unique<Application>(std::move(d)));
        ASSERT_TRUE(apps.back()->awakeFromNib());

        if (c.offered) {
            ASSERT_TRUE(test::waitUntil([&] { return !ui.pendingDialogs.empty(); }));
            ASSERT_EQ(ui.dialogs.size(), 1u);
            EXPECT_EQ(ui.dialogs[0].message,
                      "<MESSAGEBOX_INSTALLDRIVERSNOW_MESSAGE_1>\n<MESSAGEBOX_INSTALLDRIVERSNOW_MESSAGE_2>");
            EXPECT_EQ(ui.dialogs[0].caption, "<MESSAGEBOX_INSTALLDRIVERSNOW_TITLE>");
            EXPECT_EQ(ui.dialogs[0].first, "<MESSAGEBOX_INSTALLDRIVERSNOW_BUTTON_OK>");
            EXPECT_EQ(ui.dialogs[0].second, "<MESSAGEBOX_INSTALLDRIVERSNOW_BUTTON_CANCEL>");
            EXPECT_TRUE(ui.dialogs[0].modal);
            // Presses a button by calling the stored answer handler: 1 installs, 2 declines.
            ui.pendingDialogs[0](c.answer);
        }
        // The check, the offer and the install each run on their queue: all have run by then.
        ASSERT_TRUE(test::settle());
        EXPECT_EQ(ui.dialogs.empty(), !c.offered);
        EXPECT_EQ(installs.load(), c.installed ? 1 : 0);
        // Ends the application before installs goes out of scope, since installDrivers refers to
        // it.
        apps.clear();
    }
}

TEST_F(ApplicationStartupTest, TheDriverUpdateBannerShowsWhenTheCarriedDriversAreNewer)
{
    int n = 0;
    for (int state : {PluginsNotInstalled, PluginsInstalled, PluginsUpdateAvailable}) {
        SCOPED_TRACE(state);
        // Forgets the last round's value, so what is read below comes from this start.
        ui.driverBannerHidden.reset();
        ApplicationDependencies d = deps("com.example.banner-" + std::to_string(n++));
        int current = state;
        // Captured by reference, so the change of current further down reaches the running
        // application. That also means the application must be gone before the round ends, which
        // apps.clear() sees to.
        d.pluginsAreInstalled = [&current] { return current; };
        apps.push_back(std::make_unique<Application>(std::move(d)));
        ASSERT_TRUE(apps.back()->awakeFromNib());
        // Only an available update has to show the banner. In the other states it may be hidden or
        // never touched: an unset value also differs from false.
        if (state == PluginsUpdateAvailable) EXPECT_EQ(ui.driverBannerHidden, false);
        else EXPECT_NE(ui.driverBannerHidden, false);

        // The settings window updated or removed them: the banner follows when the preferences
        // are read again.
        current = PluginsInstalled;
        apps.back()->updateFromSettings();
        // Must be true in every round, even where the banner was never shown: reading the
        // preferences again sets it explicitly.
        EXPECT_EQ(ui.driverBannerHidden, true);
        ASSERT_TRUE(test::settle());
        apps.clear();
    }
}
