#include "platform/process/Processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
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
        if (pid <= 0 || *end != '\0' || pid == own) continue;
        struct stat st {};
        if (::stat((procRoot + "/" + entry->d_name).c_str(), &st) != 0 || st.st_uid != self) continue;
        const std::string exe = executableOf(procRoot, entry->d_name);
        if (!exe.empty() && match(exe)) found.push_back(static_cast<pid_t>(pid));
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
    std::string wanted = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) wanted = path;
    return scan(procRoot, [&](const std::string& exe) { return exe == wanted; });
}

bool terminate(const std::vector<pid_t>& pids, double seconds)
{
    // A zombie has ended already; only its parent's wait is missing.
    auto alive = [](pid_t pid) {
        if (::kill(pid, 0) != 0 && errno != EPERM) return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t paren = line.rfind(')');
        return !(paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z');
    };
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        bool any = false;
        for (pid_t pid : pids) any = any || alive(pid);
        if (!any) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (pid_t pid : pids)
        if (alive(pid)) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool any = false;
    for (pid_t pid : pids) any = any || alive(pid);
    return !any;
}

}  // namespace tessura::processes
