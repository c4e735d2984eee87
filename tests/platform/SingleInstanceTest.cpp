#include "platform/paths/Paths.h"
#include "platform/singleinstance/SingleInstance.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

using namespace tessura;
using Acquisition = SingleInstance::Acquisition;

TEST(SingleInstance, SecondHolderInTheSameUserIsRefusedUntilTheFirstEnds)
{
    test::TempHome home;
    auto first = std::make_unique<SingleInstance>("com.example.lock");
    ASSERT_EQ(first->acquire(), Acquisition::Acquired);
    EXPECT_EQ(first->acquire(), Acquisition::Acquired);
    SingleInstance second("com.example.lock");
    EXPECT_EQ(second.acquire(), Acquisition::HeldByAnother);
    EXPECT_TRUE(second.failure().empty());
    first.reset();
    EXPECT_EQ(second.acquire(), Acquisition::Acquired);
}

// Only a lock that someone holds means another copy runs. Every other way of not getting it is a
// failure of its own, with its reason. Without a runtime folder the lock lives in a per-user
// folder of the temporary folder, whose name anyone can take first: it must be a real folder of
// ours that no one else may enter.
TEST(SingleInstance, TheLockFolderMustBeAPrivateFolderOfOurs)
{
    struct Case {
        const char* name;
        bool runtimeDir;  // $XDG_RUNTIME_DIR set (else the temporary folder's fallback)
        // Sets the scene; false when this system cannot make it (the case is then left out).
        std::function<bool(const std::string& folder, const std::string& lock)> prepare;
        Acquisition expected;
        const char* reason;  // a part of failure()
    } cases[] = {
        {"fallback made fresh", false, [](const std::string&, const std::string&) { return true; }, Acquisition::Acquired, ""},
        {"fallback already ours", false, [](const std::string& folder, const std::string&) { return ::mkdir(folder.c_str(), 0700) == 0; },
         Acquisition::Acquired, ""},
        {"fallback is a link to a folder of ours", false,
         [](const std::string& folder, const std::string&) {
             ::mkdir((folder + "-elsewhere").c_str(), 0700);
             return ::symlink((folder + "-elsewhere").c_str(), folder.c_str()) == 0;
         },
         Acquisition::Failed, "not a folder"},
        {"fallback open to everyone", false,
         [](const std::string& folder, const std::string&) {
             ::mkdir(folder.c_str(), 0700);
             return ::chmod(folder.c_str(), 0777) == 0;
         },
         Acquisition::Failed, "open to other users (mode 777)"},
        {"fallback is a file", false, [](const std::string& folder, const std::string&) { return bool(std::ofstream(folder) << "x"); },
         Acquisition::Failed, "not a folder"},
        {"fallback owned by another user", false,
         [](const std::string& folder, const std::string&) {
             ::mkdir(folder.c_str(), 0700);
             // Only possible where the tests run as the superuser.
             return ::chown(folder.c_str(), ::getuid() + 4242, -1) == 0;
         },
         Acquisition::Failed, "belongs to user"},
        {"lock file is a link", true,
         [](const std::string& folder, const std::string& lock) {
             ::mkdir(folder.c_str(), 0700);
             return ::symlink((folder + "/elsewhere").c_str(), lock.c_str()) == 0;
         },
         Acquisition::Failed, "cannot open"},
        {"lock file is a folder", true,
         [](const std::string& folder, const std::string& lock) {
             ::mkdir(folder.c_str(), 0700);
             return ::mkdir(lock.c_str(), 0700) == 0;
         },
         Acquisition::Failed, "cannot open"},
        {"runtime folder is a file", true,
         [](const std::string& folder, const std::string&) {
             const std::string runtime = folder.substr(0, folder.rfind('/'));
             ::rmdir(runtime.c_str());
             return bool(std::ofstream(runtime) << "x");
         },
         Acquisition::Failed, "cannot create"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const std::string tmp = home.path() + "/tmp";
        ASSERT_EQ(::mkdir(tmp.c_str(), 01777), 0);
        test::ScopedEnv tmpdir("TMPDIR", tmp);
        std::optional<test::ScopedEnv> noRuntime;
        if (!c.runtimeDir) noRuntime.emplace("XDG_RUNTIME_DIR", std::nullopt);
        const std::string folder = paths::runtimeDir();
        EXPECT_EQ(folder, c.runtimeDir ? home.runtimeDir() + "/tessura" : tmp + "/tessura-" + std::to_string(::getuid()));

        SingleInstance lock("com.example.lock");
        if (!c.prepare(folder, lock.lockPath())) {
            std::printf("left out here: %s\n", c.name);
            continue;
        }
        EXPECT_EQ(lock.acquire(), c.expected) << lock.failure();
        EXPECT_NE(lock.failure().find(c.reason), std::string::npos) << lock.failure();
        if (c.expected == Acquisition::Acquired) {
            struct stat st {};
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, ::getuid());
        } else {
            EXPECT_FALSE(lock.isHeld());
            struct stat st {};
            for (const std::string& through : {folder + "-elsewhere/com.example.lock.lock", folder + "/elsewhere"})
                EXPECT_NE(::stat(through.c_str(), &st), 0) << "nothing is made through a link: " << through;
        }
    }
}

// Real processes started at the same moment: exactly one may win. The probe program waits for a
// start signal so both try together.
TEST(SingleInstance, TwoProcessesRacingForTheLockLeaveExactlyOneWinner)
{
    test::TempHome home;
    const std::string probe = test::binaryDir() + "/tests/platform/single_instance_probe";
    const std::string go = home.path() + "/go";
    const std::string release = home.path() + "/release";
    for (int round = 0; round < 10; ++round) {
        std::remove(go.c_str());
        std::remove(release.c_str());
        test::ChildProcess a, b;
        for (test::ChildProcess* p : {&a, &b}) ASSERT_TRUE(p->start(probe, {go, release})) << p->error();
        std::ofstream(go).put('1');
        // The winner holds the lock until the loser has tried and gone; two winners would both
        // still hold it when the bound ends, and are counted below.
        test::waitUntil([&] { return !a.isRunning() || !b.isRunning(); }, 10000);
        std::ofstream(release).put('1');
        ASSERT_TRUE(a.waitForExit(10000) && b.waitForExit(10000));
        const int wins = (a.exitCode() == 0) + (b.exitCode() == 0);
        const int losses = (a.exitCode() == 3) + (b.exitCode() == 3);
        EXPECT_EQ(wins, 1) << "round " << round;
        EXPECT_EQ(losses, 1) << "round " << round;
    }
}
