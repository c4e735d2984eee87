/*
 * Checks which observers a post reaches by name and sender, on which thread and in what order they
 * run, and when a removal takes effect. Each test has its own center, so no observer carries over.
 * The callbacks write to locals, which are read only after post() has returned or the posting
 * thread has been joined.
 */
#include "platform/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tessura;

TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThreadToMatchingObservers)
{
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<std::string> seen;
    std::thread::id deliveredOn;
    center.addObserver("CLICK_EVENT", nullptr, [&](const Notification& n) {
        seen.push_back("any:" + n.name);
        deliveredOn = std::this_thread::get_id();
    });
    center.addObserver("CLICK_EVENT", &sender, [&](const Notification&) { seen.push_back("sender"); });
    center.addObserver("", nullptr, [&](const Notification& n) { seen.push_back("all:" + n.name); });
    center.addObserver("RESIZE_EVENT", nullptr, [&](const Notification& n) {
        seen.push_back("resize:" + n.userInfo["subsystem"].get<std::string>());
    });

    std::thread poster([&] { center.post("CLICK_EVENT", &other); });
    std::thread::id posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(deliveredOn, posterId);
    // The observer bound to &sender is absent because the post came from &other; the rest ran in
    // the order they were added.
    EXPECT_EQ(seen, (std::vector<std::string>{"any:CLICK_EVENT", "all:CLICK_EVENT"}));

    seen.clear();
    center.post("CLICK_EVENT", &sender);
    center.post("RESIZE_EVENT", nullptr, {{"subsystem", "screenIn"}, {"width", 1920}, {"height", 1080}});
    EXPECT_EQ(seen, (std::vector<std::string>{"any:CLICK_EVENT", "sender", "all:CLICK_EVENT", "all:RESIZE_EVENT",
                                              "resize:screenIn"}));
}

TEST(NotificationCenter, RemovedObserversAreNotCalledEvenWithinTheSamePost)
{
    NotificationCenter center;
    int calls = 0;
    NotificationCenter::Token second = 0;
    // The token is captured by reference, as the second observer does not exist yet.
    center.addObserver("X", nullptr, [&](const Notification&) { center.removeObserver(second); });
    second = center.addObserver("X", nullptr, [&](const Notification&) { ++calls; });
    center.post("X");
    EXPECT_EQ(calls, 0);
    {
        // The handle removes its observer when the block ends, so only the first "Y" counts.
        ObserverHandle handle(center, center.addObserver("Y", nullptr, [&](const Notification&) { ++calls; }));
        center.post("Y");
    }
    center.post("Y");
    EXPECT_EQ(calls, 1);
}
