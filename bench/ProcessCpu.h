#pragma once
// CPU time of processes, read from their CPU clocks (or /proc), for the benchmarks that weigh a
// program against a baseline.

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tessura::bench {

// User + system CPU seconds of a process so far (0 when it is gone). Its CPU clock counts in
// nanoseconds, where /proc counts in ticks of 10 ms: a second's window of a program that takes a
// few ms a picture is then known to a fraction of a per cent, not to a few.
inline double cpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &used) == 0)
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace tessura::bench
