// The settings window's update section and the stand-alone update window: what the check shows,
// and the installer download behind the button against a local update host (test authority):
// the bytes that arrive, what is left at the chosen place when it fails, and what is never done.
#include "platform/dispatch/Dispatch.h"
#include "platform/http/Http.h"
#include "platform/resources/Resources.h"
#include "tests/support/RecordingWorkspace.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UpdateServer.h"
#include "ui/controls/CustomButton.h"
#include "ui/settings/SettingsViewController.h"
#include "ui/update/CheckUpdatesViewController.h"
#include "ui/update/InstallerDownload.h"
#include "ui/update/SettingsUpdates.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tessura;
using namespace tessura::ui;
using nlohmann::json;

namespace {

QString text(const char* key) { return QString::fromStdString(resources::localizedString(key)); }

TEST(InstallerNameTest, TheNameComesFromTheUrlWithoutAWayOutOfTheFolder)
{
    struct Case {
        const char* url;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"https://h/downloads/Tessura-2.5.pkg", "Tessura-2.5.pkg"},
        {"https://h/downloads/Tessura%202.5.dmg?x=1#y", "Tessura 2.5.dmg"},
        {"https://h/downloads/%2E%2E", ""},                    // decodes to ".."
        {"https://h/downloads/..%2F..%2F.bashrc", ""},         // "../../.bashrc": still a leading dot once the separators go
        {"https://h/downloads/a%2F..%2Fb.pkg", "a..b.pkg"},    // separators dropped: no way out
        {"https://h/downloads/%2Ebashrc", ""},                 // a hidden file
        {"https://h/downloads/a%5Cb.pkg", "ab.pkg"},           // backslash
        {"https://h/downloads/x%0A%0D%09y.pkg", "xy.pkg"},     // control characters
        {"https://h/downloads/", ""},
        {"https://h", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(installerFileName(c.url), c.name) << c.url;
}

TEST(InstallerNameTest, TheSavePanelStartsInDownloadsElseHome)
{
    test::TempHome home;
    EXPECT_EQ(defaultDownloadFolder(), QDir::homePath().toStdString());
    QDir(QDir::homePath()).mkdir("Downloads");
    EXPECT_EQ(defaultDownloadFolder(), (QDir::homePath() + "/Downloads").toStdString());
}

TEST(NumericCompareTest, ComparesDigitRunsByValue)
{
    EXPECT_GT(numericStringCompare("2.10", "2.9"), 0);
    EXPECT_LT(numericStringCompare("2.4.9", "2.4.10"), 0);
    EXPECT_EQ(numericStringCompare("2.04", "2.4"), 0);
    EXPECT_GT(numericStringCompare("2.4.0", "2.4"), 0);
    EXPECT_LT(numericStringCompare("2.4b", "2.4c"), 0);
}

struct UpdateSection : ::testing::Test {
    static inline std::unique_ptr<test::UpdateServer> server;
    test::TempHome home;
    QTemporaryDir downloads;
    std::shared_ptr<test::RecordingWorkspace> workspace = std::make_shared<test::RecordingWorkspace>();
    std::unique_ptr<http::Http> http = std::make_unique<http::Http>();
    std::atomic<bool> session{false};
    std::unique_ptr<SettingsViewController> controller;
    std::unique_ptr<SettingsUpdates> updates;
    json manifestEntry;
    // The save panel as the user answers it: the path to choose, or nothing (cancel).
    std::optional<std::string> answer;
    struct Shown {
        std::string folder, name;
    };
    std::vector<Shown> panels;

    static void SetUpTestSuite()
    {
        server = std::make_unique<test::UpdateServer>("127.0.13.12");
        ASSERT_TRUE(server->start()) << server->lastError();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        Workspace::setShared(workspace);
        http->addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(server->caPath())));
        server->setRoutes({
            {"/Tessura-2.5.pkg", {{"size", 200000}, {"body_seed", 5}}},
            {"/gone/Tessura-2.5.pkg", {{"status", 404}}},
            {"/dropped/Tessura-2.5.pkg", {{"size", 200000}, {"drop_after", 5000}}},
        });
        SettingsViewEnvironment env;
        env.sessionInProgress = [this] { return session.load(); };
        controller = std::make_unique<SettingsViewController>(env);
        makeUpdates();
        answer = downloads.filePath("Tessura-2.5.pkg").toStdString();
    }
    void TearDown() override
    {
        updates.reset();
        controller.reset();
        Workspace::setShared(nullptr);
    }

