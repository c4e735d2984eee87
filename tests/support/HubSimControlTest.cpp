/*
 * Tests the hub's control channel with a real hub, then the child-process class beneath it with
 * small system programs. The second test covers output larger than a pipe, lines that arrive in
 * pieces, death by a signal and a program that does not exist.
 */
#include "tests/support/ChildProcess.h"
#include "tests/support/HubSim.h"

#include <gtest/gtest.h>

#include <csignal>

using tessura::test::HubSim;

TEST(HubSimControl, AnswersCommandsAndRefusesUnknownOnes)
{
    HubSim hub("127.0.0.250");
    ASSERT_TRUE(hub.start()) << hub.lastError();
    EXPECT_EQ(hub.readyInfo()["address"], "127.0.0.250");
    auto help = hub.command("help");
    EXPECT_TRUE(help["ok"].get<bool>());
    EXPECT_NE(std::find(help["commands"].begin(), help["commands"].end(), "quit"), help["commands"].end());
    auto unknown = hub.command("no-such-command");
    EXPECT_FALSE(unknown["ok"].get<bool>());
    hub.stop();
    // stop() returns only after the hub has ended or been killed, so this needs no wait.
    EXPECT_FALSE(hub.isRunning());
}

TEST(ChildProcess, AChattyChildNeverBlocksAndItsEndIsReported)
{
    using tessura::test::ChildProcess;
    // 1 MB to each output, far more than a pipe holds, while the test only waits for the end.
    ChildProcess chatty;
    ASSERT_TRUE(chatty.start("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2; "
                                               "head -c 1048576 /dev/zero | tr '\\0' o; echo; echo last; exit 7"}))
        << chatty.error();
    ASSERT_TRUE(chatty.waitForExit(20000));
    EXPECT_EQ(chatty.exitCode(), 7);
    EXPECT_FALSE(chatty.exitSignal());
    EXPECT_EQ(chatty.errorOutput().size(), 1048576u);
    // tr turns each zero byte into a letter and adds no newline; the bare echo ends the line, so
    // all 1048576 letters form one line.
    EXPECT_EQ(chatty.readLine(0)->size(), 1048576u);
    EXPECT_EQ(chatty.readLine(0), "last");
    EXPECT_FALSE(chatty.readLine(100)) << "the output has ended";

    // Lines come as they are written; a child that is killed reports its signal.
    ChildProcess echo;
    ASSERT_TRUE(echo.start("cat", {})) << echo.error();
    EXPECT_FALSE(echo.readLine(50)) << "nothing written yet";
    ASSERT_TRUE(echo.write("one\ntw"));
    EXPECT_EQ(echo.readLine(5000), "one");
    // The child has echoed "tw" at most, and without its newline that is no line; the next write
    // completes it to "two".
    EXPECT_FALSE(echo.hasLine());
    ASSERT_TRUE(echo.write("o\n"));
    EXPECT_EQ(echo.readLine(5000), "two");
    echo.kill();
    EXPECT_FALSE(echo.isRunning());
    EXPECT_EQ(echo.exitSignal(), SIGKILL);
    EXPECT_FALSE(echo.write("late\n")) << "a write to a child that has gone fails instead of ending the test";

    ChildProcess missing;
    // The failure has to come from start() itself, not from a child that starts and then exits.
    EXPECT_FALSE(missing.start("/no/such/program", {}));
}
