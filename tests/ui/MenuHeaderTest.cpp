// The popover header: the title with its code, the hub filter, the icon actions and the address
// search, which must leave the popover responsive while discovery takes its time.

#include "common/Keys.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/ui/UiTestHelpers.h"
#include "ui/controls/ImageView.h"
#include "ui/controls/TextFields.h"
#include "ui/menus/HeaderMenuItemViewController.h"
#include "ui/menus/HubDiscovery.h"
#include "ui/style/Appearance.h"

#include <QTimer>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

namespace tessura::ui {
namespace {

using nlohmann::json;

// A discovery whose starts wait until the test lets them go, as a start waits for the running
// pass; it records what it was asked and on which thread.
class BlockingDiscovery : public HubDiscovery {
public:
    bool isRunning() const override { return _running; }
    bool isSearchingByIP() const override { return _byIP; }
    void stop() override
    {
        record("stop");
        _running = false;
    }
    void startOnPort(int port) override { start(port, "broadcast"); }
    void startOnPort(int port, const std::string& address) override { start(port, address); }

    void release() { _gate.signal(); }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    std::atomic<bool> startWaiting{false};
    std::atomic<bool> calledOnMainThread{false};
    std::atomic<bool> _running{true};
    std::atomic<bool> _byIP{false};

private:
    void record(const std::string& call)
    {
        if (dispatch::isMainThread()) calledOnMainThread = true;
        std::lock_guard lock(_mutex);
        _calls.push_back(call);
    }
    void start(int port, const std::string& address)
    {
        record("start " + std::to_string(port) + " " + address);
        startWaiting = true;
        _gate.wait();
        startWaiting = false;
        _byIP = address != "broadcast";
        _running = true;
    }
    std::mutex _mutex;
    std::vector<std::string> _calls;
    dispatch::Semaphore _gate;
};

TEST(MenuHeader, HubFilterTellsNamesFromAddresses)
{
    const struct {
        const char* text;
        const char* filter;
    } cases[] = {
        {"", ""},
        {"Board", "Board"},
        {"board ROOM", "board ROOM"},  // the text as typed; matching is the hub list's
        {"127.0.0.5", "*"},
        {"192.168.1.254", "*"},
        {"127.0.0", "#"},
        {"127.0.0.256", "#"},
        {"room.2", "#"},
        {"::ffff:127.0.0.1", "#"},
    };
    HeaderMenuItemViewController header;
    for (const auto& c : cases) {
        header.searchField()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(header.getHubFilter(), QString::fromUtf8(c.filter)) << c.text;
    }
}

TEST(MenuHeader, TitleAndCodeShowTogetherWhicheverComesFirst)
{
    HeaderMenuItemViewController header;
    header.setCode(42);
    header.setTitle(QStringLiteral("Board room"));
    EXPECT_EQ(header.labelText(), QStringLiteral("Board room 0042"));
    header.setCode(0);
    EXPECT_EQ(header.labelText(), QStringLiteral("Board room"));
    header.setCode(7);
    EXPECT_EQ(header.labelText(), QStringLiteral("Board room 0007"));
    header.setTitle(std::nullopt);
    EXPECT_EQ(header.labelText(), QStringLiteral("Board room 0007"));
    header.setTitleAndCode(QStringLiteral("Lab"), 0);
    EXPECT_EQ(header.labelText(), QStringLiteral("Lab"));

    header.searchField()->setText(QStringLiteral("x"));
    header.setSearchFieldHidden(true);
    EXPECT_TRUE(header.isSearchFieldHidden());
    EXPECT_EQ(header.searchField()->text(), QString());
}

TEST(MenuHeader, IconsSendTheirActionAndCancelCallsBack)
{
    HeaderMenuItemViewController header;
    header.view()->show();
    std::vector<json> actions;
    header.setAction([&](const json& info) { actions.push_back(info); });
    header.setCloseIconHidden(false);
    test::sendMouse(header.dotsImageView(), QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    test::sendMouse(header.dotsImageView(), QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    header.closeAction();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0]["action"], "dots");
    EXPECT_EQ(actions[0]["view"], "dotsImageView");
    EXPECT_EQ(actions[0]["sender"], "dotsImageView");
    EXPECT_EQ(actions[1]["action"], "close");

    int cancels = 0;
    std::vector<bool> filters;
    header.setCancelCallback([&] { ++cancels; });
    header.setFilterCallback([&](bool address) { filters.push_back(address); });
    header.setCancelIconHidden(false);
    header.cancelAction();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(filters, std::vector<bool>{false});
    EXPECT_TRUE(header.isCancelIconHidden());
    // The cleared search also puts broadcast discovery back, which filters once more when done.
    EXPECT_TRUE(test::waitUntil([&] { return header.pendingDiscoverySteps() == 0; }));
    EXPECT_EQ(filters, (std::vector<bool>{false, false}));
}

// The address search against a discovery whose start blocks: the main thread keeps running
// while the start waits, the start runs elsewhere, and the filter hears of it when it is done.
TEST(MenuHeader, AnAddressSearchLeavesThePopoverResponsiveWhileDiscoveryRestarts)
{
    auto discovery = std::make_shared<BlockingDiscovery>();
    HeaderMenuItemViewController header;
    header.setDiscoveryService(discovery);
    std::vector<bool> filters;
    header.setFilterCallback([&](bool address) { filters.push_back(address); });
    std::vector<json> messages;
    ObserverHandle observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                notes::SetMessageEvent, nullptr,
                                [&](const Notification& note) { messages.push_back(note.userInfo); }));

