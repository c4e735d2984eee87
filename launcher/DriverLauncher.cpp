#include "launcher/DriverLauncher.h"

#include "platform/process/Processes.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

extern char** environ;

namespace tessura::launcher {

std::vector<std::string> applicationWillFinishLaunching(const LauncherEnvironment& environment)
{
    std::vector<std::string> launched;
    if (environment.driverRuns && environment.driverRuns()) return launched;
    for (const std::string& copy : environment.registeredCopies) {
        for (const std::string& folder : environment.applicationFolders) {
            if (folder.empty() || copy.compare(0, folder.size(), folder) != 0) continue;
            if (environment.launch) environment.launch(copy);
            launched.push_back(copy);
            break;
        }
    }
    return launched;
}

namespace {

std::vector<std::string> splitPath(const char* text)
{
    std::vector<std::string> parts;
    if (!text) return parts;
    std::string all = text;
    size_t start = 0;
    for (;;) {
        const size_t colon = all.find(':', start);
        std::string part = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty() && part.front() == '/') parts.push_back(part);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return parts;
}

std::string ownFolder()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void launchDetached(const std::string& path)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the driver outlives us and whatever terminal started us.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
}

}  // namespace

LauncherEnvironment systemEnvironment()
{
    const char* nameOverride = std::getenv("TESSURA_AUDIO_DRIVER_NAME");
    const std::string name = nameOverride && *nameOverride && std::string(nameOverride).find('/') == std::string::npos
                                 ? std::string(nameOverride)
                                 : std::string("tessura-audio-driver");
    const std::string own = ownFolder();

    LauncherEnvironment environment;
    environment.driverRuns = [name] { return !processes::runningProgramsNamed(name).empty(); };

    if (const char* folders = std::getenv("TESSURA_APPLICATIONS_DIRS")) {
        environment.applicationFolders = splitPath(folders);
    } else {
        if (!own.empty()) environment.applicationFolders.push_back(own);
#ifdef TESSURA_INSTALL_BINDIR
        environment.applicationFolders.push_back(TESSURA_INSTALL_BINDIR);
#endif
    }

    std::vector<std::string> search;
    if (const char* searchPath = std::getenv("TESSURA_DRIVER_SEARCH_PATH")) {
        search = splitPath(searchPath);
    } else {
        if (!own.empty()) search.push_back(own);
#ifdef TESSURA_INSTALL_BINDIR
        search.push_back(TESSURA_INSTALL_BINDIR);
#endif
        for (const std::string& folder : splitPath(std::getenv("PATH"))) search.push_back(folder);
    }
    std::set<std::string> seen;
    for (const std::string& folder : search) {
        const std::string copy = folder + "/" + name;
        if (!isExecutableFile(copy)) continue;
        std::error_code ec;
        const std::string canonical = std::filesystem::canonical(copy, ec).string();
        if (!seen.insert(ec ? copy : canonical).second) continue;
        environment.registeredCopies.push_back(copy);
    }
    environment.launch = launchDetached;
    return environment;
}

}  // namespace tessura::launcher
