// The client program as a user starts it: one copy per user, a logged start-up, a clean end on
// SIGTERM at any moment, and installed where the desktop finds it.
#include "tests/support/HelperLifetime.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <signal.h>
#include <sys/stat.h>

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
    void start(QProcess& p, const std::map<QString, QString>& extra = {},
               const std::string& program = test::binaryDir() + "/app/tessura")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const auto& [name, value] : extra) env.insert(name, value);
        // An installed copy finds its resources by itself.
        if (program.rfind(test::binaryDir(), 0) != 0) env.remove("TESSURA_RESOURCES");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        test::followTestProgram(p);
        p.start(QString::fromStdString(program), {});
        ASSERT_TRUE(p.waitForStarted());
    }

    static std::string readFile(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    // Runs a command to its end; its exit code (-1 when it did not end normally) and its output.
    static std::pair<int, std::string> run(const QString& program, const QStringList& arguments)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        test::followTestProgram(p);
        p.start(program, arguments);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) return {-1, p.readAll().toStdString()};
        return {p.exitCode(), p.readAll().toStdString()};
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
    ASSERT_TRUE(test::signalChild(client, SIGTERM)) << "the client ended before it was asked to";
    ASSERT_TRUE(client.waitForFinished(15000));
    output += client.readAll();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_TRUE(output.contains("[Application stopAllStreams:] All streams stopped")) << output.toStdString();
    // The log names who asked: this test.
    EXPECT_TRUE(output.contains(QByteArray::fromStdString("[Application terminate] Leaving on request (SIGTERM from process " +
                                                          std::to_string(::getpid()) + " (")))
        << output.toStdString();
    const qsizetype exited = output.indexOf("[Application terminate] Exited");
    ASSERT_GE(exited, 0) << output.toStdString();
    // The engine's work on the leave's stops ends before the program tears down what it uses.
    EXPECT_EQ(output.indexOf("[GathryHubController", exited), -1) << output.toStdString();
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
    ASSERT_TRUE(test::signalChild(first, SIGTERM)) << "the client ended before it was asked to";
    EXPECT_TRUE(first.waitForFinished(15000));
}

