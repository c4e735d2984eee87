#pragma once
// Administrator commands. The client never hands the desktop a command text: it runs one fixed
// helper program with an argument list, through pkexec, which asks the user for the administrator's
// password. Tests (and a development tree, with TESSURA_PRIVILEGED_HELPER) run the helper directly,
// unprivileged, against a temporary system root.

#include <memory>
#include <string>
#include <vector>

namespace tessura {

// Runs the program (an absolute path; no PATH look-up, no shell) with the arguments, waits for it,
// and answers its exit status: 0 success, 128 + n when ended by signal n, -1 when it could not be
// started at all.
int runProgram(const std::string& program, const std::vector<std::string>& arguments);

class PrivilegedRunner {
public:
    virtual ~PrivilegedRunner() = default;
    // Runs the helper with the arguments as the administrator; blocks until it ended. True only
    // when the helper ran and succeeded (a refused or dismissed prompt is false).
    virtual bool run(const std::string& helper, const std::vector<std::string>& arguments) = 0;
};

// pkexec <helper> <arguments...>. A helper that anyone but root could replace (the file, or a folder
// above it, not owned by root or writable by others) is refused with a log line and never run.
class PkexecRunner final : public PrivilegedRunner {
public:
    explicit PkexecRunner(std::string pkexec = "/usr/bin/pkexec") : _pkexec(std::move(pkexec)) {}
    bool run(const std::string& helper, const std::vector<std::string>& arguments) override;

private:
    std::string _pkexec;
};

// <helper> <arguments...> with our own rights.
class UnprivilegedRunner final : public PrivilegedRunner {
public:
    bool run(const std::string& helper, const std::vector<std::string>& arguments) override;
};

}  // namespace tessura
