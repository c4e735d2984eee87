// The update check: the version comparison, the manifest's reading, its fetch from a local update
// host (trusted through a test authority), and the banner the start-up check shows.
#include "common/SystemInfoHelper.h"
#include "core/AppHelpers.h"
#include "core/UpdateCheck.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/http/Http.h"
#include "tests/core/AppFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UpdateServer.h"

#include <gtest/gtest.h>

#include <future>

using namespace tessura;
using nlohmann::json;

namespace {

TEST(SystemInfoHelperTest, ComparesDottedVersionsNumberByNumber)
{
    struct Case {
        std::optional<std::string> a;
        std::string b;
        bool greater;
    };
    const std::vector<Case> cases = {
        {"2.4.10", "2.4.9", true},   // numbers, not text
        {"2.4.9", "2.4.10", false},
        {"2.10", "2.9", true},
        {"2.4", "2.4.0", false},     // equal
        {"2.4.0.1", "2.4", true},    // a missing position counts as 0
        {"2.4", "2.4.1", false},     // shorter with equal leading numbers
        {"2.4.0", "2.4.0", false},
        {"3", "2.99.99", true},
        {"02.5", "2.4", true},       // leading zeros read as the number
        {"2.x.1", "2.3.0", true},    // a position that is no number counts as equal
        {"2.x", "2.3", false},
        {"beta", "1.0", false},
        {"", "1.0", false},
        {"1.0", "", false},          // nothing to compare with: no number, no difference
        {"99999999999999999999999.1", "99999999999999999999998.9", true},  // longer than any integer type
        {std::nullopt, "1.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemInfoHelper::version(c.a, c.b), c.greater) << c.a.value_or("(none)") << " vs " << c.b;
}

TEST(UpdateManifestTest, OnlyTheEntryOfThisClientIsTaken)
{
    const json entry = {{"main", "2.5"}, {"mainURL", "https://example.invalid/Tessura.pkg"}, {"other", 1}};
    struct Case {
        const char* name;
        QByteArray body;
        json expected;
    };
    const std::vector<Case> cases = {
        {"the entry, unchanged", QByteArray::fromStdString(json{{"versions", {{"macos", entry}, {"win", 1}}}}.dump()), entry},
        {"not JSON", "<html>oops</html>", nullptr},
        {"not UTF-8", "{\"versions\":{\"macos\":{\"main\":\"2.\xff\"}}}", nullptr},
        {"no entry for this client", R"({"versions":{"windows":{"main":"9"}}})", nullptr},
        {"versions is no object", R"({"versions":[{"macos":{"main":"9"}}]})", nullptr},
        {"a manifest that is an array", R"([1,2])", nullptr},
        {"an entry of another type is handed on", R"({"versions":{"macos":"9.0"}})", "9.0"},
        {"empty", "", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(latestVersionEntry(c.body, "macos"), c.expected) << c.name;
    // This client reads its own platform's entry, never another's.
    EXPECT_EQ(updateManifestMember(), "linux");
    EXPECT_EQ(updateManifestUrl("https://h/updates"), "https://h/updates/version4.json");
    EXPECT_EQ(updateManifestUrl("https://h/updates/"), "https://h/updates/version4.json");
}

TEST(UpdateManifestTest, TheEnvironmentNamesTheEndpoint)
{
    test::ScopedEnv env("TESSURA_UPDATE_URL", std::string("https://127.0.13.99:1/"));
    EXPECT_EQ(updateEndpoint(), "https://127.0.13.99:1/");
}

struct UpdateFetchTest : ::testing::Test {
    static inline std::unique_ptr<test::UpdateServer> server;
    http::Http http;
    test::TempHome home;

    static void SetUpTestSuite()
    {
        server = std::make_unique<test::UpdateServer>("127.0.13.11");
        ASSERT_TRUE(server->start()) << server->lastError();
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        http.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(server->caPath())));
    }

    // The fetch as its callers make it: from a background queue, with the log captured.
    json fetch(double wait, std::string* log = nullptr)
    {
        test::StderrCapture capture(home.path() + "/stderr.txt");
        std::promise<json> result;
        dispatch::globalQueue().async([&] {
            result.set_value(retrieveLatestVersion(http, server->url("/version4.json"), "linux", wait));
        });
        json entry = result.get_future().get();
        if (log) *log = capture.text();
        return entry;
    }
};

TEST_F(UpdateFetchTest, TheManifestOrNothing)
{
    const json entry = {{"main", "7.1"}, {"mainURL", server->url("/Tessura-7.1.pkg")}};
    struct Case {
        const char* name;
        json route;
        json expected;
        const char* logLine;  // nullptr: the log stays quiet
    };
    const std::vector<Case> cases = {
        {"200", {{"body", json{{"versions", {{"linux", entry}}}}.dump()}}, entry, nullptr},
        {"404", {{"status", 404}, {"body", "{}"}}, nullptr, "Error getting version file, HTTP status code 404"},
        {"500 with a manifest", {{"status", 500}, {"body", json{{"versions", {{"linux", entry}}}}.dump()}}, nullptr,
         "Error getting version file, HTTP status code 500"},
        {"not JSON", {{"body", "<html></html>"}}, nullptr, nullptr},
        {"no entry", {{"body", R"({"versions":{}})"}}, nullptr, nullptr},
        {"wrong types", {{"body", R"({"versions":"linux"})"}}, nullptr, nullptr},
        {"a cut manifest", {{"body", json{{"versions", {{"linux", entry}}}}.dump()}, {"framing", "close"}}, nullptr,
         "Error getting version file, HTTP status code 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setRoutes({{"/version4.json", c.route}});
        std::string log;
        EXPECT_EQ(fetch(20, &log), c.expected);
        if (c.logLine) EXPECT_NE(log.find(c.logLine), std::string::npos) << "log: " << log;
        else EXPECT_EQ(log.find("Error getting version file"), std::string::npos) << log;
    }
}

// The client as it is built: its endpoint and authority from the environment, its own platform's
// entry from a manifest that names newer versions for other platforms too.
TEST_F(UpdateFetchTest, TheClientTakesItsOwnPlatformsEntryOrNothing)
{
    test::ScopedEnv endpoint("TESSURA_UPDATE_URL", server->url("/"));
    test::ScopedEnv authority("SSL_CERT_FILE", server->caPath());
    AppHelpers helpers(home.path() + "/Tessura_log");
    const json ours = {{"main", "2.5"}, {"mainURL", server->url("/Tessura-2.5.pkg")}};
    const json theirs = {{"main", "99.0"}, {"mainURL", server->url("/Tessura-99.0.dmg")}};
    struct Case {
        const char* name;
        json versions;
        json expected;
    };
    const std::vector<Case> cases = {
        {"ours beside another platform's", {{"macos", theirs}, {"linux", ours}, {"windows", theirs}}, ours},
        {"only another platform's", {{"macos", theirs}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setRoutes({{"/version4.json", {{"body", json{{"versions", c.versions}}.dump()}}}});
        std::promise<json> result;
        dispatch::globalQueue().async([&] { result.set_value(helpers.retrieveLatestVersion()); });
        EXPECT_EQ(result.get_future().get(), c.expected);
    }
}

TEST_F(UpdateFetchTest, AnUntrustedHostIsAFailedFetch)
{
    server->setRoutes({{"/version4.json", {{"body", R"({"versions":{"linux":{"main":"9"}}})"}}}});
    http::Http stranger;
    stranger.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(server->otherCaPath())));
    test::StderrCapture capture(home.path() + "/stderr.txt");
    std::promise<json> result;
    dispatch::globalQueue().async([&] {
        result.set_value(retrieveLatestVersion(stranger, server->url("/version4.json"), "linux", 20));
    });
    EXPECT_TRUE(result.get_future().get().is_null());
    EXPECT_NE(capture.text().find("Error getting version file, HTTP status code 0"), std::string::npos);
}

TEST_F(UpdateFetchTest, AnAnswerAfterTheWaitChangesNothingAndLogsNothing)
{
    // A late failure: were it still heard, it would be logged. The host holds it until the
    // caller has given up (a wait long enough for the request to reach the host on a busy machine).
    server->setRoutes({{"/late/version4.json", {{"status", 500}, {"body", "{}"}, {"hold", "late"}}},
                       {"/later", {{"body", "{}"}}}});
    // The log is watched until the late answer has come and gone, not only while the caller waits.
    test::StderrCapture capture(home.path() + "/stderr.txt");
    std::promise<json> result;
    dispatch::globalQueue().async([&] {
        result.set_value(retrieveLatestVersion(http, server->url("/late/version4.json"), "linux", 3));
    });
    EXPECT_TRUE(result.get_future().get().is_null());
    const auto arrived = [&](const json& log) {
        for (const json& entry : log)
            if (entry["path"] == "/late/version4.json") return true;
        return false;
    };
    ASSERT_TRUE(arrived(server->requests())) << "the request never reached the host before the caller gave up";
    server->release("late");
    // The host answers after the caller left; then one more exchange on the same connection pool
    // lets whatever that answer set off run before the log is read.
    ASSERT_TRUE(test::waitUntil([&] { return arrived(server->answered()); }, 10000))
        << "the host never answered the late request";
    std::promise<http::Response> later;
    http.get(server->url("/later"), 10, [&](http::Response r) { later.set_value(std::move(r)); });
    EXPECT_EQ(later.get_future().get().status, 200);
    const std::string log = capture.text();
    EXPECT_EQ(log.find("Error getting version file"), std::string::npos) << log;
}

struct StartUpUpdateCheck : test::AppFixture {};

TEST_F(StartUpUpdateCheck, TheBannerShowsOnlyForANewerVersion)
{
    // The client is 2.3.0.0.
    struct Case {
        const char* name;
        json entry;
        bool banner;
    };
    const std::vector<Case> cases = {
        {"newer", {{"main", "2.3.1"}}, true},
        {"the same", {{"main", "2.3.0.0"}}, false},
        {"older", {{"main", "2.2.9"}}, false},
        {"no version", {{"mainURL", "https://h/x.pkg"}}, false},
        {"a version of the wrong type", {{"main", 3}}, false},
        {"no manifest", nullptr, false},
    };
    std::mutex mutex;
    json current;
    latestVersion = [&] {
        std::lock_guard lock(mutex);
        return current;
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            current = c.entry;
        }
        ui.appBannerCalls.clear();
        app->checkUpdate();
        // The check answers on the main queue after its background fetch.
        test::waitUntil([&] { return !ui.appBannerCalls.empty(); }, c.banner ? 5000 : 500);
        if (c.banner) EXPECT_EQ(ui.appBannerCalls, std::vector<bool>{false});
        else EXPECT_TRUE(ui.appBannerCalls.empty());
    }
}

}  // namespace
