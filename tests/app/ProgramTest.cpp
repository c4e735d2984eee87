// The client program as a user starts it: one copy per user, a logged start-up, a clean end on
// SIGTERM.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <signal.h>

using namespace tessura;

namespace {

struct ProgramTest : ::testing::Test {
    test::TempHome home;

    ProgramTest()
    {
        // The licence was accepted on an earlier start.
        std::string dir = home.stateHome() + "/tessura";
        QDir().mkpath(QString::fromStdString(dir));
        std::ofstream(dir + "/license_accepted") << "accepted\n";
    }
    void start(QProcess& p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QString::fromStdString(test::binaryDir() + "/app/tessura"), {});
        ASSERT_TRUE(p.waitForStarted());
    }

    static bool waitForLine(QProcess& p, const QByteArray& line, QByteArray& seen, int ms = 15000)
    {
        return test::waitUntil(
            [&] {
                p.waitForReadyRead(10);
                seen += p.readAll();
                return seen.contains(line);
            },
            ms);
    }
};

}  // namespace

TEST_F(ProgramTest, StartsLogsAndEndsCleanlyOnSigterm)
{
    QProcess client;
    start(client);
    QByteArray output;
    ASSERT_TRUE(waitForLine(client, "[Application awakeFromNib] Started", output)) << output.toStdString();
    EXPECT_TRUE(output.contains("[DiscoveryService startOnPort:checkIpAddress:skipSaved:] Started"));
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(15000));
    output += client.readAll();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_TRUE(output.contains("[Application stopAllStreams:] All streams stopped")) << output.toStdString();
    EXPECT_TRUE(output.contains("[Application terminate] Exited"));
}

TEST_F(ProgramTest, ASecondCopyEndsWhileTheFirstRuns)
{
    QProcess first, second;
    start(first);
    QByteArray firstOutput, secondOutput;
    ASSERT_TRUE(waitForLine(first, "[Application awakeFromNib] Started", firstOutput)) << firstOutput.toStdString();
    start(second);
    ASSERT_TRUE(second.waitForFinished(15000));
    secondOutput = second.readAll();
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(secondOutput.contains("Another instance is running")) << secondOutput.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    EXPECT_TRUE(first.waitForFinished(15000));
}
