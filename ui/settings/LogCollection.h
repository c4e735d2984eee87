#pragma once
// The diagnostic log collection behind the settings window's logs row: gathers, into one new
// folder "~/Tessura_log/Logs_<yyyyMMdd_HHmmss>" (0700, copies 0600), the hub's own log archive
// (fetched over a short WAMP session of its own, realm "ZVR"), the four newest session logs of
// the same hub and the four newest crash reports, then shows the folder in the file manager, or,
// where no file manager takes it, tells the user where it is.
//
// The folder is meant to be handed to support, so nothing outside our own files gets into it:
// only regular files of ours are copied (a link or another user's file planted among the logs is
// passed over, not followed), the log folder is closed to others (0700) or not used, and
// the hub's archive comes only over https from the hub's own address, size and time capped, under
// a name that cannot leave the folder. The archive is stored as the hub sent it, never unpacked.
//
// Threads: logsAction() may be called from any thread; the collection runs on a global queue and
// waits there for the hub's answer; the log session and the archive download live on the main
// queue. A press while a collection runs is ignored. A log session that has not answered in time
// is closed, and whatever it sends later is dropped: it never reaches another collection.

#include "ui/settings/LogArchiveSource.h"
#include "wamp/HubTrust.h"
#include "wamp/WampClient.h"

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QNetworkReply;

namespace tessura::ui {

// ---- pieces with no state (with those of LogArchiveSource.h) ---------------------------------

// The hub's address (as parseHubIpFromLine reads it) from the first line of the file that begins with "Hub ip:" (any case) among its first
// lines (at most 1023 bytes each): the session's opening writes it first, but another thread's line
// may come before it. "" when the file cannot be read or has no such line.
std::string parseHubIpFromLogAtPath(const std::string& path);

// The regular files of ours in a folder (links, other users' files and everything else passed
// over) that the predicate takes, in descending order of their full paths: session logs and crash
// reports carry their time in their names, so this is newest first.
std::vector<std::string> listRegularFiles(const std::string& folder,
                                          const std::function<bool(const std::string& name)>& take);
bool isSessionLogName(const std::string& name);   // extension "log", any case
bool isCrashReportName(const std::string& name);  // "Tessura_" ... extension "crash", any case

// At most four session logs, newest first; with a filter address, the list stops at the first log
// whose hub is another (or unreadable).
std::vector<std::string> chooseSessionLogs(const std::vector<std::string>& newestFirst,
                                           const std::optional<std::string>& filterIp,
                                           const std::function<std::string(const std::string&)>& hubIpOf);

// Makes "<parent>/Logs_<yyyyMMdd_HHmmss in UTC>" (0700); when that folder exists already (two
// collections in one second) "_2", "_3", ... is added. The parent is made as needed and closed to
// others (0700); a parent that is not ours, or not a folder, is not used. "" on failure.
std::string makeCollectionFolder(const std::string& parent, std::time_t now);

// Copies a regular file of ours into the folder under its own name (0600, never over an existing
// file, never through a link). False when it was not copied.
bool copyIntoFolder(const std::string& path, const std::string& folder);

// ---- the collection ---------------------------------------------------------------------------

struct LogCollectorEnvironment {
    // The session-log folder (the collection folder goes inside) and the crash-report folder.
    std::string logFolder;
    std::string crashFolder;
    // The hub of the current session, from "TMP_HUB": its address, or nothing.
    std::function<std::optional<std::string>()> selectedHubIp;
    // The addresses of the hubs discovery knows now.
    std::function<std::vector<std::string>()> discoveredHubIps;
    // Makes the log session (default: the real WAMP client).
    std::function<wamp::WampClientPtr(const std::string& url, const std::vector<std::string>& subprotocols,
                                      const std::string& realm, wamp::WampClientDelegate delegate)>
        makeWampClient;
    // Whom the archive download trusts (default: the hub session's trust, read anew each time).
    std::function<wamp::HubTrust()> trust;
    // Shows the finished folder (default: the workspace reveals it in the file manager); `shown`
    // hears, on the main thread, whether a file manager took it.
    std::function<void(const std::string& folder, std::function<void(bool shown)> shown)> reveal;
    // Tells the user something in words (called from any thread): where the folder is when no file
    // manager shows it, or that none could be made. Default: nothing beyond the log.
    std::function<void(const std::string& message)> tell;
    // The clock of the folder's name (default: now).
    std::function<std::time_t()> now;
    // The largest archive taken from the hub; a larger one is dropped.
    std::int64_t maxArchiveBytes = std::int64_t(512) * 1024 * 1024;
    // Told on the collection's thread when a collection has ended, with its folder ("" when none
    // could be made) and the files copied into it.
    std::function<void(const std::string& folder, const std::vector<std::string>& copied)> finished;
};

class LogCollector : public std::enable_shared_from_this<LogCollector> {
public:
    static std::shared_ptr<LogCollector> make(LogCollectorEnvironment environment);
    ~LogCollector();
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    // Starts a collection unless one runs.
    void logsAction();
    bool isCollecting() const;

private:
    explicit LogCollector(LogCollectorEnvironment environment);

    void collect();
    // The hub's archive into the private folder: its path, or "" when the hub gave none in time.
    std::string fetchHubLog(const std::string& hubIp, const std::string& downloadFolder);
    // Main queue: the log session's steps.
    void sessionEstablished(std::uint64_t generation, wamp::WampClient& client);
    void collectLogsReplied(std::uint64_t generation, const wamp::CallResult& result);
    void logsReady(std::uint64_t generation, const wamp::Event& event);
    // Ends the hub's side of the current collection (under no lock): sets the flags, wakes the
    // collection, closes and forgets the log session.
    void terminateHubSide(std::uint64_t generation, const std::string& logPath);
    bool isCurrent(std::uint64_t generation) const;

    LogCollectorEnvironment _environment;

    mutable std::mutex _logsCondition;
    std::condition_variable _logsWake;
    bool _logsDisabled = false;
    wamp::WampClientPtr _wamp;
    std::string _logIP;
    bool _logCallTerminated = false;
    bool _logReady = false;
    std::string _logPath;
    // Which collection's hub side is current: callbacks of an older log session carry an older
    // number and are dropped.
    std::uint64_t _generation = 0;
    std::string _downloadFolder;
    QNetworkReply* _download = nullptr;  // main thread only
};

}  // namespace tessura::ui
