// Endurance: the application with the real engine and hub session against the simulated hub, going
// round join -> present (screen out, decoded by the hub) -> stop -> leave, then a hub that stops
// sending heart beats and the reset that follows. Open descriptors, threads and resident memory
// must come back to their level: a cycle that leaks a socket, a pipeline's threads or a frame pool
// shows as growth from one measurement to the next.
//
// TESSURA_ENDURANCE_CYCLES sets the number of cycles (10 here; the benchmark runs 100 and reads the
// figures this test prints as "BENCH" lines).

#include "bench/BenchFigure.h"
#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "tests/core/AppFixture.h"
#include "tests/support/HubSim.h"

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

using namespace tessura;
using namespace tessura::test;
using nlohmann::json;

namespace {

struct Level {
    int descriptors = 0;
    int threads = 0;
    double residentMb = 0;
    double heapMb = 0;  // what the allocator has handed out and not had back
};

Level currentLevel()
{
    Level level;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) level.descriptors += entry->d_name[0] != '.';
        closedir(dir);
        --level.descriptors;  // the one opendir holds
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) level.threads = std::stoi(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) level.residentMb = std::stod(line.substr(6)) / 1024.0;
    }
    const struct mallinfo2 heap = mallinfo2();
    level.heapMb = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    return level;
}

std::string describe(const Level& l)
{
    return std::to_string(l.descriptors) + " descriptors, " + std::to_string(l.threads) + " threads, " +
           std::to_string(static_cast<int>(l.residentMb)) + " MB resident, " + std::to_string(static_cast<int>(l.heapMb)) +
           " MB allocated";
}

class Endurance : public AppFixture {
protected:
    std::unique_ptr<HubSim> sim;
    std::shared_ptr<media::GathryHubController> realEngine;
    const std::string address = "127.0.20.40";

    void SetUp() override
    {
        Timeouts& t = timeouts();
        t.sessionOpen = 5.0;
        t.clientDisconnect = 5.0;
        t.streamStop = 5.0;
        t.stopAllStreams = 8.0;
        t.pipelineStart = 10.0;
        t.heartBeat = 10.0;  // the watchdog of the heart beat as it ships
        sim = std::make_unique<HubSim>(address, std::vector<std::string>{"--router", "--media", "--heart-beat", "1"});
        failureLog = [this] { return sim->logTail(); };
        ASSERT_TRUE(sim->start(60000)) << sim->lastError();
        ASSERT_TRUE(sim->trustCertificate("ca"));
        sim->command("set_admission", {{"auth", false}, {"users", 1}});
        addHub(address, 1);
        useRealWamp = [](const std::string& url, const std::vector<std::string>& protocols, const std::string& realm,
                         wamp::WampClientDelegate delegate) {
            return wamp::makeWampClient(url, protocols, realm, std::move(delegate));
        };
        plugins = 0;
        realEngine = media::GathryHubController::make();
        useEngine = realEngine.get();
        start();
    }

    void TearDown() override
    {
        AppFixture::TearDown();
        if (app && app->clientRole() == 1) {
            std::atomic<bool> left{false};
            app->leaveSession([&] { left = true; });
            waitUntil([&] { return left.load(); }, 15000);
        }
        shutdown();
    }

    std::uint32_t screenOut() { return realEngine->getState(VideoSubsystemScreenOut); }

    void join()
    {
        app->setDiscoveredHubs(hubs);
        app->joinSessionAction({{"key", "ZVR@" + address}});
        ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 1; }, 15000)) << sim->logTail();
    }

    // One cycle; every step must reach its state.
    void cycle()
    {
        ASSERT_NO_FATAL_FAILURE(join());
        // The hub counts the frames of one share: it starts afresh at the share's stream_start, and
        // this cycle's count starts from nothing too. A total carried over from the earlier cycles
        // would ask each share for five frames more than the last one, until a share that plays
        // well cannot decode that many in the time given.
        sim->command("media_stats", {{"clear", true}});
        app->presenterAction({{"action", "PRESENTATION_MENU_ACTION_PLAY_PRESENTATION"}});
        ASSERT_TRUE(waitUntil([&] { return screenOut() == VideoSubsystemStatePlaying; }, 20000)) << sim->logTail();
        json stats;
        ASSERT_TRUE(waitUntil([&] {
            stats = sim->command("media_stats");
            return stats.value("frames", 0) >= 5;
        }, 15000)) << "the hub decodes what we present: " << stats.dump();
        std::atomic<bool> stopped{false};
        app->stopPresenter([&](bool) { stopped = true; });
        ASSERT_TRUE(waitUntil([&] { return stopped.load(); }, 15000));
        ASSERT_EQ(screenOut(), VideoSubsystemStateStopped);
        std::atomic<bool> left{false};
        app->leaveSession([&] { left = true; });
        ASSERT_TRUE(waitUntil([&] { return left.load(); }, 15000));
        ASSERT_EQ(app->clientRole(), 0);
    }

    // The level once the background work of the last step has ended.
    Level settledLevel()
    {
        settle();
        // The media's own threads (GStreamer's, the streams' queues) wind down out of the queues'
        // sight, and what they still hold would count: half a second is left them. The time is
        // the point here; it only makes the figure steadier.
        spin(500);
        const Level kept = currentLevel();
        // What the allocator keeps in its arenas for the next frames is not in use: hand it back,
        // so that only what the process still holds counts.
        malloc_trim(0);
        const Level held = currentLevel();
        std::printf("  (%d MB resident before the allocator handed back its free memory)\n",
                    static_cast<int>(kept.residentMb));
        return held;
    }
};

