// Test helper: waits for a start file, tries the single-instance lock, holds it for a while.
// Exit status 0 = got the lock, 3 = another process holds it, 4 = the lock could not be taken.
#include "platform/singleinstance/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    struct stat st {};
    for (int i = 0; i < 5000 && ::stat(argv[1], &st) != 0; ++i) ::usleep(1000);
    tessura::SingleInstance lock("com.varnesk.tessura.macos.app.client");
    switch (lock.acquire()) {
    case tessura::SingleInstance::Acquisition::Acquired: break;
    case tessura::SingleInstance::Acquisition::HeldByAnother: return 3;
    default: return 4;
    }
    ::usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
    return 0;
}
