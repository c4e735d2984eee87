/*
 * Exercises session logging against real files in a temporary home: time stamps in names, the
 * purge by age, the redirection of standard error, and AppHelpers, which joins them into one log
 * per session. Descriptor 2 belongs to the whole process, so tests that redirect it create a
 * StderrGuard first and compare file identities to see where it points. Lines written with tlog
 * serve as probes, landing in whichever file standard error leads to. Some cases give files to
 * another user and therefore need root.
 */
#include "core/AppHelpers.h"
#include "core/SessionLog.h"

#include "common/Keys.h"
#include "discovery/DiscoveryService.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/Paths.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>

using namespace tessura;

namespace {

// A fixed number of seconds, although stamps are in local time. The hour a clock change may add or
// remove does not matter, because the cases at 29 and 31 days stay a full day away from the limit.
constexpr std::time_t kDay = 86400;

// Includes subfolders, and returns an empty set both for an empty folder and for one that cannot
// be opened, so callers first assert that the folder exists.
std::set<std::string> listFolder(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

std::string read(const std::string& path)
{
    std::string text;
    paths::readFile(path, text);
    return text;
}

// Identity of what a descriptor points at.
std::pair<dev_t, ino_t> identity(int fd)
{
    struct stat st {};
    ::fstat(fd, &st);
    // Device and inode together name the open file, so descriptor 2 compares equal to its earlier
    // state even after being closed and duplicated back.
    return {st.st_dev, st.st_ino};
}

// Keeps the test's own standard error safe whatever the code under test does to descriptor 2.
class StderrGuard {
public:
    // Syslog output is switched off here and stays off; the destructor puts back only the
    // descriptor.
    StderrGuard() : _saved(::dup(STDERR_FILENO)) { setSyslogEnabled(false); }
    // The guard is the first local in its tests, so it is destroyed last, after any redirect or
    // helper that might still touch descriptor 2.
    ~StderrGuard()
    {
        ::dup2(_saved, STDERR_FILENO);
        ::close(_saved);
    }
    int saved() const { return _saved; }

private:
    // A duplicate owned by the guard, which keeps the original standard error open while
    // descriptor 2 points elsewhere.
    int _saved;
};

}  // namespace

TEST(SessionLog, StampsRoundTripInLocalTime)
{
    std::time_t now = std::time(nullptr);
    std::string stamp = sessionLogStamp(now);
    // Fourteen digits and five underscores, as in 2024_01_01_00_00_00. The purge and the file
    // names depend on this fixed width.
    ASSERT_EQ(stamp.size(), 19u);
    EXPECT_EQ(parseSessionLogStamp(stamp), now);
    // Covers values out of range, wrong separators, letters and a wrong length. 31 April matters
    // most: mktime would quietly turn it into 1 May, so the parser has to notice that the date
    // does not exist.
    for (const char* bad : {"2024_13_01_00_00_00", "2024_04_31_10_00_00", "2024-01-01_00_00_00", "2024_01_01_24_00_00",
                            "abcd_ef_gh_ij_kl_mn", "2024_01_01_00_00_0", ""})
        EXPECT_FALSE(parseSessionLogStamp(bad)) << bad;
}

TEST(SessionLog, PurgeDeletesLogsOlderThanThirtyDays)
{
    std::time_t now = std::time(nullptr);
    // Builds a log name stamped the given number of days before now, so named(31) is just past the
    // limit and named(29) just inside it.
    auto named = [&](int days, const char* extension = ".log") {
        return "session_" + sessionLogStamp(now - days * kDay) + extension;
    };
    struct Case {
        std::string name;
        bool deleted;
    } cases[] = {
        {named(31), true},
        {named(29), false},
        {named(0), false},
        {named(31, ".LOG"), true},                    // the extension in any case
        {named(31, ".txt"), false},                   // other files stay
        {named(31, ".log.gz"), false},
        {"session_not_a_time_stamp_at_all.log", true}, // counts as stamped 2001
        {"short.log", true},                          // too short to hold a stamp: likewise
        {".log", true},
        {"notes", false},
    };
    test::TempHome home;
    std::string folder = home.path() + "/Tessura_log";
    ASSERT_TRUE(paths::makeDirs(folder));
    for (const auto& c : cases) {
        // The rule is checked on the name alone first, then again through the purge, so a failure
        // shows which of the two is wrong.
        EXPECT_EQ(isExpiredSessionLog(c.name, now), c.deleted) << c.name;
        // Every file is created at this moment, so its modification time is new. Age must come
        // from the name for the 31-day logs to be deleted.
        paths::writeFileAtomically(folder + "/" + c.name, "x");
    }
    // A folder is never deleted, whatever its name.
    ASSERT_TRUE(paths::makeDirs(folder + "/" + named(40)));

    // Gets the same now that the names were built from, so the ages are exact however long the
    // test takes.
    purgeSessionLogs(folder, now);
    std::set<std::string> left = listFolder(folder);
    for (const auto& c : cases) EXPECT_EQ(left.count(c.name) == 0, c.deleted) << c.name;
    EXPECT_EQ(left.count(named(40)), 1u);
    // A folder that does not exist gives an empty result rather than an error.
    EXPECT_TRUE(purgeSessionLogs(home.path() + "/missing", now).empty());
}

TEST(SessionLog, RedirectsStandardErrorAndRestoresIt)
{
    StderrGuard guard;
    test::TempHome home;
    // Taken before any redirect; every later check that standard error was restored compares with
    // this.
    auto original = identity(STDERR_FILENO);
    std::string first = home.path() + "/first.log", second = home.path() + "/second.log";

    StderrRedirect redirect;
    redirect.stop();  // nothing active: nothing happens
    EXPECT_EQ(identity(STDERR_FILENO), original);

    ASSERT_TRUE(redirect.start(first));
    tlog("Hub ip: %s", "127.0.0.130");
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must allow reading and
    // writing by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    redirect.stop();
    EXPECT_EQ(identity(STDERR_FILENO), original);
    tlog("after the session");
    // The line logged after stop() is absent, and the file holds the bare message with nothing in
    // front of it.
    EXPECT_EQ(read(first), "Hub ip: 127.0.0.130\n");

    // A file that cannot be opened leaves standard error where it was.
    paths::writeFileAtomically(home.path() + "/plain", "x");
    // Uses a plain file as if it were a folder, so opening fails even for root, whom permission
    // bits would not stop.
    EXPECT_FALSE(redirect.start(home.path() + "/plain/session.log"));
    EXPECT_FALSE(redirect.isActive());
    EXPECT_EQ(identity(STDERR_FILENO), original);

    // The file is appended to, and a second start returns, at its stop, to the first file.
    ASSERT_TRUE(redirect.start(first));
    // Redirects nest: each stop() undoes the latest start(). Here output goes to first, then
    // second, back to first after one stop, and to the original after the next.
    ASSERT_TRUE(redirect.start(second));
    tlog("second");
    redirect.stop();
    tlog("back in first");
    redirect.stop();
    EXPECT_EQ(read(second), "second\n");
    // The line from the earlier session is still there, which shows that reopening appends instead
    // of truncating.
    EXPECT_EQ(read(first), "Hub ip: 127.0.0.130\nback in first\n");

    // A planted link is not followed.
    ::symlink(first.c_str(), (home.path() + "/link.log").c_str());
    EXPECT_FALSE(redirect.start(home.path() + "/link.log"));
}

// Tests run as root (the suite's own namespace), so files can be given to another user here.
constexpr uid_t kOtherUser = 4242;

// Whatever sits under a session log's name and is not a plain file of ours alone (planted while
// the folder was open to others) is never written through.
TEST(SessionLog, APlantedFileIsNeverWrittenThrough)
{
    StderrGuard guard;
    test::TempHome home;
    const std::string folder = home.path() + "/Tessura_log";
    ASSERT_TRUE(paths::makeDirs(folder));
    const std::string ours = home.path() + "/.bashrc";
    paths::writeFileAtomically(ours, "ours\n");
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        // Null where the path itself is not read afterwards: both kinds of link lead to the file
        // checked after the loop, and reading a pipe without a writer would block.
        const char* target;  // the file that must stay as it was
    };
    // An ASSERT inside one of these functions leaves only that function: the test is marked as
    // failed, but the loop goes on.
    const std::vector<Case> cases = {
        {"a second name of a file of ours", [&](const std::string& path) { ASSERT_EQ(::link(ours.c_str(), path.c_str()), 0); },
         nullptr},
        {"a link", [&](const std::string& path) { ASSERT_EQ(::symlink(ours.c_str(), path.c_str()), 0); }, nullptr},
        {"another user's file",
         [](const std::string& path) {
             // Open to everyone for writing, and the test is root besides, so permissions would
             // not prevent the write; the owner has to be the reason for the refusal.
             paths::writeFileAtomically(path, "theirs\n", 0666);
             ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0) << "tests run as root";
         },
         "theirs\n"},
        {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, nullptr},
    };
    StderrRedirect redirect;
    const auto original = identity(STDERR_FILENO);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own path, ending in 1 to 4, so nothing planted earlier gets in the
        // way.
        const std::string path = folder + "/session_planted_" + std::to_string(++n) + ".log";
        c.plant(path);
        // For the pipe, returning at all is part of the check: a plain open for writing waits
        // until a reader appears.
        EXPECT_FALSE(redirect.start(path));
        EXPECT_FALSE(redirect.isActive());
        EXPECT_EQ(identity(STDERR_FILENO), original);
        // If start() had moved descriptor 2 in spite of returning false, this line would end up in
        // the planted target and the content checks would fail.
        tlog("a session line");
        if (c.target) {
            EXPECT_EQ(read(path), c.target);
        }
    }
    // One check after the loop covers both the second name and the link, as both lead to this
    // file.
    EXPECT_EQ(read(ours), "ours\n");
}

