// Revealing a file in the desktop's file manager: a file manager of the test's own on a bus of the
// test's own answers (or fails, or is missing), and the caller hears which, without the main
// thread ever waiting for it. Opening a link, likewise, with an opener of the test's own.
#include "platform/workspace/Workspace.h"
#include "tests/support/HelperLifetime.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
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
        test::followTestProgram(daemon);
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

namespace {

// Opening a link for a caller that tells the user where it leads when nothing opens it: xdg-open,
// as the test puts it on the PATH, takes the link (as its one argument), or has no program for
// its scheme, or is missing; the caller hears which, later, on the main thread.
TEST(WorkspaceOpen, TheCallerHearsWhetherAProgramTookTheLink)
{
    QTemporaryDir bin;
    const QString opener = bin.filePath("xdg-open");
    const QString seen = bin.filePath("seen");
    const std::string url = "https://help.example/tessura/?topic=codes&lang=en";
    struct Case {
        const char* name;
        const char* script;
        bool opened;
    };
    const Case cases[] = {
        {"a program took it", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"${0%/*}/seen\"\n", true},
        {"no program for the scheme", "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
         false},
        {"no xdg-open at all", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(opener);
        QFile::remove(seen);
        if (c.script) {
            std::ofstream(opener.toStdString()) << c.script;
            ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        test::ScopedEnv path("PATH", bin.path().toStdString());
        DesktopWorkspace workspace;
        std::optional<bool> answer;
        workspace.openUrl(url, [&](bool opened) { answer = opened; });
        ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 10000)) << "no answer";
        EXPECT_EQ(*answer, c.opened);
        if (c.opened) {
            QFile file(seen);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll().toStdString(), "1|" + url);
        }
    }
}

}  // namespace
