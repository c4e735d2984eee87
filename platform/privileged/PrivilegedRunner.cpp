#include "platform/privileged/PrivilegedRunner.h"

#include "platform/log/Log.h"

#include <spawn.h>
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

bool PkexecRunner::run(const std::string& helper, const std::vector<std::string>& arguments)
{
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
