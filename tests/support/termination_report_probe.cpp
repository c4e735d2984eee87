// A test program whose one test waits until a signal ends it: the report of that signal is
// what the termination-report test looks at.
#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

TEST(TerminationReportProbe, WaitsForASignal)
{
    std::puts("waiting");
    std::fflush(stdout);
    for (;;) ::pause();
}
