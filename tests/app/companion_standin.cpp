// Stands in for a companion program (camera host, audio driver) in tests: notes that it started,
// as which path and process, then waits to be ended.
//
// SIGTERM: it takes TESSURA_STANDIN_END_MS to end, as the audio driver takes a while to take its
// devices away, then notes "<path> <process>" in TESSURA_STANDIN_ENDED_LOG and ends with status 0.
// SIGUSR1: it fails (status 1), as the audio driver does when the sound server went away.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void note(const char* variable, const char* path)
{
    if (const char* log = std::getenv(variable)) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s %d\n", path, static_cast<int>(::getpid()));
            std::fclose(file);
        }
    }
}

}  // namespace

int main(int, char** argv)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    note("TESSURA_STANDIN_LOG", argv[0]);

    int signal = 0;
    sigwait(&signals, &signal);
    if (signal == SIGUSR1) return 1;
    const char* endMs = std::getenv("TESSURA_STANDIN_END_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(endMs ? std::atoi(endMs) : 0));
    note("TESSURA_STANDIN_ENDED_LOG", argv[0]);
    return 0;
}
