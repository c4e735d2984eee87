// Log lines, the autostart entry, the session-bus notifications and the folders of the user.
#include "platform/log/Log.h"
#include "platform/loginitem/LoginItem.h"
#include "platform/paths/Paths.h"
#include "platform/systemnotifier/SystemNotifier.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace tessura;


// Checks four platform services from the outside: what logging prints, where the folders lie, what
// the autostart entry holds, and which bus signals reach an observer. The tests for logging,
// folders and autostart each start with a temporary home, so the paths and files they compare
// belong to that test alone. The notifier test works on a shared object and the session bus
// instead, so it has to wait for delivery and take its observers off again.
TEST(Log, OneLinePerMessageWithLineBreaksFlattened)
{
    test::TempHome home;
    // Syslog is off while stderr is captured and goes back on before the checks, so a failed
    // expectation cannot leave it off for later tests.
    setSyslogEnabled(false);
    test::StderrCapture capture(home.path() + "/stderr.txt");
    tlog("[Application awakeFromNib] Plugins installed at startup: %d", 1);
    tlog("[DiscoveryService x] room %s", "A\nforged line");
    // Well past a typical fixed line buffer: all 2000 characters must come out, followed by one
    // line break.
    tlog("%s", std::string(2000, 'x').c_str());
    std::string text = capture.text();
    setSyslogEnabled(true);
    EXPECT_EQ(text, "[Application awakeFromNib] Plugins installed at startup: 1\n"
                    "[DiscoveryService x] room A forged line\n" +
                        std::string(2000, 'x') + "\n");
    EXPECT_EQ(mask("1234"), "****");
    EXPECT_EQ(mask(""), "");
}

TEST(Paths, FollowXdgFoldersAndFallBackToHome)
{
    test::TempHome home;
    EXPECT_EQ(paths::applicationSupport(), home.dataHome() + "/Varnesk/Tessura");
    EXPECT_EQ(paths::configDir(), home.configHome() + "/tessura");
    // A relative value counts as unset, as the XDG rules ask, so the path falls back to
    // .local/share under the home.
    test::ScopedEnv relative("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(paths::applicationSupport(), home.path() + "/.local/share/Varnesk/Tessura");
    EXPECT_TRUE(paths::makeDirs(paths::applicationSupport()));
    EXPECT_TRUE(paths::writeFileAtomically(paths::applicationSupport() + "/f", "abc", 0600));
    std::string content;
    EXPECT_TRUE(paths::readFile(paths::applicationSupport() + "/f", content));
    EXPECT_EQ(content, "abc");
    // The last argument is a size limit: the file holds 3 bytes, so a limit of 2 makes the read
    // fail.
    EXPECT_FALSE(paths::readFile(paths::applicationSupport() + "/f", content, 2));
}

TEST(LoginItem, AutostartEntryIsWrittenQuotedAndRemoved)
{
    test::TempHome home;
    LoginItem item("com.varnesk.tessura.macos.app.clientLauncher", "/opt/My Apps/tessura\"$x");
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_EQ(item.entryPath(), home.configHome() + "/autostart/com.varnesk.tessura.macos.app.clientLauncher.desktop");
    std::ifstream in(item.entryPath());
    std::stringstream s;
    s << in.rdbuf();
    // Two layers of escaping meet here. Quoting the argument puts a backslash before " and $, and
    // the desktop file's string rules double that backslash, so the file reads tessura\\"\\$x
    // inside the quotes.
    EXPECT_NE(s.str().find("Exec=\"/opt/My Apps/tessura\\\\\"\\\\$x\"\n"), std::string::npos) << s.str();
    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.isEnabled());
    // Turning it off when no entry exists counts as success.
    EXPECT_TRUE(item.setEnabled(false));
}

TEST(SystemNotifier, SignalsReachObserversOfTheirNameAndObject)
{
    auto& notifier = SystemNotifier::shared();
    std::vector<std::string> seen;
    auto a = notifier.addObserver("zvrnet.plugin.message.start", "zvrnet.target.client",
                                  [&](const std::string& n, const std::string& o) { seen.push_back(n + "|" + o); });
    // An empty object matches signals for any object, which is why the stop signal for "anything"
    // arrives below.
    auto b = notifier.addObserver("zvrnet.plugin.message.stop", "",
                                  [&](const std::string& n, const std::string& o) { seen.push_back(n + "|" + o); });
    ASSERT_TRUE(notifier.post("zvrnet.plugin.message.start", "zvrnet.target.client"));
    ASSERT_TRUE(notifier.post("zvrnet.plugin.message.start", "zvrnet.target.other"));
    ASSERT_TRUE(notifier.post("zvrnet.plugin.message.stop", "anything"));
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() >= 2; }));
    // The bus answers a call of ours after it has passed on the signals we sent before it; they
    // then wait on the main thread. The one for another object has had its chance by then.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_TRUE(test::drainEventLoop());
    // Separate signals may arrive in either order; what counts is which of them arrive.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"zvrnet.plugin.message.start|zvrnet.target.client",
                                              "zvrnet.plugin.message.stop|anything"}));
    // The notifier outlives this test and the callbacks refer to the local vector, so a callback
    // left registered could write to it after it is gone.
    notifier.removeObserver(a);
    notifier.removeObserver(b);
}
