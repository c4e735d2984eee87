// The HTTPS layer against a local update host with a test authority: what a fetch answers, what
// it refuses to send, and what a download leaves at its destination in every way it can end.
#include "platform/http/Http.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UpdateServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

#include <sys/stat.h>
#include <sys/xattr.h>

using namespace tessura;
using nlohmann::json;

namespace {

// On Linux the whole 127 block is loopback, so the server can listen here without an interface
// being set up for it.
constexpr const char* kAddress = "127.0.13.10";

// One server serves the whole suite, while each test gets its own client and an empty folder. What
// the server has recorded can therefore include earlier tests' requests, which is why some tests
// compare against a count taken beforehand.
struct HttpTest : ::testing::Test {
    static inline std::unique_ptr<test::UpdateServer> server;
    std::unique_ptr<http::Http> http = std::make_unique<http::Http>();
    QTemporaryDir folder;

    static void SetUpTestSuite()
    {
        server = std::make_unique<test::UpdateServer>(kAddress);
        ASSERT_TRUE(server->start()) << server->lastError();
    }
    static void TearDownTestSuite() { server.reset(); }

    // Runs before each test, so the common routes are back in place after a test that set its own.
    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        // Without this authority the client would reject the server's certificate, and each https
        // fetch would fail before reaching a route.
        http->addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(server->caPath())));
        // Size and seed determine the installer's bytes, so a test can generate the same body and
        // compare. The 3 second delay of "/slow" lies well beyond the 0.5 second limits used
        // against it.
        server->setRoutes({
            {"/small", {{"body", "hello"}}},
            {"/missing-page", {{"status", 404}, {"body", "no such thing"}}},
            {"/installer.pkg", {{"size", 300000}, {"body_seed", 3}}},
            {"/dropped.pkg", {{"size", 300000}, {"drop_after", 1000}}},
            {"/slow", {{"body", "late"}, {"delay", 3}}},
            {"/to-http", {{"status", 302}, {"location", server->httpUrl("/installer.pkg")}}},
            {"/to-https", {{"status", 302}, {"location", server->url("/installer.pkg")}}},
        });
    }

    // Turns the callback into a return value by blocking on a promise. This thread turns no event
    // loop meanwhile, so the answer has to come from another thread or from within the call
    // itself. The callback refers to a local, so it must run exactly once: a second call could
    // find the promise gone.
    http::Response get(const std::string& url, double timeLimit = 10)
    {
        std::promise<http::Response> answer;
        http->get(url, timeLimit, [&](http::Response r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    }
    // Waits the same way as get(), with the same demand for exactly one answer.
    http::Response download(const std::string& url, const std::string& to, double idleLimit = 10)
    {
        std::promise<http::Response> answer;
        http->download(url, to, idleLimit, [&](http::Response r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    }
    std::string place(const char* name) const { return folder.filePath(name).toStdString(); }
    // Whatever a download left in the folder (its temporary file included).
    QStringList leftovers() const
    {
        // Hidden files are listed too, since a temporary file may have a name that starts with a
        // dot.
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    std::size_t requestsTo(const std::string& scheme) const
    {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const json& r : server->requests()) n += r["scheme"] == scheme;
        return n;
    }
};

TEST_F(HttpTest, GetAnswersTheStatusAndTheBody)
{
    const http::Response ok = get(server->url("/small"));
    EXPECT_EQ(ok.outcome, http::Outcome::Done);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello");

    // An error status is still a completed exchange: the outcome tells whether an answer arrived,
    // the status what it said.
    const http::Response missing = get(server->url("/missing-page"));
    EXPECT_EQ(missing.outcome, http::Outcome::Done);
    EXPECT_EQ(missing.status, 404);
}

TEST_F(HttpTest, WhatIsNotSafelyHttpsIsNeverFetched)
{
    struct Case {
        const char* name;
        std::string url;
        bool trustTheServer;
        http::Outcome outcome;
    };
    // Refused is for URLs turned down as given; Failed is for requests that were started and then
    // broke off. The unknown authority has to come last, because its round replaces the client and
    // the trusted one is not restored.
    const std::vector<Case> cases = {
        {"plain http", server->httpUrl("/small"), true, http::Outcome::Refused},
        {"not a URL", "installer.pkg", true, http::Outcome::Refused},
        {"a redirect to http", server->url("/to-http"), true, http::Outcome::Failed},
        {"a certificate from an authority we do not know", server->url("/small"), false, http::Outcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.trustTheServer) {
            // SetUp() already gave the old client the right authority, so only a new one can be
            // without it.
            http = std::make_unique<http::Http>();
            http->addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(server->otherCaPath())));
        }
        const http::Response r = get(c.url);
        EXPECT_EQ(r.outcome, c.outcome) << r.error;
        EXPECT_TRUE(r.body.isEmpty());
    }
    // The server records plain requests as well, so following the redirect to http would show up
    // here.
    EXPECT_EQ(requestsTo("http"), 0u) << "nothing may go out in the clear";
}

TEST_F(HttpTest, TheTimeLimitEndsAFetchTheHostIsSlowToAnswer)
{
    const http::Response r = get(server->url("/slow"), 0.5);
    EXPECT_EQ(r.outcome, http::Outcome::TimedOut);
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(HttpTest, ADownloadLeavesTheSameBytesNeverExecutableAndRemembersWhereTheyCameFrom)
{
    // A file already there (executable, as a careless earlier copy might be) is replaced.
    const std::string to = place("installer.pkg");
    {
        // The block closes the file, so the old bytes are on disk before its mode changes and the
        // download starts.
        QFile old(QString::fromStdString(to));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ::chmod(to.c_str(), 0755);

    const http::Response r = download(server->url("/to-https"), to);
    ASSERT_EQ(r.outcome, http::Outcome::Done) << r.error;
    // The status is that of the redirect's target, not the 302 that led there.
    EXPECT_EQ(r.status, 200);
    QFile file(QString::fromStdString(to));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), test::UpdateServer::generatedBody(300000, 3));
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    // The mask covers the execute bits of owner, group and others. Keeping the old file's 0755
    // would leave 0111 here, while a mode such as 0644 leaves 0.
    EXPECT_EQ(st.st_mode & 0111, 0u) << "the installer must not be executable";
    EXPECT_EQ(leftovers(), QStringList{"installer.pkg"});

    // The origin is kept where the file system keeps user attributes.
    char origin[512] = {};
    // The call returns the value's length and adds no terminator, so the string below is built
    // from that length.
    const ssize_t n = ::getxattr(to.c_str(), "user.xdg.origin.url", origin, sizeof origin - 1);
    // Only a file system without such attributes skips, and the bytes and mode have been checked
    // by then. A missing attribute is another error and fails the next assertion.
    if (n < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no user attributes on " << folder.path().toStdString();
    ASSERT_GT(n, 0);
    // The URL that was asked for is kept, not the one it redirected to.
    EXPECT_EQ(std::string(origin, size_t(n)), server->url("/to-https"));
}

TEST_F(HttpTest, ADownloadThatDoesNotCompleteLeavesNothingAtItsPlace)
{
    struct Case {
        const char* name;
        std::string url;
        double idleLimit;
        http::Outcome outcome;
        // A value of -1 leaves the status unchecked; 0 means that no answer came at all.
        int status;
    };
    // A 404 counts as Done and still saves nothing, so a caller has to look at the status as well
    // as the outcome. The dropped download reports 200 because its headers arrived before the cut.
    // Silence past the idle limit is Failed here, whereas get() reports its time limit as
    // TimedOut.
    const std::vector<Case> cases = {
        {"status 404", server->url("/missing-page"), 10, http::Outcome::Done, 404},
        {"the host hangs up mid-way", server->url("/dropped.pkg"), 10, http::Outcome::Failed, 200},
        {"plain http", server->httpUrl("/installer.pkg"), 10, http::Outcome::Refused, 0},
        {"a redirect to http", server->url("/to-http"), 10, http::Outcome::Failed, -1},
        {"the host stays silent", server->url("/slow"), 0.5, http::Outcome::Failed, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const http::Response r = download(c.url, place("installer.pkg"), c.idleLimit);
        EXPECT_EQ(r.outcome, c.outcome) << r.error;
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status);
        }
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
    EXPECT_EQ(requestsTo("http"), 0u);
}

// A body counts only when it provably arrived whole; one that merely stops where the connection
// stops (no length, no chunks, no TLS close) may be any part of the file.
TEST_F(HttpTest, OnlyABodyThatReachedItsAnnouncedEndIsTaken)
{
    struct Case {
        const char* name;
        json route;
        bool whole;
    };
    // The last case sends all 100400 bytes and must still fail, since nothing in the answer says
    // that they are all.
    const std::vector<Case> cases = {
        {"its Content-Length", {{"size", 100400}, {"body_seed", 7}}, true},
        {"chunks with the final one", {{"size", 100400}, {"body_seed", 7}, {"framing", "chunked"}}, true},
        {"cut inside its Content-Length", {{"size", 100400}, {"drop_after", 1000}}, false},
        {"chunks cut before the final one", {{"size", 100400}, {"drop_after", 1000}, {"framing", "chunked"}}, false},
        {"neither, cut", {{"size", 100400}, {"drop_after", 1000}, {"framing", "close"}}, false},
        {"neither, all of it", {{"size", 100400}, {"body_seed", 7}, {"framing", "close"}}, false},
    };
    const QByteArray expected = test::UpdateServer::generatedBody(100400, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setRoutes({{"/framed.pkg", c.route}});
        const http::Response fetched = get(server->url("/framed.pkg"));
        EXPECT_EQ(fetched.outcome, c.whole ? http::Outcome::Done : http::Outcome::Failed) << fetched.error;
        if (c.whole) {
            EXPECT_EQ(fetched.body, expected);
        }

        const std::string to = place("installer.pkg");
        const http::Response saved = download(server->url("/framed.pkg"), to);
        EXPECT_EQ(saved.outcome, c.whole ? http::Outcome::Done : http::Outcome::Failed) << saved.error;
        if (c.whole) {
            QFile file(QString::fromStdString(to));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), expected);
            // Clears the saved file, so that the check below finds only what should not be there,
            // and the next round starts empty.
            file.remove();
        }
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
    }
}

