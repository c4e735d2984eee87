// Test helper: waits for a start file, tries the single-instance lock, and holds it until a
// release file appears (the test makes it once the other probe has tried).
// Exit status 0 = got the lock, 3 = another process holds it, 4 = the lock could not be taken.
#include "platform/singleinstance/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Waits for the file, giving up after 30 s (a test that never makes it has failed already).
void waitForFile(const char* path)
{
    struct stat st {};
    for (int i = 0; i < 30000 && ::stat(path, &st) != 0; ++i) ::usleep(1000);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    waitForFile(argv[1]);
    tessura::SingleInstance lock("com.varnesk.tessura.macos.app.client");
    switch (lock.acquire()) {
    case tessura::SingleInstance::Acquisition::Acquired: break;
    case tessura::SingleInstance::Acquisition::HeldByAnother: return 3;
    default: return 4;
    }
    waitForFile(argv[2]);
    return 0;
}
