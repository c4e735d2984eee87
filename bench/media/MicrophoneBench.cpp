// tessura-audio-driver's cost and the room's sound on its way into "Tessura Microphone", with a
// PipeWire sound server (wireplumber, pipewire-pulse) of the benchmark's own:
//
//   idle cost  CPU of the driver and the sound server together while nothing is connected, over
//              the sound server's alone before the driver started (percent of one core)
//   delay      the client's audio bridge writes the room's sound in real time with a click a
//              second; an application records "Tessura Microphone" in 5 ms fragments. Each click's
//              time from the bridge to the application, per 30 s of the run and over all of it
//
//   machine    how long a real-time thread on each processor waited beyond its wake-up during
//              the delay run: the machine's own pauses, which no program on it can undercut
//
//   microphone_bench [delay-seconds] [idle-seconds]      (default 600 and 20)
//
// Run it beside a load (e.g. `stress-ng --cpu 6` on eight processors) to see the delay on a busy
// machine. A virtual machine driven past its host's CPU quota stops its processors for the rest of
// the host's period (100 ms seen, real-time threads included): the machine figure shows it, and
// clicks late across such a pause are the machine's.

#include "bench/BenchFigure.h"
#include "bench/MachinePauses.h"
#include "bench/ProcessCpu.h"
#include "bench/Statistics.h"
#include "tests/audiodriver/MicrophoneDelayProbe.h"
#include "tests/support/PipeWireDaemons.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tessura;
using Clock = std::chrono::steady_clock;

namespace {

// The sound server's processes: our children pipewire, wireplumber and pipewire-pulse.
std::vector<pid_t> soundServer()
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = text.substr(open + 1, close - open - 1);
        const pid_t parent = static_cast<pid_t>(std::atoi(text.c_str() + close + 4));
        if (parent == ::getpid() && (name == "pipewire" || name == "pipewire-pulse" || name == "wireplumber"))
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

double cpuOf(const std::vector<pid_t>& pids)
{
    double sum = 0;
    for (pid_t pid : pids) sum += bench::cpuSeconds(pid);
    return sum;
}

// Percent of one core the processes used over `seconds`.
double percentOfACore(const std::vector<pid_t>& pids, double seconds)
{
    const double start = cpuOf(pids);
    const auto begun = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - begun).count();
    return 100.0 * (cpuOf(pids) - start) / wall;
}

int fail(const char* why)
{
    std::fprintf(stderr, "microphone_bench: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double delaySeconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    const double idleSeconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    constexpr double kBoundMs = 60.0;

    test::PipeWireDaemons& daemons = test::PipeWireDaemons::start(true);
    if (!daemons.isRunning() || !daemons.hasPulse()) return fail("no sound server");
    const std::vector<pid_t> server = soundServer();
    if (server.size() != 3) return fail("the sound server's processes were not found");

    // The sound server alone, settled.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double serverAlone = percentOfACore(server, idleSeconds);

    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QString::fromStdString(test::binaryDir() + "/audiodriver/tessura-audio-driver"), {});
    if (!driver.waitForStarted(5000)) return fail("the driver did not start");
    const auto ready = [] {
        std::string out;
        return test::runTool({"pactl", "list", "short", "sources"}, &out) &&
               out.find("\ttessura_microphone\t") != std::string::npos;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!ready() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ready()) return fail("the driver made no devices");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<pid_t> withDriver = server;
    withDriver.push_back(static_cast<pid_t>(driver.processId()));
    const double serverAndDriver = percentOfACore(withDriver, idleSeconds);
    bench::reportAtMost("microphone: idle CPU of driver + sound server over the sound server alone",
                        "% of a core", serverAndDriver - serverAlone, serverAlone, 1.0);

    const bench::MachinePauses machine;
    test::MicrophoneDelayProbe probe;
    if (!probe.start()) return fail("the microphone cannot be recorded");
    const auto begun = Clock::now();
    // Settled: the first clicks are through.
    while (probe.clicks().empty() && Clock::now() - begun < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delaySeconds));
    std::size_t reported = 0;
    for (auto window = start + std::chrono::seconds(30);; window += std::chrono::seconds(30)) {
        std::this_thread::sleep_until(std::min(window, end));
        const std::vector<test::MicrophoneDelayProbe::Click> clicks = probe.clicks();
        std::vector<double> delays;
        for (std::size_t i = reported; i < clicks.size(); ++i) delays.push_back(clicks[i].delayMs);
        reported = clicks.size();
        std::printf("microphone delay %4.0f s: %zu clicks, median %.1f ms, max %.1f ms, %zu later than %.0f ms; "
                    "machine paused %zu times so far, longest %.1f ms\n",
                    std::chrono::duration<double>(std::min(window, end) - start).count(), delays.size(),
                    bench::percentile(delays, 0.5), bench::percentile(delays, 1.0),
                    static_cast<std::size_t>(std::count_if(delays.begin(), delays.end(), [&](double d) { return d > kBoundMs; })),
                    kBoundMs, machine.count(), machine.longestMs());
        std::fflush(stdout);
        if (window >= end) break;
    }
    probe.stop();
    std::vector<double> delays;
    std::size_t counted = 0;
    for (const auto& click : probe.clicks())
        if (click.written >= start) {
            delays.push_back(click.delayMs);
            ++counted;
        }
    const double due = std::floor(delaySeconds);
    const double over = double(std::count_if(delays.begin(), delays.end(), [&](double d) { return d > kBoundMs; }));
    bench::report({"microphone: median delay, bridge to application", "ms", bench::percentile(delays, 0.5), std::nullopt, "",
                   std::nullopt});
    bench::report({"microphone: 99th percentile delay", "ms", bench::percentile(delays, 0.99), std::nullopt, "", std::nullopt});
    bench::reportAtMost("microphone: longest delay over the run", "ms", bench::percentile(delays, 1.0), std::nullopt, kBoundMs);
    bench::report({"microphone: clicks later than 60 ms", "%", delays.empty() ? 0 : 100.0 * over / double(delays.size()),
                   std::nullopt, "", std::nullopt});
    bench::report({"microphone: clicks heard of those written", "%", due > 0 ? 100.0 * double(counted) / due : 0,
                   std::nullopt, "", std::nullopt});

    bench::reportLongestPause(machine, "the delay run");

    driver.terminate();
    driver.waitForFinished(10000);
    return 0;
}
