#pragma once
// The system log: one line per message, "[Class method] text", written unbuffered to standard
// error (which a session may redirect into its log file) and to syslog.
//
// Secrets never reach the log in clear: pass them through mask().

#include <string>
#include <string_view>

namespace tessura {

// printf-style; the line ends with a newline added here.
void tlog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tlogText(std::string_view line);

// What a secret looks like in the log.
inline const char* mask() { return "****"; }
// "****" for a non-empty secret, "" for an empty one (an empty code is not a secret).
std::string mask(std::string_view secret);

// Off by default in tests that capture standard error only.
void setSyslogEnabled(bool enabled);

}  // namespace tessura
