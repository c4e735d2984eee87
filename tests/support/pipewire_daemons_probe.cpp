// Starts the test sound server as a test program does and ends as one does: by returning from
// main, which ends the daemons on the way out.
#include "tests/support/PipeWireDaemons.h"

#include <cstdio>

int main()
{
    const bool running = tessura::test::PipeWireDaemons::start(false).isRunning();
    std::puts(running ? "running" : "not running");
    return running ? 0 : 1;
}
