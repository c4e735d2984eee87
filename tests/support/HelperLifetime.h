#pragma once
// Helper processes end with the test program that started them, however it ends.
//
// A test program that dies by a signal (SIGSEGV, SIGKILL from ctest's time-out) runs no
// destructor: a hub, a bus daemon or an X server it started would live on as orphans, and one that
// still holds the program's standard output or error keeps ctest's pipe open, so ctest waits for
// the end of that output until its own time-out and the one failing test takes the run with it.
// Every helper the support code starts is therefore told to follow the test program: the kernel
// sends it a signal when the program goes (the parent-death signal), and a helper whose program is
// gone before it could be told ends at once.
//
// The parent-death signal follows the THREAD that started the child, not the process: start
// helpers from the main thread (or another thread that lives as long as the helper), never from a
// thread that ends before the helper should.
//
// The three ways the support code starts a child share this:
// - fork() then exec: call followParent() in the child between the two;
// - QProcess: followTestProgram(process) before start();
// - posix_spawn (ChildProcess): the child runs followingCommand(), the follower program
//   (tests/support/follow_test_program), which does the same and then runs the helper in its place.

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

class QProcess;

namespace tessura::test {

// In a child between fork and exec (only async-signal-safe calls): `signal` comes when the thread
// that forked ends; a child whose parent is no longer `parent` (it died before the signal was set)
// ends here.
inline void followParent(pid_t parent, int signal = SIGKILL) noexcept
{
    ::prctl(PR_SET_PDEATHSIG, signal);
    if (::getppid() != parent) ::_exit(127);
}

// The same for a helper started with QProcess. `alsoInChild` runs after it in the child (QProcess
// has one child-process modifier; this takes that place).
void followTestProgram(QProcess& process, std::function<void()> alsoInChild = {});

// The command line that runs `program` with `arguments` under the follower: spawn its first
// element with the rest as the arguments. The helper keeps the process number the spawn gave.
std::vector<std::string> followingCommand(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tessura::test