// The log folder is ours alone: one left open is closed at start, one of another user is not used.
TEST(AppHelpers, TheLogFolderIsClosedToOthersOrNotUsed)
{
    StderrGuard guard;
    test::TempHome home;
    const std::string folder = home.path() + "/Tessura_log";
    ASSERT_TRUE(paths::makeDirs(folder));
    // Set explicitly, because the mode given when a folder is created is reduced by the process's
    // umask.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    {
        // The constructor alone has to close the folder. The inner block ends this helper before
        // another is made for the second folder.
        AppHelpers helpers(folder);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Opened to others during the run, it is closed again before a session writes there.
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        helpers.startFileLogging();
        tlog("Hub ip: %s", "127.0.0.132");
        helpers.stopFileLogging();
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(listFolder(folder).size(), 1u);
    }

    const std::string theirs = home.path() + "/their_log";
    ASSERT_TRUE(paths::makeDirs(theirs));
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0) << "tests run as root";
    // Old enough to be purged, so its survival shows that the purge was skipped and not that it
    // had nothing to do.
    const std::string old = "session_" + sessionLogStamp(std::time(nullptr) - 31 * kDay) + ".log";
    paths::writeFileAtomically(theirs + "/" + old, "old");
    AppHelpers helpers(theirs);
    const auto original = identity(STDERR_FILENO);
    // Root could write here regardless of permissions, so only a check of the folder's owner keeps
    // standard error where it is.
    helpers.startFileLogging();
    EXPECT_EQ(identity(STDERR_FILENO), original);
    tlog("Hub ip: %s", "127.0.0.133");
    helpers.stopFileLogging();
    EXPECT_EQ(listFolder(theirs), std::set<std::string>{old}) << "nothing written, nothing purged";
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u) << "another user's folder is left as it is";
}

