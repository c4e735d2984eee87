// Discovery figures, run by bench/discovery/run inside a network namespace of its own:
//
//   discovery_bench listing --first A --count N
//       broadcast discovery with N simulated hubs on A, A+1, ...: how many are listed when the
//       first pass reports ("DISCOVERY_SERVICE"), and how long until all are listed.
//   discovery_bench cpu --seconds S
//       CPU time (user + system) the running discovery loop costs, scaled to one minute, against
//       the same process idling without discovery for the same time.
//
// Each prints one JSON line.

#include "bench/BenchFigure.h"
#include "common/Keys.h"
#include "discovery/DiscoveryService.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

using namespace tessura;
using Clock = std::chrono::steady_clock;

namespace {

// Sums user and system time over all threads of this process, finished ones included, so work done
// off the calling thread counts too. Callers use the difference of two readings. Microseconds need
// no carry: 1 s + 700000 us user and 0 s + 600000 us system give 1 + 1.3 = 2.3.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Scans from argv[2], past the program name and the mode, and stops one short of the end so that a
// name always has a value after it. The first match wins; a name given last, without a value,
// yields the fallback.
const char* option(int argc, char** argv, const char* name, const char* fallback)
{
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

std::string addressPlus(const std::string& first, int n)
{
    in_addr a{};
    ::inet_pton(AF_INET, first.c_str(), &a);
    a.s_addr = htonl(ntohl(a.s_addr) + static_cast<uint32_t>(n));
    char text[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &a, text, sizeof text);
}

int listing(const std::string& first, int count)
{
    DiscoveryService service;
    // -1 means no report yet; the exchange succeeds only from -1, so later reports leave the first
    // count in place.
    std::atomic<int> listedAtFirstReport{-1};
    auto token = NotificationCenter::defaultCenter().addObserver(notes::DiscoveryService, nullptr, [&](const Notification&) {
        int expected = -1;
        listedAtFirstReport.compare_exchange_strong(expected, static_cast<int>(service.getDiscoveredHubs().size()));
    });
    // Checks for the expected keys rather than the number of entries, so other hubs on the list
    // neither help nor hurt.
    auto allListed = [&] {
        auto hubs = service.getDiscoveredHubs();
        for (int i = 0; i < count; ++i)
            if (!hubs.count("ZVR@" + addressPlus(first, i))) return false;
        return true;
    };
    // The observer is already registered here, so the first report cannot slip by before it.
    auto start = Clock::now();
    service.startOnPort(DiscoveryService::kPort);
    // Stays -1 in the output when the hubs are not all listed within 20 s.
    double secondsToAll = -1;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        if (allListed()) {
            secondsToAll = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        // The polling step limits how finely the time to a full list is known, to about 5 ms.
        dispatch::sleepFor(0.005);
    }
    while (listedAtFirstReport < 0 && Clock::now() - start < std::chrono::seconds(20)) dispatch::sleepFor(0.01);
    // The observer refers to locals of this function, so it goes before they do.
    NotificationCenter::defaultCenter().removeObserver(token);
    service.stop();
    std::printf("%s\n", nlohmann::json{{"figure", "listing"},
                                       {"hubs", count},
                                       {"listed_at_first_pass_report", listedAtFirstReport.load()},
                                       {"seconds_until_all_listed", secondsToAll}}
                            .dump()
                            .c_str());
    bench::report({"discovery: hubs listed at the first pass report (of " + std::to_string(count) + ")", "hubs",
                   static_cast<double>(listedAtFirstReport.load()), static_cast<double>(count),
                   "all " + std::to_string(count), listedAtFirstReport == count});
    bench::report({"discovery: time until all hubs are listed", "s", secondsToAll, std::nullopt, "", std::nullopt});
    // The exit status depends on the first report alone, which must hold exactly `count` hubs; a
    // list completed later still gives 1.
    return listedAtFirstReport == count ? 0 : 1;
}

int cpu(double seconds, const std::string& situation)
{
    // The idle stretch is measured before the service exists, so nothing of discovery is in it.
    double baselineStart = cpuSeconds();
    dispatch::sleepFor(seconds);
    double baseline = cpuSeconds() - baselineStart;

    DiscoveryService service;
    double loopStart = cpuSeconds();
    service.startOnPort(DiscoveryService::kPort);
    dispatch::sleepFor(seconds);
    // Stopping comes before the second reading, so the loop's figure includes the cost of starting
    // and stopping but not of constructing the service.
    service.stop();
    double loop = cpuSeconds() - loopStart;
    // Scales both figures to a minute, so `seconds` must be above 0: 0.05 s of CPU over 10 s is
    // 0.05 * 6 * 1000 = 300 ms. The baseline is reported beside the loop's figure, not subtracted.
    double perMinute = 60.0 / seconds;
    std::printf("%s\n", nlohmann::json{{"figure", "cpu"},
                                       {"seconds", seconds},
                                       {"loop_cpu_ms_per_minute", loop * perMinute * 1000.0},
                                       {"baseline_cpu_ms_per_minute", baseline * perMinute * 1000.0}}
                            .dump()
                            .c_str());
    bench::report({"discovery: CPU of the loop per minute, " + situation + " (baseline: an idle process)", "ms",
                   loop * perMinute * 1000.0, baseline * perMinute * 1000.0, "", std::nullopt});
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: discovery_bench listing|cpu [options]\n");
        return 2;
    }
    // The loop's log lines are not part of the measurement.
    setSyslogEnabled(false);
    // Silences whatever still writes to stderr directly; the JSON line goes to stdout and is
    // unaffected. The usage message has to come before this.
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
    if (std::strcmp(argv[1], "listing") == 0)
        return listing(option(argc, argv, "--first", "127.0.0.10"), std::atoi(option(argc, argv, "--count", "100")));
    // The situation only goes into the figure's label and changes nothing in the measurement.
    if (std::strcmp(argv[1], "cpu") == 0) return cpu(std::atof(option(argc, argv, "--seconds", "60")), option(argc, argv, "--situation", "as it stands"));
    return 2;
}