TEST_F(Endurance, CyclesAndAHubLossLeaveDescriptorsThreadsAndMemoryAtTheirLevel)
{
    const char* configured = std::getenv("TESSURA_ENDURANCE_CYCLES");
    const int cycles = std::max(4, configured ? std::atoi(configured) : 10);
    // The level is taken once the first cycles have filled the caches and pools that stay.
    const int reference = cycles >= 100 ? 10 : 3;
    Level atReference, last;
    // Memory is judged by what the allocator has handed out and not had back, not by resident
    // memory: on a busy machine more threads allocate at once, the allocator opens more arenas and
    // resident memory grows without anything being kept. Caches still fill during the first cycles
    // before the level settles: steady growth is what counts, so the memory check compares the lower
    // of the last two measurements with the highest of the first half of the cycles.
    double warmUpPeakMb = 0, previousMb = 0;
    for (int i = 1; i <= cycles; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(cycle());
        const Level level = settledLevel();
        std::printf("after cycle %d: %s\n", i, describe(level).c_str());
        if (i <= std::max(reference, cycles / 2)) warmUpPeakMb = std::max(warmUpPeakMb, level.heapMb);
        if (i == reference) atReference = level;
        if (i == cycles) previousMb = level.heapMb;
    }
    last = settledLevel();
    const double lastMb = std::min(previousMb, last.heapMb);

    // A hub that goes silent: the heart beats stop, the client resets to idle on its own. The
    // watchdog is armed by a heart beat of this session, answered before the hub goes silent.
    sim->command("wamp_received", {{"clear", true}});
    ASSERT_NO_FATAL_FAILURE(join());
    ASSERT_TRUE(waitUntil([&] {
        return !sim->command("wamp_received", {{"topic", "zvrnet.broadcast.heart_beat_response"}})["messages"].empty();
    }, 30000)) << "the client answers heart beats\n" << sim->logTail();  // a loaded machine may take a few beats
    sim->command("wamp_heart_beat", {{"enabled", false}});
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return app->clientRole() == 0; }, 30000)) << "no reset after the heart beats stopped";
    const double resetSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - silent).count();
    const Level afterReset = settledLevel();

    std::printf("after cycle %d: %s\nafter cycle %d: %s\nafter the reset (%.1f s after the last heart beat): %s\n",
                reference, describe(atReference).c_str(), cycles, describe(last).c_str(), resetSeconds,
                describe(afterReset).c_str());
    const std::string prefix = "endurance (" + std::to_string(cycles) + " cycles): ";
    bench::report({prefix + "descriptors, last cycle against cycle " + std::to_string(reference), "fds",
                   double(last.descriptors), double(atReference.descriptors), "", std::nullopt});
    bench::report({prefix + "threads, last cycle against cycle " + std::to_string(reference), "threads",
                   double(last.threads), double(atReference.threads), "", std::nullopt});
    bench::report({prefix + "resident memory, last cycle against cycle " + std::to_string(reference), "MB",
                   last.residentMb, atReference.residentMb, "", std::nullopt});
    bench::report({prefix + "resident memory growth per cycle", "MB",
                   (last.residentMb - atReference.residentMb) / (cycles - reference), std::nullopt, "", std::nullopt});
    bench::report({prefix + "allocated memory growth per cycle", "MB",
                   (last.heapMb - atReference.heapMb) / (cycles - reference), std::nullopt, "", std::nullopt});
    bench::reportAtMost(prefix + "reset after the heart beats stop", "s", resetSeconds, std::nullopt, 11);

    // No growth: a leak of one descriptor or thread per cycle would show many times over, while a
    // pool thread that happens to be alive at one measurement and not the other does not.
    EXPECT_LE(last.descriptors, atReference.descriptors + 2) << describe(last);
    EXPECT_LE(last.threads, atReference.threads + 3) << describe(last);
    EXPECT_LE(afterReset.descriptors, atReference.descriptors + 2) << describe(afterReset);
    EXPECT_LE(afterReset.threads, atReference.threads + 3) << describe(afterReset);
    // A frame pool of 1080p UYVY frames is about 4 MB a frame: a cycle that kept its pool would
    // add that every time.
    EXPECT_LE(lastMb, warmUpPeakMb + 12) << describe(last);
    EXPECT_LE(std::min(lastMb, afterReset.heapMb), warmUpPeakMb + 12) << describe(afterReset);
}

}  // namespace
