/*
 * Ties helpers to the life of the test program: for QProcess by calling followParent in the child
 * before its exec, for posix_spawn, which has no such hook, by putting follow_test_program and
 * this process's id before the command.
 */
#include "tests/support/HelperLifetime.h"

#include "tests/support/TestSupport.h"

#include <QProcess>

namespace tessura::test {

void followTestProgram(QProcess& process, std::function<void()> alsoInChild)
{
    // Read before the child exists, since getpid() in the modifier would return the child's own
    // id.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, alsoInChild = std::move(alsoInChild)] {
        followParent(parent);
        if (alsoInChild) alsoInChild();
    });
}

std::vector<std::string> followingCommand(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{binaryDir() + "/tests/support/follow_test_program", std::to_string(::getpid()), program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

}  // namespace tessura::test
