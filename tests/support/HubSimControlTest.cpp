#include "tests/support/HubSim.h"

#include <gtest/gtest.h>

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
    EXPECT_FALSE(hub.isRunning());
}