// A first start: the licence window is open (its own event loop runs) when the signal comes. The
// program ends cleanly, nothing is accepted, and the next start asks again.
TEST_F(ProgramTest, SigtermWhileTheLicenceWindowIsOpenEndsCleanly)
{
    std::remove((home.stateHome() + "/tessura/license_accepted").c_str());
    QProcess client;
    start(client);
    QByteArray output;
    ASSERT_TRUE(waitForLine(client, "[LicenseViewController runModal] Waiting for the answer", output)) << output.toStdString();
    ASSERT_TRUE(test::signalChild(client, SIGTERM)) << "the client ended before it was asked to";
    ASSERT_TRUE(client.waitForFinished(15000));
    output += client.readAll();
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

// The preferences as the program meets them at its start and end. A file that cannot be written
// (a folder in its place, which stops whoever runs the test) is told once, though the program
// writes at its start and again at its end. A damaged file is told once (it was told twice: at the
// store's first read and again at its first write) and kept beside, for its owner only, before the
// program's own replaces it.
TEST_F(ProgramTest, PreferencesThatCannotBeWrittenOrAreDamaged)
{
    const std::string folder = home.configHome() + "/tessura";
    const std::string preferences = folder + "/preferences.json";
    const auto runOnce = [&] {
        QProcess client;
        start(client);
        QByteArray output;
        EXPECT_TRUE(waitForLine(client, "[Application awakeFromNib] Started", output)) << output.toStdString();
        ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
        EXPECT_TRUE(client.waitForFinished(15000));
        return (output + client.readAll()).toStdString();
    };
    const auto count = [](const std::string& text, const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };

    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(preferences)));
    std::string output = runOnce();
    EXPECT_EQ(count(output, "[Defaults synchronize] Unable to write " + preferences + "\n"), 1u) << output;

    ASSERT_TRUE(QDir().rmdir(QString::fromStdString(preferences)));
    std::ofstream(preferences) << "{\"version\":1,\"values\":";
    ASSERT_EQ(::chmod(preferences.c_str(), 0644), 0);
    output = runOnce();
    EXPECT_EQ(count(output, "[Defaults load] Ignoring unreadable preferences file " + preferences + "\n"), 1u) << output;
    EXPECT_EQ(count(output, "[Defaults synchronize] Kept the damaged preferences file as " + preferences + ".damaged\n"),
              1u)
        << output;
    EXPECT_EQ(readFile(preferences + ".damaged"), "{\"version\":1,\"values\":");
    struct stat st {};
    ASSERT_EQ(::stat((preferences + ".damaged").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(readFile(preferences).find("\"values\": {"), std::string::npos) << readFile(preferences);
}

// `cmake --install` into a fresh prefix: the applications-menu entry (valid, naming the installed
// program), the icon in the XDG theme, the resources and the plug-in folder. Started from there,
// the copy runs on what was installed, and its autostart entry names the installed copy.
TEST_F(ProgramTest, RunsFromAnInstallIntoAPrefix)
{
    const std::string prefix = home.path() + "/prefix with space";
    auto [installed, installLog] =
        run("cmake", {"--install", QString::fromStdString(test::binaryDir()), "--prefix", QString::fromStdString(prefix)});
    ASSERT_EQ(installed, 0) << installLog;

    const std::string program = prefix + "/bin/tessura";
    const std::string entry = prefix + "/share/applications/tessura.desktop";
    for (const std::string& file : {program, entry, prefix + "/share/icons/hicolor/256x256/apps/tessura.png",
                                    prefix + "/share/icons/hicolor/scalable/apps/tessura.svg",
                                    prefix + "/share/tessura/strings.json", prefix + "/share/tessura/license.md"})
        EXPECT_TRUE(QFile::exists(QString::fromStdString(file))) << file;
    auto [valid, validation] = run("desktop-file-validate", {QString::fromStdString(entry)});
    EXPECT_EQ(valid, 0) << validation;
    EXPECT_EQ(validation, "");
    EXPECT_NE(readFile(entry).find("Exec=\"" + program + "\"\n"), std::string::npos) << readFile(entry);

    // The plug-in folder holds links to the system's plug-ins, under the library folder.
    std::string pluginFolder;
    for (QDirIterator it(QString::fromStdString(prefix), QDirIterator::Subdirectories); it.hasNext();) {
        QString path = it.next();
        if (path.endsWith("/tessura/gstreamer-1.0/libgstcoreelements.so")) pluginFolder = QFileInfo(path).path().toStdString();
    }
    ASSERT_FALSE(pluginFolder.empty());

    QProcess client;
    start(client, {}, program);
    QByteArray output;
    // Both lines, in either order: the engine starts beside the rest of the start-up.
    ASSERT_TRUE(waitForLine(client, "[Application awakeFromNib] Started", output)) << output.toStdString();
    ASSERT_TRUE(waitForLine(client, "[GathryHubController init] Start GStreamer's main loop", output))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QByteArray::fromStdString("GST_PLUGIN_SYSTEM_PATH: " + pluginFolder + "\n")))
        << output.toStdString();
    EXPECT_FALSE(output.contains("No resource folder found")) << output.toStdString();
    const std::string autostart = home.configHome() + "/autostart/com.varnesk.tessura.macos.app.clientLauncher.desktop";
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(QString::fromStdString(autostart)); }));
    EXPECT_NE(readFile(autostart).find("Exec=\"" + program + "\"\n"), std::string::npos) << readFile(autostart);

    ASSERT_TRUE(test::signalChild(client, SIGTERM)) << "the client ended before it was asked to";
    ASSERT_TRUE(client.waitForFinished(15000));
    output += client.readAll();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(client.exitCode(), 0) << output.toStdString();
}
