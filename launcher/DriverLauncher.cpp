#include "launcher/DriverLauncher.h"

#include "platform/process/Processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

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

namespace fs = std::filesystem;

// A driver that fails sooner than this after its start failed "at once".
constexpr auto kQuickFailure = std::chrono::seconds(10);
constexpr int kQuickFailuresGivenUp = 5;
constexpr auto kRestartPause = std::chrono::seconds(1);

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

// The driver runs in a session of its own (it outlives us and whatever terminal started us), under a
// small watcher that stays with it: nothing else would start it again. A driver that fails (ends
// with a non-zero status, as it does when the sound server went away for good) is started again,
// unless another copy runs by then; one that ends with status 0 or by a signal was ended on
// purpose (the installer, the user) and stays ended. One that keeps failing at once is given up.
void launchWatched(const std::string& path, const std::function<bool()>& driverRuns)
{
    const pid_t watcher = ::fork();
    if (watcher != 0) return;  // the launcher goes on and quits; a failed fork starts nothing
    ::setsid();
    // Whoever read our output may be gone by the time there is something to say; the driver gets
    // the default back.
    ::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    int quickFailures = 0;
    for (;;) {
        std::string program = path;
        char* argv[] = {program.data(), nullptr};
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ) != 0) ::_exit(1);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) ::_exit(1);
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 0) ::_exit(0);

        quickFailures = std::chrono::steady_clock::now() - started < kQuickFailure ? quickFailures + 1 : 1;
        if (quickFailures >= kQuickFailuresGivenUp) {
            std::fprintf(stderr, "tessura-driver-launcher: %s failed %d times in a row; not started again\n",
                         path.c_str(), quickFailures);
            ::_exit(1);
        }
        std::fprintf(stderr, "tessura-driver-launcher: %s ended with %d; starting it again\n", path.c_str(),
                     WEXITSTATUS(status));
        // A sound server that went away needs a moment to come back.
        std::this_thread::sleep_for(kRestartPause);
        if (driverRuns && driverRuns()) {
            std::fprintf(stderr, "tessura-driver-launcher: another copy of %s runs by now; not started again\n",
                         path.c_str());
            ::_exit(0);
        }
    }
}

// The build tree's folder of the driver when this launcher is the one the build tree made; empty
// for an installed launcher, which must never start a development copy beside the installed one.
std::string buildTreeDriverFolder(const std::string& own)
{
#ifdef TESSURA_BUILD_TREE
    std::error_code ec;
    const fs::path built = fs::canonical(std::string(TESSURA_BUILD_TREE) + "/launcher", ec);
    if (!ec && !own.empty() && built == fs::path(own)) return std::string(TESSURA_BUILD_TREE) + "/audiodriver";
#else
    (void)own;
#endif
    return std::string();
}

}  // namespace

LauncherEnvironment systemEnvironment()
{
    const char* nameOverride = std::getenv("TESSURA_AUDIO_DRIVER_NAME");
    const std::string name = nameOverride && *nameOverride && std::string(nameOverride).find('/') == std::string::npos
                                 ? std::string(nameOverride)
                                 : std::string("tessura-audio-driver");
    const std::string own = ownFolder();
    const std::string buildTree = buildTreeDriverFolder(own);

    LauncherEnvironment environment;
    environment.driverRuns = [name] { return !processes::runningProgramsNamed(name).empty(); };

    // The build tree is an installation of its own: its driver, and not an installed one as well
    // (two drivers would give the desktop two sets of devices).
    std::vector<std::string> folders;
    if (!own.empty()) folders.push_back(own);
    if (!buildTree.empty()) folders.push_back(buildTree);
#ifdef TESSURA_INSTALL_BINDIR
    if (buildTree.empty()) folders.push_back(TESSURA_INSTALL_BINDIR);
#endif

    if (const char* overridden = std::getenv("TESSURA_APPLICATIONS_DIRS")) environment.applicationFolders = splitPath(overridden);
    else environment.applicationFolders = folders;

    std::vector<std::string> search;
    if (const char* searchPath = std::getenv("TESSURA_DRIVER_SEARCH_PATH")) {
        search = splitPath(searchPath);
    } else {
        search = folders;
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
    environment.launch = [driverRuns = environment.driverRuns](const std::string& path) { launchWatched(path, driverRuns); };
    return environment;
}

}  // namespace tessura::launcher