    void makeUpdates(std::function<json()> fetch = {})
    {
        UpdateEnvironment env;
        env.retrieveLatestVersion = fetch ? fetch : [this] { return manifestEntry; };
        env.bundleVersion = "2.4.9";
        env.http = http.get();
        env.downloadFolder = [this] { return downloads.path().toStdString(); };
        env.savePanel = [this](QWidget*, const std::string& folder, const std::string& name,
                               std::function<void(std::optional<std::string>)> chosen) {
            panels.push_back({folder, name});
            chosen(answer);
        };
        updates.reset();
        updates = std::make_unique<SettingsUpdates>(*controller, env);
        controller->hooks().updateUpdatesButtons = [this](SettingsViewController&) { updates->refreshUpdateControls(); };
    }

    // The check as the window's appearing starts it, until its refresh has run.
    void check(json entry)
    {
        manifestEntry = std::move(entry);
        controller->view();
        controller->setAvailableVersionDictionary(json::object());
        controller->checkForUpdates();
        ASSERT_TRUE(test::waitUntil([&] { return controller->availableVersionDictionary() != json::object(); }));
        // The refresh of the controls was queued with the answer.
        ASSERT_TRUE(test::drainEventLoop());
    }
    json entryFor(const std::string& url) const { return {{"main", "2.5"}, {"mainURL", url}}; }

    bool buttonShown() { return !controller->updateAppButton()->isHidden(); }
    bool labelShown() { return !controller->updatesLabel()->isHidden(); }
    QString label() { return controller->updatesLabel()->text(); }
    void download()
    {
        controller->updateAppButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return !updates->downloadInProgress(); }, 20000));
        ASSERT_TRUE(test::drainEventLoop());
    }
    QStringList leftovers() const
    {
        return QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(UpdateSection, TheCheckOffersTheButtonOnlyForANewerVersion)
{
    struct Case {
        const char* name;
        json entry;
        bool sessionRuns;
        bool button;
        bool enabled;
        const char* labelKey;  // the label's text when no button shows
    };
    // Each case follows the one before in the same window, so a text left over would show.
    const std::vector<Case> cases = {
        {"newer", {{"main", "2.5"}, {"mainURL", "https://h/T.pkg"}}, false, true, true, nullptr},
        {"no answer (no network, TLS, a status, not JSON)", nullptr, false, false, false, "SETTINGS_UPDATECHECKFAILED"},
        {"newer, during a hub session", {{"main", "2.5"}}, true, true, false, nullptr},
        {"the running version", {{"main", "2.4.9"}}, false, false, false, "SETTINGS_NOUPDATES"},
        {"an entry without a version", {{"mainURL", "https://h/T.pkg"}}, false, false, false, "SETTINGS_UPDATECHECKFAILED"},
        {"an entry that is no object", "9.0", false, false, false, "SETTINGS_UPDATECHECKFAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = c.sessionRuns;
        controller->sessionStatusChanged();
        check(c.entry);
        EXPECT_EQ(buttonShown(), c.button);
        if (c.button) {
            EXPECT_EQ(controller->updateAppButton()->title(), "Update to version 2.5");
            EXPECT_EQ(controller->updateAppButton()->isEnabled(), c.enabled);
            EXPECT_FALSE(labelShown());
        } else {
            EXPECT_TRUE(labelShown());
            EXPECT_EQ(label().toStdString(), text(c.labelKey).toStdString());
        }
    }
    EXPECT_NE(text("SETTINGS_UPDATECHECKFAILED"), text("SETTINGS_NOUPDATES"));
    // A session that starts while the window shows disables the button at once.
    session = false;
    controller->sessionStatusChanged();
    check({{"main", "2.5"}});
    session = true;
    controller->sessionStatusChanged();
    ASSERT_TRUE(test::waitUntil([&] { return !controller->updateAppButton()->isEnabled(); }));
}

TEST_F(UpdateSection, TheInstallerArrivesWholeNotExecutableAndIsShownNotOpened)
{
    check(entryFor(server->url("/Tessura-2.5.pkg")));
    download();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].folder, downloads.path().toStdString());
    EXPECT_EQ(panels[0].name, "Tessura-2.5.pkg");
    ASSERT_TRUE(test::waitUntil([&] { return label() == text("SETTINGS_DOWNLOADDONE"); })) << label().toStdString();
    EXPECT_FALSE(buttonShown());

    const std::string path = *answer;
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), test::UpdateServer::generatedBody(200000, 5));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_EQ(leftovers(), QStringList{"Tessura-2.5.pkg"});
    EXPECT_EQ(workspace->revealed(), std::vector<std::string>{path});
    EXPECT_TRUE(workspace->urls().empty());
    EXPECT_TRUE(workspace->launches().empty());
}

