// follow_test_program <pid> <program> [arguments...]: runs <program> in its own place (same
// process number) once it is told to end with the test program <pid>, its parent. Helpers that
// the tests spawn without a fork of their own (posix_spawn) start through it; see HelperLifetime.h.
#include "tests/support/HelperLifetime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: follow_test_program <pid> <program> [arguments...]\n");
        return 127;
    }
    char* end = nullptr;
    const long parent = std::strtol(argv[1], &end, 10);
    if (!end || *end || parent <= 1) {
        std::fprintf(stderr, "follow_test_program: not a process number: %s\n", argv[1]);
        return 127;
    }
    tessura::test::followParent(static_cast<pid_t>(parent));
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "follow_test_program: could not run %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