TEST(AppHelpers, OwnsDiscoveryFlagsTheSessionAndLogsEachSessionToItsOwnFile)
{
    StderrGuard guard;
    test::TempHome home;
    std::string folder = home.path() + "/Tessura_log";
    // The path without arguments follows the temporary home, which must therefore exist before the
    // path is asked for.
    EXPECT_EQ(AppHelpers::getLogPath(), folder);
    ASSERT_TRUE(paths::makeDirs(folder));
    std::string old = "session_" + sessionLogStamp(std::time(nullptr) - 31 * kDay) + ".log";
    paths::writeFileAtomically(folder + "/" + old, "old");

    std::atomic<bool> engineStarted{false};
    // The starter is shared by all helpers and captures a local variable. It is set before the
    // constructor that uses it and cleared right after, so no later helper can call it once this
    // test has ended.
    AppHelpers::setMediaEngineStarter([&] { engineStarted = true; });
    AppHelpers helpers(folder);
    AppHelpers::setMediaEngineStarter(nullptr);
    // Checked without waiting: the purge must be finished when the constructor returns. The
    // engine's start may come later, so that one is waited for.
    EXPECT_TRUE(listFolder(folder).empty()) << "the old session log was purged";
    EXPECT_TRUE(test::waitUntil([&] { return engineStarted.load(); }));
    ASSERT_TRUE(helpers.getDiscoveryService());
    EXPECT_FALSE(helpers.getDiscoveryService()->isRunning());

    int posted = 0;
    // The observer writes to a plain local counter, so it is removed before the test goes on. Both
    // notifications must have been delivered by then, one for each change of the flag.
    auto token = NotificationCenter::defaultCenter().addObserver(notes::SessionStatusChanged, nullptr,
                                                                 [&](const Notification&) { ++posted; });
    EXPECT_FALSE(helpers.sessionInProgress());
    helpers.setSessionInProgress(true);
    EXPECT_TRUE(helpers.sessionInProgress());
    helpers.setSessionInProgress(false);
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, 2);

    auto original = identity(STDERR_FILENO);
    helpers.startFileLogging();
    tlog("Hub ip: %s", "127.0.0.131");
    helpers.stopFileLogging();
    EXPECT_EQ(identity(STDERR_FILENO), original);
    std::set<std::string> files = listFolder(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string& name = *files.begin();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(name.rfind("session_", 0), 0u);
    // The prefix takes 8 characters and the stamp the next 19, which leaves the extension out.
    EXPECT_TRUE(parseSessionLogStamp(name.substr(8, 19)));
    EXPECT_EQ(read(folder + "/" + name), "Hub ip: 127.0.0.131\n");
    // A second stop with no session log open must leave descriptor 2 untouched.
    helpers.stopFileLogging();
    EXPECT_EQ(identity(STDERR_FILENO), original);
}
