#pragma once
// What the log collection takes from outside without any state of its own: the hub's address in a
// session log's line and where the hub's log archive may be fetched from. Kept apart from the
// collection itself so that the fuzzer of these readers builds without the rest of the client.

#include <string>

namespace tessura::ui {

// The hub's address from the line of a session log that names it ("Hub ip: A.B.C.D"): the first
// address standing between two blanks; "" when there is none.
std::string parseHubIpFromLine(const std::string& line);

// Where the hub's archive may be fetched from: the URL of "zvrnet.broadcast.logs_ready" with every
// "[HUBIP]" replaced by the hub's address, accepted only when it is https to that very address
// (any port, no user information). `fileName` is the name it is stored under.
struct LogArchiveSource {
    std::string url;       // empty when refused
    std::string fileName;  // the name the archive is stored under
    std::string refusal;   // why it was refused, in words
};
LogArchiveSource logArchiveSource(const std::string& urlTemplate, const std::string& hubIp);

// The name an archive is stored under, from the last path component of its URL (already decoded):
// cut to begin at the first "logs_" when it holds that word, with separators and control
// characters dropped. "" (no name) for an empty result, "." or "..", or a name with a leading dot.
std::string logArchiveFileName(const std::string& lastPathComponent);

}  // namespace tessura::ui
