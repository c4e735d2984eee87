// A test program ended by a stranger's signal names the signal, the sender and the running test.
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using tessura::test::ChildProcess;

TEST(TerminationReport, ASignalFromAStrangerNamesItsSenderAndTheRunningTest)
{
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"}, {SIGHUP, "HUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess probe;
        ASSERT_TRUE(probe.start(tessura::test::binaryDir() + "/tests/support/termination_report_probe",
                                {"--gtest_filter=TerminationReportProbe.WaitsForASignal"}))
            << probe.error();
        std::optional<std::string> line;
        while ((line = probe.readLine(10000)) && *line != "waiting") {}
        ASSERT_TRUE(line) << "the probe never reached its test: " << probe.errorOutput();

        // Neither the probe's parent nor its child: a process that found it by its number. It
        // stays until its input closes, so that its command line can still be read.
        ChildProcess stranger;
        const std::string pid = std::to_string(probe.pid());
        ASSERT_TRUE(stranger.start("/bin/sh", {"-c", std::string("kill -") + c.name + " \"$1\" && read line", "stranger", pid}));
        ASSERT_TRUE(probe.waitForExit(10000));
        stranger.closeInput();
        EXPECT_TRUE(stranger.waitForExit(10000));

        EXPECT_EQ(probe.exitSignal(), c.signal) << "the report must not change how the program ends";
        const std::string expected = std::string("== SIG") + c.name + " from process " + std::to_string(stranger.pid()) +
                                     " (/bin/sh -c kill -" + c.name + " \"$1\" && read line stranger " + pid +
                                     ") while TerminationReportProbe.WaitsForASignal ran";
        EXPECT_NE(probe.errorOutput().find(expected), std::string::npos) << probe.errorOutput();
    }
}
