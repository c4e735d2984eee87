// Revealing a file in the desktop's file manager: a file manager of the test's own on a bus of the
// test's own answers (or fails, or is missing), and the caller hears which, without the main
// thread ever waiting for it.
#include "platform/workspace/Workspace.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace tessura;

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";

// org.freedesktop.FileManager1 as a file manager offers it: ShowItems(uris, startup id).
class FakeFileManager : public QDBusVirtualObject {
public:
    bool fails = false;
    std::vector<QStringList> shown;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String(kService) || message.member() != QLatin1String("ShowItems")) return false;
        shown.push_back(message.arguments().value(0).toStringList());
        connection.send(fails ? message.createErrorReply(QDBusError::Failed, "cannot show it") : message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

struct WorkspaceReveal : ::testing::Test {
    QProcess daemon;
    QString address;
    QTemporaryDir folder;
    std::string file;

    void SetUp() override
    {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        ASSERT_TRUE(daemon.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return daemon.canReadLine(); }, 10000)) << "no bus address";
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        file = folder.filePath("Tessura-2.5.pkg").toStdString();
        std::ofstream(file) << "installer";
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus("file-manager");
        daemon.kill();
        daemon.waitForFinished();
    }

    // Reveals the path and waits for the answer; what the call returned before it came.
    std::optional<bool> reveal(const std::string& path, bool* answeredBeforeReturn = nullptr)
    {
        DesktopWorkspace workspace(address.toStdString());
        std::optional<bool> answer;
        workspace.revealFile(path, [&](bool shown) { answer = shown; });
        if (answeredBeforeReturn) *answeredBeforeReturn = answer.has_value();
        test::waitUntil([&] { return answer.has_value(); }, 15000);
        return answer;
    }
};

TEST_F(WorkspaceReveal, TheCallerHearsWhetherAFileManagerShowsTheFile)
{
    FakeFileManager fileManager;
    QDBusConnection bus = QDBusConnection::connectToBus(address, "file-manager");
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerVirtualObject(kPath, &fileManager));
    ASSERT_TRUE(bus.registerService(kService));

    // The file manager answers on this very thread: a caller that waited for it here would never
    // hear its answer.
    bool early = true;
    EXPECT_EQ(reveal(file, &early), true);
    EXPECT_FALSE(early);
    ASSERT_EQ(fileManager.shown.size(), 1u);
    EXPECT_EQ(fileManager.shown[0], QStringList{QUrl::fromLocalFile(QString::fromStdString(file)).toString()});

    fileManager.fails = true;
    EXPECT_EQ(reveal(file), false);

    // A file that is not there is not asked for.
    EXPECT_EQ(reveal(folder.filePath("missing.pkg").toStdString()), false);
    EXPECT_EQ(fileManager.shown.size(), 2u);

    // No file manager on the bus at all.
    bus.unregisterService(kService);
    EXPECT_EQ(reveal(file), false);
}

}  // namespace
