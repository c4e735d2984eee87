#pragma once
// Crash reports: when the client dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// a short report goes into "Tessura_<yyyy-MM-dd-HHmmss>_<pid>.crash" (UTC, mode 0600) in the
// crash-report folder, $XDG_STATE_HOME/tessura, where the diagnostic log collection picks the
// newest ones up. The report holds the signal, the client's version, the process id and a
// backtrace (symbols as the dynamic linker knows them).
//
// The handler does only what is safe inside a signal handler: no allocation, no locks, no stdio;
// every text it needs is prepared when it is installed. It runs on an alternate stack, so a stack
// overflow is reported too, then lets the signal take its default course (the process ends as it
// would have, core dump included).

#include <cstddef>
#include <ctime>
#include <string>

#include <sys/types.h>

namespace tessura::crash {

// Installs the handler once per process (later calls change nothing and answer true); creates the
// folder (0700). False when the folder cannot be made or the path is too long.
bool installCrashHandler(const std::string& folder, const std::string& version);

// The report's file name for a time and a process, written into out (NUL-terminated) without
// allocating; the length, or 0 when it does not fit.
std::size_t formatCrashReportName(char* out, std::size_t size, std::time_t time, pid_t pid);

}  // namespace tessura::crash