// The label claims the file manager shows the installer only when one said so; otherwise it says
// where the installer is.
TEST_F(UpdateSection, WithoutAFileManagerTheLabelSaysWhereTheInstallerIs)
{
    const QString where = QString::fromStdString(
        resources::localizedFormat("SETTINGS_DOWNLOADDONE_PATH", {downloads.filePath("Tessura-2.5.pkg").toStdString()}));
    for (const bool fileManager : {false, true}) {
        SCOPED_TRACE(fileManager ? "a file manager shows it" : "no file manager");
        workspace->answer = fileManager;
        const std::size_t revealsBefore = workspace->revealed().size();
        QFile::remove(downloads.filePath("Tessura-2.5.pkg"));
        check(entryFor(server->url("/Tessura-2.5.pkg")));
        download();
        ASSERT_TRUE(test::waitUntil([&] { return workspace->revealed().size() == revealsBefore + 1; }));
        // Whatever the reveal answers has been heard once this marker runs.
        bool marker = false;
        dispatch::mainQueue().async([&] { marker = true; });
        ASSERT_TRUE(test::waitUntil([&] { return marker; }));
        EXPECT_EQ(label().toStdString(), (fileManager ? text("SETTINGS_DOWNLOADDONE") : where).toStdString());
        EXPECT_TRUE(labelShown());
    }
}