TEST_F(HttpTest, ACancelledDownloadEndsOnceAndLeavesNothing)
{
    // The server holds its answer until the test lets it go: the cancel comes while it waits.
    server->setRoutes({{"/slow.pkg", {{"size", 1000}, {"hold", "slow"}}}});
    const std::size_t before = server->requests().size();
    std::promise<http::Response> answer;
    std::atomic<int> calls{0};
    const http::RequestId id = http->download(server->url("/slow.pkg"), place("installer.pkg"), 10, [&](http::Response r) {
        // A second set_value() would throw, so only the first call answers and the counter reveals
        // any other.
        if (++calls == 1) answer.set_value(std::move(r));
    });
    // Waiting for the server to see the request makes sure the cancel hits a download under way,
    // not one still queued.
    ASSERT_TRUE(test::waitUntil([&] { return server->requests().size() > before; }, 10000)) << "the download never asked";
    http->cancel(id);
    EXPECT_EQ(answer.get_future().get().outcome, http::Outcome::Cancelled);
    // Cancelling a request that has already ended must do nothing.
    http->cancel(id);
    // Requests are taken in the order they were made: once a later one has its answer, the second
    // cancel has been handled, and a second answer to the download would have come with it.
    EXPECT_EQ(get("http://127.0.0.1/not-https").outcome, http::Outcome::Refused);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(leftovers().isEmpty());
    server->release("slow");
}

TEST_F(HttpTest, ADestinationThatCannotBeWrittenFailsWithoutFetching)
{
    const std::size_t before = server->requests().size();
    const http::Response r = download(server->url("/installer.pkg"), place("no-such-folder/installer.pkg"));
    EXPECT_EQ(r.outcome, http::Outcome::Failed);
    // An unchanged count shows that the destination is tried before anything is sent.
    EXPECT_EQ(server->requests().size(), before);
}

}  // namespace
