// The client program as a user starts it: one copy per user, a logged start-up, a clean end on
// SIGTERM at any moment.
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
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
    void start(QProcess& p, const std::map<QString, QString>& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const auto& [name, value] : extra) env.insert(name, value);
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

// A first start: the licence window is open (its own event loop runs) when the signal comes. The
// program ends cleanly, nothing is accepted, and the next start asks again.
TEST_F(ProgramTest, SigtermWhileTheLicenceWindowIsOpenEndsCleanly)
{
    std::remove((home.stateHome() + "/tessura/license_accepted").c_str());
    QProcess client;
    start(client);
    // The lock is taken just before the licence is asked for.
    const std::string lock = home.runtimeDir() + "/tessura/com.varnesk.tessura.macos.app.client.lock";
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(QString::fromStdString(lock)); }, 15000));
    test::spin(700);
    ASSERT_EQ(client.state(), QProcess::Running) << "the licence window waits for an answer";
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(15000));
    const QByteArray output = client.readAll();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(client.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[Application terminate] Leaving on request")) << output.toStdString();
    EXPECT_TRUE(output.contains("[Application awakeFromNib] License not accepted")) << output.toStdString();
    EXPECT_FALSE(output.contains("[Application awakeFromNib] Started"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.stateHome() + "/tessura/license_accepted")));
}

// A lock that cannot be taken is not another copy: the program says why and fails.
TEST_F(ProgramTest, ALockThatCannotBeTakenEndsWithAFailure)
{
    const std::string notAFolder = home.path() + "/runtime-file";
    std::ofstream(notAFolder) << "x";
    QProcess client;
    start(client, {{"XDG_RUNTIME_DIR", QString::fromStdString(notAFolder)}});
    ASSERT_TRUE(client.waitForFinished(15000));
    const QByteArray output = client.readAll();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(client.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains("[Application awakeFromNib] Unable to take the single-instance lock")) << output.toStdString();
    EXPECT_FALSE(output.contains("Another instance is running"));
}