TEST_F(UpdateSection, AFailedDownloadSaysSoAndLeavesTheChosenPlaceEmpty)
{
    struct Case {
        const char* name;
        std::string url;
        bool panel;
    };
    const std::vector<Case> cases = {
        {"status 404", server->url("/gone/Tessura-2.5.pkg"), true},
        {"the host hangs up mid-way", server->url("/dropped/Tessura-2.5.pkg"), true},
        {"an http address", server->httpUrl("/Tessura-2.5.pkg"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panels.clear();
        check(entryFor(c.url));
        ASSERT_TRUE(buttonShown());
        download();
        EXPECT_EQ(label(), text("SETTINGS_DOWNLOADFAILED"));
        EXPECT_TRUE(labelShown());
        EXPECT_EQ(panels.size(), c.panel ? 1u : 0u);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
    for (const json& request : server->requests()) EXPECT_NE(request["scheme"], "http");
    EXPECT_TRUE(workspace->revealed().empty());
}

TEST_F(UpdateSection, NoNameOrACancelledPanelStartsNothing)
{
    const std::size_t requestsBefore = server->requests().size();
    // A URL that names no usable file offers no panel; the button stays.
    check(entryFor(server->url("/%2E%2E")));
    controller->updateAppButton()->click();
    EXPECT_TRUE(panels.empty());
    EXPECT_TRUE(buttonShown());
    EXPECT_FALSE(labelShown());

    // Cancel: nothing changes, nothing is fetched.
    check(entryFor(server->url("/Tessura-2.5.pkg")));
    answer.reset();
    controller->updateAppButton()->click();
    // A download starts from the panel's answer, which came at once: it would be under way, or
    // its request at the server, once what the click queued has run.
    ASSERT_TRUE(test::drainEventLoop());
    EXPECT_EQ(panels.size(), 1u);
    EXPECT_TRUE(buttonShown());
    EXPECT_FALSE(updates->downloadInProgress());
    EXPECT_EQ(server->requests().size(), requestsBefore);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(UpdateSection, AnAnswerAfterTheSectionIsGoneTouchesNothing)
{
    // The fetch answers only once the section (and, second, its window's controller too) is gone.
    for (const bool controllerGoes : {false, true}) {
        SCOPED_TRACE(controllerGoes ? "the controller is gone too" : "the controller stays");
        auto release = std::make_shared<dispatch::Semaphore>(0);
        // Held by the fetch while its background block lives: once only the test holds it, the
        // block has handed its answer to the main queue.
        auto inFlight = std::make_shared<int>(0);
        makeUpdates([release, inFlight] {
            release->wait(10);
            return json{{"main", "9.0"}, {"mainURL", "https://h/T.pkg"}};
        });
        controller->view();
        const QString labelBefore = label();
        controller->checkForUpdates();
        updates.reset();
        if (controllerGoes) controller.reset();
        testing::internal::CaptureStderr();
        release->signal();
        const bool ended = test::waitUntil([&] { return inFlight.use_count() == 1; });
        // Everything queued before this marker has run.
        bool marker = false;
        dispatch::mainQueue().async([&] { marker = true; });
        const bool markerRan = test::waitUntil([&] { return marker; });
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended) << "the fetch's block still runs (" << inFlight.use_count() << " holders)";
        ASSERT_TRUE(markerRan);
        // The answer reached the main queue and was dropped there, touching nothing that went.
        EXPECT_NE(log.find("The answer came after the update section closed: dropped"), std::string::npos) << log;
        if (controller) {
            EXPECT_EQ(controller->availableVersionDictionary(), json::object());
            EXPECT_FALSE(buttonShown());
            EXPECT_EQ(label().toStdString(), labelBefore.toStdString());
        }
    }
}

TEST(CheckUpdatesWindow, ShowsTheNewerVersionHandedInOrAsksTheHost)
{
    test::TempHome home;
    struct Case {
        const char* name;
        json handedIn;
        json fetched;
        bool download;
        const char* ending;
    };
    const std::vector<Case> cases = {
        {"handed in, newer", {{"main", "2.5"}}, nullptr, true, "Version 2.5 is available."},
        {"asked, newer", nullptr, {{"main", "2.10"}}, true, "Version 2.10 is available."},
        {"asked, the same", nullptr, {{"main", "2.4.9"}}, false, "This is the latest version."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckUpdatesViewController::Environment env;
        env.bundleVersion = "2.4.9";
        env.retrieveLatestVersion = [fetched = c.fetched] { return fetched; };
        CheckUpdatesViewController controller(env);
        controller.setAlreadyCheckedVersionDict(c.handedIn);
        QWidget* view = controller.view();
        view->show();
        ASSERT_TRUE(test::waitUntil([&] { return controller.messageTextField()->text().endsWith(c.ending); }))
            << controller.messageTextField()->text().toStdString();
        EXPECT_TRUE(controller.messageTextField()->text().startsWith(text("UPDATE_CURRENTVERSION") + "\n2.4.9\n"));
        EXPECT_EQ(!controller.downloadButton()->isHidden(), c.download);
        EXPECT_TRUE(controller.checkButton()->isEnabled());
        view->hide();
    }
}

}  // namespace
