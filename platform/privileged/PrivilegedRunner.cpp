#include "platform/privileged/PrivilegedRunner.h"

#include "platform/log/Log.h"

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tessura {

int runProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    if (program.empty() || program.front() != '/') return -1;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (auto& argument : argv) raw.push_back(argument.data());
    raw.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, raw.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

namespace {

// Only root may change the file or any folder above it (a folder anyone may write to counts when
// it is sticky: there nobody but root can replace root's file). Checked along the path as given
// and along the path its links lead to.
bool onlyRootCanReplace(const std::string& path, std::string& why)
{
    auto check = [&why](std::string part, bool follow) {
        for (;;) {
            struct stat st {};
            if ((follow ? ::stat(part.c_str(), &st) : ::lstat(part.c_str(), &st)) != 0) {
                why = part + " cannot be read";
                return false;
            }
            const bool isLink = S_ISLNK(st.st_mode);
            const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
            const bool othersWrite = !isLink && (st.st_mode & S_IWOTH) && !sticky;
            const bool groupWrite = !isLink && (st.st_mode & S_IWGRP) && st.st_gid != 0 && !sticky;
            if (st.st_uid != 0 || othersWrite || groupWrite) {
                why = part + (st.st_uid != 0 ? " is not owned by root" : " may be written by others");
                return false;
            }
            if (part == "/") return true;
            const size_t slash = part.rfind('/');
            part = slash == 0 ? std::string("/") : part.substr(0, slash);
        }
    };
    if (path.empty() || path.front() != '/') {
        why = "not an absolute path";
        return false;
    }
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        why = path + " cannot be found";
        return false;
    }
    return check(path, false) && check(resolved, true);
}

}  // namespace

bool PkexecRunner::run(const std::string& helper, const std::vector<std::string>& arguments)
{
    // pkexec runs the helper as root once the user typed the password: a helper that the user's
    // own programs could have replaced (an installation into a folder of the user's) is never run.
    std::string why;
    if (!onlyRootCanReplace(helper, why)) {
        tlog("[PrivilegedRunner run] refused to run %s as the administrator: %s", helper.c_str(), why.c_str());
        return false;
    }
    std::vector<std::string> argv{helper};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int status = runProgram(_pkexec, argv);
    // 126: the user dismissed the password prompt; 127: not authorised (or no agent to ask).
    if (status != 0) tlog("[PrivilegedRunner run] %s ended with %d", helper.c_str(), status);
    return status == 0;
}

bool UnprivilegedRunner::run(const std::string& helper, const std::vector<std::string>& arguments)
{
    const int status = runProgram(helper, arguments);
    if (status != 0) tlog("[PrivilegedRunner run] %s ended with %d", helper.c_str(), status);
    return status == 0;
}

}  // namespace tessura