    // Typing the address clears the message line; broadcast discovery goes on until Return, so
    // the rooms it knows stay known.
    header.typeSearchText(QStringLiteral("127.0.0.5"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (json{{"interval", 0.1}}));
    ASSERT_TRUE(test::waitUntil([&] { return header.pendingDiscoverySteps() == 0; }, 3000));
    EXPECT_TRUE(discovery->calls().empty());
    EXPECT_TRUE(discovery->isRunning());
    // Return searches it.
    test::pressKey(header.searchField(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return discovery->startWaiting.load(); }, 3000));

    // The start is waiting: the main thread still runs timers and queued blocks.
    bool timerRan = false;
    QTimer::singleShot(10, [&] { timerRan = true; });
    bool blockRan = false;
    dispatch::mainQueue().async([&] { blockRan = true; });
    EXPECT_TRUE(test::waitUntil([&] { return timerRan && blockRan; }, 2000));
    EXPECT_TRUE(discovery->startWaiting.load());
    EXPECT_TRUE(filters.empty());

    discovery->release();
    ASSERT_TRUE(test::waitUntil([&] { return filters.size() == 1; }, 3000));
    EXPECT_EQ(filters, std::vector<bool>{true});
    EXPECT_EQ(discovery->calls(), (std::vector<std::string>{"stop", "start 6000 127.0.0.5"}));
    EXPECT_FALSE(discovery->calledOnMainThread.load());

    // Clearing the text restores broadcast discovery, again off the main thread.
    header.typeSearchText(QString());
    ASSERT_TRUE(test::waitUntil([&] { return discovery->startWaiting.load(); }, 3000));
    discovery->release();
    ASSERT_TRUE(test::waitUntil([&] { return header.pendingDiscoverySteps() == 0; }, 3000));
    EXPECT_EQ(discovery->calls().back(), "start 6000 broadcast");
    EXPECT_FALSE(discovery->calledOnMainThread.load());
    EXPECT_EQ(filters.back(), false);
}

TEST(MenuHeader, AnInvalidAddressShowsItsMessageAndLeavesDiscoveryStopped)
{
    auto discovery = std::make_shared<BlockingDiscovery>();
    HeaderMenuItemViewController header;
    header.setDiscoveryService(discovery);
    std::vector<json> messages;
    ObserverHandle observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                notes::SetMessageEvent, nullptr,
                                [&](const Notification& note) { messages.push_back(note.userInfo); }));
    header.typeSearchText(QStringLiteral("127.0.0.300"));
    header.searchFieldAction();
    ASSERT_TRUE(test::waitUntil([&] { return header.pendingDiscoverySteps() == 0; }, 3000));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["message"], localized("MAINMENU_DISCOVERY_INVALIDIP").toStdString());
    EXPECT_FALSE(discovery->isRunning());
    for (const std::string& call : discovery->calls()) EXPECT_EQ(call.rfind("start", 0), std::string::npos);

    // While broadcast discovery runs, a name changes nothing in discovery, nor does a dot typed and
    // taken back; the list follows the text (the message line's refresh) each time it gains or
    // loses its dot.
    auto running = std::make_shared<BlockingDiscovery>();
    header.setDiscoveryService(running);
    const std::size_t before = messages.size();
    for (const char* text : {"Board", "Board.", "Board"}) header.typeSearchText(QString::fromLatin1(text));
    ASSERT_TRUE(test::waitUntil([&] { return header.pendingDiscoverySteps() == 0; }, 3000));
    EXPECT_TRUE(running->calls().empty());
    ASSERT_EQ(messages.size(), before + 3);  // the address before it had a dot too
    EXPECT_EQ(messages.back(), (json{{"interval", 0.1}}));
}

}  // namespace
}  // namespace tessura::ui
