#include "platform/singleinstance/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>

using namespace tessura;

TEST(SingleInstance, SecondHolderInTheSameUserIsRefusedUntilTheFirstEnds)
{
    test::TempHome home;
    auto first = std::make_unique<SingleInstance>("com.example.lock");
    ASSERT_TRUE(first->acquire());
    EXPECT_TRUE(first->acquire());
    SingleInstance second("com.example.lock");
    EXPECT_FALSE(second.acquire());
    first.reset();
    EXPECT_TRUE(second.acquire());
}

// Real processes started at the same moment: exactly one may win. The probe program waits for a
// start signal so both try together.
TEST(SingleInstance, TwoProcessesRacingForTheLockLeaveExactlyOneWinner)
{
    test::TempHome home;
    const QString probe = QString::fromStdString(test::binaryDir() + "/tests/platform/single_instance_probe");
    const std::string go = home.path() + "/go";
    for (int round = 0; round < 10; ++round) {
        std::remove(go.c_str());
        QProcess a, b;
        for (QProcess* p : {&a, &b}) p->start(probe, {QString::fromStdString(go), "300"});
        ASSERT_TRUE(a.waitForStarted() && b.waitForStarted());
        std::ofstream(go).put('1');
        ASSERT_TRUE(a.waitForFinished(5000) && b.waitForFinished(5000));
        const int wins = (a.exitCode() == 0) + (b.exitCode() == 0);
        const int losses = (a.exitCode() == 3) + (b.exitCode() == 3);
        EXPECT_EQ(wins, 1) << "round " << round;
        EXPECT_EQ(losses, 1) << "round " << round;
    }
}
