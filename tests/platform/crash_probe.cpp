// Test helper: installs the crash handler over a folder, then dies the way it is told:
// "segv" (a write through a null pointer), "abort", or "recurse" (a stack overflow).
#include "platform/crash/CrashReports.h"

#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

namespace {

[[gnu::noinline]] int recurse(int depth)
{
    volatile char padding[4096];
    padding[0] = static_cast<char>(depth);
    return recurse(depth + 1) + padding[0];
}

}  // namespace

int main(int argc, char** argv)
{
    // The test wants the report, not a core file.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (argc < 3 || !tessura::crash::installCrashHandler(argv[1], "9.8.7-probe")) return 2;
    if (std::strcmp(argv[2], "segv") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (std::strcmp(argv[2], "abort") == 0) {
        std::abort();
    } else if (std::strcmp(argv[2], "recurse") == 0) {
        return recurse(0);
    }
    return 0;
}
