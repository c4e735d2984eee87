// Stands in for a companion program (camera host, audio driver) in tests: notes that it started,
// as which path and process, then waits to be ended.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int, char** argv)
{
    if (const char* log = std::getenv("TESSURA_STANDIN_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s %d\n", argv[0], static_cast<int>(::getpid()));
            std::fclose(file);
        }
    }
    for (;;) ::pause();
}
