#pragma once
// Session log files: while a hub session runs, standard error (where every log line goes) is
// redirected into "session_<yyyy_MM_dd_HH_mm_ss>.log" in the session-log folder, so a diagnostic
// bundle can carry the log of each session. Logs older than 30 days are purged at start.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tessura {

// "yyyy_MM_dd_HH_mm_ss" of the time in the local time zone.
std::string sessionLogStamp(std::time_t time);
// The time a stamp of that form names (local time zone); nothing when the text is not one.
std::optional<std::time_t> parseSessionLogStamp(const std::string& stamp);

// Whether the purge deletes the file of that name at the given time: ".log" names (extension in
// any case) whose stamp after "session_" is more than 30 days old; a stamp that does not parse,
// or a name too short to hold one, counts as 2001-01-01 00:00:00 UTC.
bool isExpiredSessionLog(const std::string& name, std::time_t now);
// Deletes the expired session logs among the regular files of the folder; returns their names.
std::vector<std::string> purgeSessionLogs(const std::string& folder, std::time_t now);

// Redirects standard error into a file and back.
class StderrRedirect {
public:
    StderrRedirect() = default;
    ~StderrRedirect();
    StderrRedirect(const StderrRedirect&) = delete;
    StderrRedirect& operator=(const StderrRedirect&) = delete;

    // Keeps a duplicate of the current standard error, then points descriptor 2 at the end of the
    // file (created with mode 0600). An existing file is appended to only when it is a plain file
    // of ours with no other name; a link, another user's file or a second name of one of ours is
    // never written through. A file that cannot be opened leaves standard error where it was.
    // Starting again while redirected keeps the redirected descriptor, so the following stop
    // returns to the earlier file.
    bool start(const std::string& path);
    // Returns standard error to where it went before the last start; nothing when not redirected.
    void stop();
    bool isActive() const { return _stderrSave >= 0; }

private:
    int _stderrSave = -1;
};

}  // namespace tessura
