#pragma once
// The user's running programs, as /proc shows them: which of our own processes run a given
// program, and ending them. A process counts by the program file it runs (its executable), not by
// the name it gives itself.
//
// "Our own" is our user in our session: a process whose XDG_RUNTIME_DIR (as it was started) is ours.
// The companion programs meet the client through sockets in that folder, so a copy started for
// another runtime folder serves another client and is none of ours to count or to end. A process
// whose environment cannot be read counts as ours.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessura::processes {

// Processes of our own user whose executable's file name is `name` (any folder).
std::vector<pid_t> runningProgramsNamed(const std::string& name, const std::string& procRoot = "/proc");

// Processes of our own user that run exactly the program file at `path`.
std::vector<pid_t> runningProgramsAt(const std::string& path, const std::string& procRoot = "/proc");

// Asks each process to end (SIGTERM), waits up to `seconds` for them, then kills those left (and
// logs each one it had to kill). True when none of them runs any more.
bool terminate(const std::vector<pid_t>& pids, double seconds = 3.0);

}  // namespace tessura::processes
