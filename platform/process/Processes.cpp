/*
 * Finds our own processes by reading a /proc tree, and ends processes by signal. Both lookups hand
 * scan a test on the executable's path; scan itself leaves out this process, other users and other
 * sessions. Their result is a snapshot, so a listed process may have ended before it is used.
 * procRoot redirects the lookups only: terminate signals real processes and reads /proc itself.
 */
#include "platform/process/Processes.h"

#include "platform/log/Log.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace tessura::processes {

namespace {

// The executable of a process; a program replaced on disk while it runs reads "<path> (deleted)".
std::string executableOf(const std::string& procRoot, const std::string& pid)
{
    char buffer[4096];
    const std::string link = procRoot + "/" + pid + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the string is built from the length. A link that
    // cannot be read gives an empty path, which scan skips.
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    // The suffix is 10 characters: "/opt/app (deleted)" shrinks from 18 to 8, so a program
    // replaced by an update is still found under its old path.
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

// The XDG_RUNTIME_DIR a process was started with; nullopt when it has none, and `unreadable` set
// when its environment cannot be read.
std::optional<std::string> runtimeDirOf(const std::string& procRoot, const std::string& pid, bool& unreadable)
{
    std::ifstream environment(procRoot + "/" + pid + "/environ", std::ios::binary);
    unreadable = !environment;
    constexpr std::string_view key = "XDG_RUNTIME_DIR=";
    // Entries in environ end with a zero byte, not a newline. The key includes the equals sign, so
    // a longer variable name cannot match.
    for (std::string entry; std::getline(environment, entry, '\0');)
        if (entry.starts_with(key)) return entry.substr(key.size());
    return std::nullopt;
}

bool inOurSession(const std::string& procRoot, const std::string& pid)
{
    const char* own = std::getenv("XDG_RUNTIME_DIR");
    bool unreadable = false;
    const std::optional<std::string> theirs = runtimeDirOf(procRoot, pid, unreadable);
    if (unreadable) return true;
    // Unset and empty differ here: when we have no XDG_RUNTIME_DIR, only processes that lack it
    // too are ours.
    return own ? theirs == std::string(own) : !theirs.has_value();
}

template <class Match>
std::vector<pid_t> scan(const std::string& procRoot, Match match)
{
    std::vector<pid_t> found;
    DIR* dir = ::opendir(procRoot.c_str());
    if (!dir) return found;
    const uid_t self = ::getuid();
    const pid_t own = ::getpid();
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only wholly numeric names are processes: "self" parses to 0, and "12x" leaves end on the
        // x.
        if (pid <= 0 || *end != '\0' || pid == own) continue;
        struct stat st {};
        if (::stat((procRoot + "/" + entry->d_name).c_str(), &st) != 0 || st.st_uid != self) continue;
        const std::string exe = executableOf(procRoot, entry->d_name);
        // The environment is read last, and only for programs that match.
        if (!exe.empty() && match(exe) && inOurSession(procRoot, entry->d_name)) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::vector<pid_t> runningProgramsNamed(const std::string& name, const std::string& procRoot)
{
    return scan(procRoot, [&](const std::string& exe) { return std::filesystem::path(exe).filename() == name; });
}

std::vector<pid_t> runningProgramsAt(const std::string& path, const std::string& procRoot)
{
    std::error_code ec;
    // The exe link shows a resolved path, so the wanted one is resolved too, or a path through a
    // link would not match. The weak form accepts a file that no longer exists.
    std::string wanted = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) wanted = path;
    return scan(procRoot, [&](const std::string& exe) { return exe == wanted; });
}

bool terminate(const std::vector<pid_t>& pids, double seconds)
{
    // A zombie has ended already; only its parent's wait is missing.
    auto alive = [](pid_t pid) {
        // Signal 0 only tests for existence; EPERM means that the process exists but may not be
        // signalled by us.
        if (::kill(pid, 0) != 0 && errno != EPERM) return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may contain some itself, so the last one
        // counts: in "42 (a) b) Z 1" the state letter is two places after it.
        const size_t paren = line.rfind(')');
        return !(paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z');
    };
    auto allEndedWithin = [&](double limit) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        for (;;) {
            bool any = false;
            for (pid_t pid : pids) any = any || alive(pid);
            if (!any) return true;
            // Checked after the look at the processes, so even a limit of 0 gives them one look.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    if (allEndedWithin(seconds)) return true;
    for (pid_t pid : pids) {
        // Those that ended in time are neither logged nor signalled again.
        if (!alive(pid)) continue;
        tlog("[Processes terminate] %d did not end within %.1f s: killed", static_cast<int>(pid), seconds);
        ::kill(pid, SIGKILL);
    }
    // SIGKILL cannot be refused; the kernel still needs a moment to take the process down.
    return allEndedWithin(2.0);
}

}  // namespace tessura::processes
