// Crash reports: a dying client leaves one private report, in the folder and under the name the
// log collection looks for, and still dies of its signal.
#include "platform/crash/CrashReports.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

using namespace tessura;

namespace {

// Times are laid out in UTC, so the expected names hold in whatever zone the test runs: 1700000000
// gives 2023-11-14-221320. The result counts characters without the terminator, which is why it
// can be compared with expected.size().
TEST(CrashReportName, SortsByTimeAndFitsOrFails)
{
    char name[64];
    const std::pair<std::time_t, std::string> cases[] = {
        {0, "Tessura_1970-01-01-000000_42.crash"},
        {1700000000, "Tessura_2023-11-14-221320_42.crash"},
        {951782400, "Tessura_2000-02-29-000000_42.crash"},  // a leap day
        {4102444799, "Tessura_2099-12-31-235959_42.crash"},
    };
    for (const auto& [time, expected] : cases) {
        EXPECT_EQ(crash::formatCrashReportName(name, sizeof name, time, 42), expected.size());
        EXPECT_EQ(std::string(name), expected);
    }
    // The name needs 34 characters plus a terminator. With only 20 bytes the result is 0, not a
    // shortened length, so a caller can tell that there is no usable name.
    EXPECT_EQ(crash::formatCrashReportName(name, 20, 0, 42), 0u);
}

TEST(CrashHandler, ADyingClientLeavesAPrivateReportAndDiesOfItsSignal)
{
    struct Case {
        const char* how;
        int signal;
        const char* name;
    };
    // Recursion that exhausts the stack raises SIGSEGV too, but a handler can run then only on a
    // stack of its own, so this is a case apart from "segv".
    const Case cases[] = {{"segv", SIGSEGV, "SIGSEGV"}, {"abort", SIGABRT, "SIGABRT"}, {"recurse", SIGSEGV, "SIGSEGV"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A new folder for each case keeps the count of exactly one report below from including an
        // earlier case's file.
        QTemporaryDir home;
        const QString folder = home.path() + "/state/tessura";
        test::ChildProcess probe;
        ASSERT_TRUE(probe.start(test::binaryDir() + "/tests/platform/crash_probe", {folder.toStdString(), c.how}))
            << probe.error();
        ASSERT_TRUE(probe.waitForExit(20000));
        // Exiting normally after writing the report would fail here: the parent must still see the
        // original signal.
        EXPECT_EQ(probe.exitSignal(), c.signal);

        const QStringList reports = QDir(folder).entryList({"Tessura_*.crash"}, QDir::Files);
        ASSERT_EQ(reports.size(), 1) << reports.join(",").toStdString();
        const QString path = folder + "/" + reports.front();
        struct stat st {};
        ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("Signal: %1 (%2)").arg(c.name).arg(c.signal))) << text.toStdString();
        EXPECT_TRUE(text.contains("Version: 9.8.7-probe")) << text.toStdString();
        EXPECT_TRUE(text.contains("Process: tessura [")) << text.toStdString();
        // The backtrace names frames of the probe itself.
        EXPECT_TRUE(text.contains("crash_probe(")) << text.toStdString();
    }
}

}  // namespace
