/*
 * Collects diagnostic files into one new time-stamped folder and then has that folder shown to the
 * user. logsAction starts collect on a global queue. collect picks the hub and the local files,
 * and blocks in fetchHubLog while callbacks on the main queue open a log session, ask for the
 * archive and download it. The two sides meet in terminateHubSide, which stores the result under
 * _logsCondition and wakes the waiting thread. Each hub request has its own generation number, and
 * a callback carrying an older one is dropped, so an attempt that timed out cannot touch the next.
 * The free functions above the class handle names, listing, parsing and copying, and keep no
 * state.
 */
#include "ui/settings/LogCollection.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/resources/Resources.h"
#include "platform/workspace/Workspace.h"

#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessura::ui {

namespace {

constexpr const char* kLogsReadyTopic = "zvrnet.broadcast.logs_ready";
constexpr const char* kCollectLogsProcedure = "zvrnet.message.collect_logs";
// Applied separately to session logs and to crash reports, so a collection holds at most eight
// local files besides the hub's archive.
constexpr std::size_t kMaxLogsOfEachKind = 4;
// The line a session log begins with, and how far down it is looked for.
constexpr const char* kHubLinePrefix = "Hub ip:";
// Counts fgets reads, not true lines: a line of 3000 bytes takes three reads of the 1024-byte
// buffer and uses up three of the 64.
constexpr int kHubLineSearchLines = 64;

// Takes what follows the last dot, in lower case: "a.b.LOG" gives "log". A name without a dot, or
// whose only dot is its first character, such as ".log", has no extension and gives "".
std::string lowerExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One write may take only part of the data, so the loop moves on by what was taken until nothing
// is left. A call interrupted by a signal is repeated; another error returns false, with part of
// the data possibly written already.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Removes the private download folder and what is left in it (it holds no sub-folders).
void removeDownloadFolder(const std::string& folder)
{
    // collect passes "" when no hub was asked or the folder could not be made.
    if (folder.empty()) return;
    for (const std::string& file : listRegularFiles(folder, [](const std::string&) { return true; }))
        ::unlink(file.c_str());
    ::rmdir(folder.c_str());
}

// Gives a new folder with a unique name that only this user can enter, or "" on failure. The
// caller removes it with removeDownloadFolder.
std::string makeDownloadFolder()
{
    std::string pattern = QDir::tempPath().toStdString() + "/tessura-logs-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending
    // in a null byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return {};
    return std::string(buffer.data());
}

}  // namespace

// ---- pieces with no state -------------------------------------------------------------------

std::string parseHubIpFromLogAtPath(const std::string& path)
{
    // Non-blocking and without following links: a log folder is ours, but what sits in it is not
    // necessarily a plain file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_NOFOLLOW makes a link end here as a failed open, which callers see as "no address".
    if (fd < 0) return {};
    struct stat st {};
    // O_NONBLOCK let a named pipe open without waiting for a writer; this check then turns it away
    // before anything is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    // On success the stream owns fd, and fclose closes both. On failure fd is still ours and has
    // to be closed by hand.
    FILE* file = ::fdopen(fd, "r");
    if (!file) {
        ::close(fd);
        return {};
    }
    // The hub's line comes first from the thread that opened the session, but another thread may
    // log in between: the line that names the hub is looked for near the top, not taken blindly.
    std::string address;
    char buffer[1024];
    for (int line = 0; line < kHubLineSearchLines && std::fgets(buffer, sizeof buffer, file); ++line) {
        // Only the start of each read is compared, without regard to case. The first match ends
        // the search, even if no address can be read from it.
        if (::strncasecmp(buffer, kHubLinePrefix, std::strlen(kHubLinePrefix)) != 0) continue;
        address = parseHubIpFromLine(buffer);
        break;
    }
    std::fclose(file);
    return address;
}

bool isSessionLogName(const std::string& name)
{
    return lowerExtension(name) == "log";
}

bool isCrashReportName(const std::string& name)
{
    // rfind with position 0 can match only at the very start, so this is a prefix test. The prefix
    // is case-sensitive while the extension is not: "Tessura_1.CRASH" passes, "tessura_1.crash"
    // does not.
    return name.rfind("Tessura_", 0) == 0 && lowerExtension(name) == "crash";
}

std::vector<std::string> listRegularFiles(const std::string& folder,
                                          const std::function<bool(const std::string& name)>& take)
{
    // A folder that cannot be opened gives the same empty list as one with nothing to take.
    std::vector<std::string> paths;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return paths;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The predicate sees the bare name and runs before lstat, so files of no interest cost no
        // further system call.
        if (name == "." || name == ".." || !take(name)) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // Only our own files: whatever another user put there is not ours to hand to support.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) paths.push_back(path);
    }
    ::closedir(dir);
    // readdir promises no order. All paths share the folder prefix, so the descending sort
    // compares the names, and collect relies on the front element being the newest.
    std::sort(paths.begin(), paths.end(), std::greater<>());
    return paths;
}

std::vector<std::string> chooseSessionLogs(const std::vector<std::string>& newestFirst,
                                           const std::optional<std::string>& filterIp,
                                           const std::function<std::string(const std::string&)>& hubIpOf)
{
    std::vector<std::string> chosen;
    for (const std::string& path : newestFirst) {
        if (chosen.size() == kMaxLogsOfEachKind) break;
        // Stops rather than skips. With hubs A, A, B, A from newest to oldest and a filter of A,
        // two logs are chosen. If the newest log already names another hub, none is. Without a
        // filter, hubIpOf is not called.
        if (filterIp && hubIpOf(path) != *filterIp) break;
        chosen.push_back(path);
    }
    return chosen;
}

std::string makeCollectionFolder(const std::string& parent, std::time_t now)
{
    std::string failure;
    // Only the check and preparation of the parent matter here; the descriptor is closed at once
    // and the new folder is made by path.
    const int parentFd = paths::openPrivateFolder(parent, true, failure);
    if (parentFd < 0) {
        tlog("[SettingsViewController logsAction] The log folder is not used: %s", failure.c_str());
        return {};
    }
    ::close(parentFd);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &utc);
    const std::string base = parent + "/Logs_" + stamp;
    // Tries the plain name first, then "_2" up to "_999". mkdir itself is the test for a free
    // name, so two collections in the same second cannot both get one folder.
    for (int n = 1; n < 1000; ++n) {
        const std::string folder = n == 1 ? base : base + "_" + std::to_string(n);
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        // Only a taken name is worth another try. With a full disk or missing permission, the next
        // name would fail too.
        if (errno != EEXIST) return {};
    }
    return {};
}

bool copyIntoFolder(const std::string& path, const std::string& folder)
{
    // The checks are repeated on the opened file, since what lies at the path may have changed
    // after listRegularFiles looked at it.
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(in);
        return false;
    }
    const std::string target = folder + "/" + baseName(path);
    // O_EXCL makes the first file of a name win: a second source with the same base name fails
    // here and is left out of the collection.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // The mode given to open is reduced by the process umask; fchmod sets exactly 0600.
    bool ok = ::fchmod(out, 0600) == 0;
    char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // A read error must not pass for the end of the file, or a shortened copy would count
            // as complete.
            ok = false;
            break;
        }
        ok = writeAll(out, buffer, static_cast<std::size_t>(n));
    }
    ::close(in);
    // close can be the first call to report a failed write, so its result counts too.
    if (::close(out) != 0) ok = false;
    // Reached only after this call created the target, so a file that was there before is not
    // removed.
    if (!ok) ::unlink(target.c_str());
    return ok;
}

// ---- the collection ---------------------------------------------------------------------------

std::shared_ptr<LogCollector> LogCollector::make(LogCollectorEnvironment environment)
{
    // The constructor is private, which rules out std::make_shared. The object has to be held by a
    // shared_ptr because logsAction calls shared_from_this.
    return std::shared_ptr<LogCollector>(new LogCollector(std::move(environment)));
}

// Fills in defaults for makeWampClient, trust, reveal and now, which are later called without a
// check. The other callbacks may stay empty and are tested before use.
LogCollector::LogCollector(LogCollectorEnvironment environment) : _environment(std::move(environment))
{
    if (!_environment.makeWampClient) _environment.makeWampClient = wamp::makeWampClient;
    if (!_environment.trust) _environment.trust = [] { return wamp::loadHubTrust(); };
    if (!_environment.reveal)
        _environment.reveal = [](const std::string& folder, std::function<void(bool)> shown) {
            Workspace::shared().revealFile(folder, std::move(shown));
        };
    if (!_environment.now) _environment.now = [] { return std::time(nullptr); };
}

LogCollector::~LogCollector() = default;

bool LogCollector::isCollecting() const
{
    std::lock_guard lock(_logsCondition);
    return _logsDisabled;
}

// The flag is tested and set under one lock, so two presses at the same moment start one
// collection. The queued task holds a strong reference, which keeps the collector alive until
// collect returns.
void LogCollector::logsAction()
{
    {
        std::lock_guard lock(_logsCondition);
        if (_logsDisabled) return;
        _logsDisabled = true;
    }
    dispatch::globalQueue().async([self = shared_from_this()] { self->collect(); });
}

// Runs on a global queue, since it reads files and may block for the hub's answer. Both ways out
// must clear _logsDisabled, or logsAction would ignore later presses.
void LogCollector::collect()
{
    const std::string folder = makeCollectionFolder(_environment.logFolder, _environment.now());
    if (folder.empty()) {
        // Nowhere to put anything: the hub is not asked for an archive that could not be kept.
        tlog("[SettingsViewController logsAction] Unable to create the logs folder");
        if (_environment.tell)
            _environment.tell(resources::localizedFormat("MESSAGEBOX_LOGSNOTCOLLECTED", {_environment.logFolder}));
        {
            std::lock_guard lock(_logsCondition);
            _logsDisabled = false;
        }
        // Called after the flag is cleared and the lock released, so the callback may itself start
        // another collection.
        if (_environment.finished) _environment.finished(folder, {});
        return;
    }

    const std::vector<std::string> sessionLogs = listRegularFiles(_environment.logFolder, isSessionLogName);
    const std::vector<std::string> crashReports = listRegularFiles(_environment.crashFolder, isCrashReportName);
    // Only the newest session log is asked which hub it belongs to; without session logs the
    // address is "".
    const std::string parsedIp = sessionLogs.empty() ? std::string() : parseHubIpFromLogAtPath(sessionLogs.front());

    std::optional<std::string> hubIp;
    if (_environment.selectedHubIp) hubIp = _environment.selectedHubIp();
    // An empty address counts as no selection, so the fallback below still gets its turn.
    if (hubIp && hubIp->empty()) hubIp.reset();
    // An address read from a log is contacted only if discovery lists it at this moment. The
    // selected hub needs no such match.
    if (!hubIp && !parsedIp.empty() && _environment.discoveredHubIps) {
        const std::vector<std::string> known = _environment.discoveredHubIps();
        if (std::find(known.begin(), known.end(), parsedIp) != known.end()) hubIp = parsedIp;
    }
    // Choosing whom to ask and choosing which logs to take are separate. If the newest log names
    // hub A and discovery does not know A, nothing is fetched, but the session logs are still
    // limited to A.
    std::optional<std::string> filterIp = hubIp;
    if (!filterIp && !parsedIp.empty()) filterIp = parsedIp;

    std::vector<std::string> files;
    std::string downloadFolder;
    if (hubIp) {
        downloadFolder = makeDownloadFolder();
        if (!downloadFolder.empty()) {
            // The hub's archive goes first in the list, so it keeps its name if a local file is
            // called the same. A failed fetch only leaves it out.
            const std::string hubLog = fetchHubLog(*hubIp, downloadFolder);
            if (!hubLog.empty()) files.push_back(hubLog);
        }
    }
    for (const std::string& path : chooseSessionLogs(sessionLogs, filterIp, parseHubIpFromLogAtPath))
        files.push_back(path);
    // Crash reports are not filtered by hub.
    for (std::size_t i = 0; i < crashReports.size() && i < kMaxLogsOfEachKind; ++i) files.push_back(crashReports[i]);

    std::vector<std::string> copied;
    // A file that cannot be copied is passed over, and the list handed to finished names only what
    // arrived.
    for (const std::string& path : files)
        if (copyIntoFolder(path, folder)) copied.push_back(baseName(path));
    // Must follow the copying, because the archive is still in this folder until then.
    removeDownloadFolder(downloadFolder);
    // Where no file manager shows the folder, the user is told where it is.
    _environment.reveal(folder, [tell = _environment.tell, folder](bool shown) {
        // The answer may come after collect has returned, so the lambda owns copies of tell and
        // folder and does not use the collector.
        if (shown) return;
        tlog("[SettingsViewController logsAction] No file manager shows the logs: they are in %s", folder.c_str());
        if (tell) tell(resources::localizedFormat("MESSAGEBOX_LOGSCOLLECTED", {folder}));
    });

    {
        std::lock_guard lock(_logsCondition);
        _logsDisabled = false;
    }
    if (_environment.finished) _environment.finished(folder, copied);
}

// Callers hold _logsCondition. It also turns false once a result is stored, so the first outcome
// of a request stands and later ones are ignored.
bool LogCollector::isCurrent(std::uint64_t generation) const
{
    return generation == _generation && !_logCallTerminated;
}

std::string LogCollector::fetchHubLog(const std::string& hubIp, const std::string& downloadFolder)
{
    // Held from the reset of the fields until wait_for releases it, so no callback sees half-reset
    // state and no wake-up comes before the wait.
    std::unique_lock lock(_logsCondition);
    _logCallTerminated = false;
    _logReady = false;
    _logPath.clear();
    _logIP = hubIp;
    _downloadFolder = downloadFolder;
    const std::uint64_t generation = ++_generation;

    std::weak_ptr<LogCollector> weak = weak_from_this();
    dispatch::mainQueue().async([weak, generation, hubIp] {
        auto self = weak.lock();
        if (!self) return;
        wamp::WampClientDelegate delegate;
        delegate.sessionEstablished = [weak, generation](wamp::WampClient& client) {
            if (auto me = weak.lock()) me->sessionEstablished(generation, client);
        };
        // A closed log session needs nothing: the wait below bounds the collection.
        delegate.sessionClosed = [](wamp::WampClient&, int, const std::string&, const nlohmann::json&) {};
        wamp::WampClientPtr client = self->_environment.makeWampClient(wamp::hubSessionUrl(hubIp),
                                                                       wamp::defaultSubprotocols(), "ZVR", delegate);
        {
            // The client is stored before connect because sessionEstablished compares its own
            // client with _wamp and ignores a stranger.
            std::lock_guard lock(self->_logsCondition);
            if (!self->isCurrent(generation)) return;  // the collection gave up already
            self->_wamp = client;
        }
        client->connect();
    });

    const auto wait = std::chrono::duration<double>(timeouts().hubLogWait);
    // The flag decides, not the wake-up: a condition variable can wake without a notification, and
    // then the loop waits again.
    while (!_logCallTerminated) {
        if (_logsWake.wait_for(lock, wait) == std::cv_status::timeout) break;
    }
    // Also right after a timeout: if the result was stored just before the lock was taken back, it
    // is still used.
    const std::string path = _logCallTerminated && _logReady ? _logPath : std::string();
    if (!_logCallTerminated) {
        // The hub did not answer in time. Its session is closed now and whatever it still sends
        // is dropped; left open, its late archive would land in the next collection.
        tlog("[SettingsViewController logsAction] No answer from the hub; going on without its log");
        // From here on, callbacks of this request fail isCurrent: if it was number 3, the counter
        // is now 4.
        ++_generation;
        wamp::WampClientPtr stale = std::move(_wamp);
        _wamp.reset();
        // Session and download live on the main queue, so they are ended there. The task owns the
        // session through stale, and aborting the download leads to its finished handler, which
        // cleans up.
        dispatch::mainQueue().async([weak, stale] {
            if (stale) stale->disconnect();
            auto self = weak.lock();
            if (self && self->_download) self->_download->abort();
        });
    }
    _downloadFolder.clear();
    return path;
}

void LogCollector::sessionEstablished(std::uint64_t generation, wamp::WampClient& client)
{
    tlog("[SettingsViewController sessionEstablished] Log session opened");
    {
        std::lock_guard lock(_logsCondition);
        if (!isCurrent(generation) || _wamp.get() != &client) return;
    }
    std::weak_ptr<LogCollector> weak = weak_from_this();
    // Subscribing goes before the call, so that an address published right after the hub accepts
    // the request is not missed.
    client.subscribe(
        kLogsReadyTopic,
        [weak, generation](const wamp::Event& event) {
            if (auto self = weak.lock()) self->logsReady(generation, event);
        },
        [](bool, const std::string&) {});
    client.call(kCollectLogsProcedure, nlohmann::json::array(), [weak, generation](const wamp::CallResult& result) {
        if (auto self = weak.lock()) self->collectLogsReplied(generation, result);
    });
}

void LogCollector::collectLogsReplied(std::uint64_t generation, const wamp::CallResult& result)
{
    {
        std::lock_guard lock(_logsCondition);
        if (!isCurrent(generation)) return;
    }
    // Only a non-zero integer as the first result means an archive will come: 1 keeps waiting,
    // while 0, an empty list, a string or a failed call ends the request. The type is checked
    // first because get would throw on a wrong one.
    const bool willPublish = result.ok && !result.args.empty() && result.args[0].is_number_integer() &&
                             result.args[0].get<std::int64_t>() != 0;
    if (willPublish) return;  // the archive's address follows on the topic
    tlog("[SettingsViewController collectLogs] The hub has no log to give");
    terminateHubSide(generation, {});
}

void LogCollector::logsReady(std::uint64_t generation, const wamp::Event& event)
{
    std::string hubIp, folder;
    {
        std::lock_guard lock(_logsCondition);
        // A download already running makes a repeated event a no-op.
        if (!isCurrent(generation) || _download) return;
        hubIp = _logIP;
        folder = _downloadFolder;
    }
    std::string urlTemplate;
    if (!event.args.empty()) {
        const nlohmann::json& payload = event.args[0];
        // The address is accepted as raw bytes or as a string. Another type leaves it empty and
        // goes through the same check below.
        if (payload.is_binary()) urlTemplate.assign(payload.get_binary().begin(), payload.get_binary().end());
        else if (payload.is_string()) urlTemplate = payload.get<std::string>();
    }
    const LogArchiveSource source = logArchiveSource(urlTemplate, hubIp);
    if (source.url.empty()) {
        tlog("[SettingsViewController logsReady] Refused the hub's log address: %s", source.refusal.c_str());
        // Ending the request with an empty path wakes the collection now instead of letting it sit
        // out the full wait.
        terminateHubSide(generation, {});
        return;
    }

    const std::string finalPath = folder + "/" + source.fileName;
    // The data is written under a temporary name and renamed after all checks pass, so the final
    // name never stands for a partial download.
    const std::string partPath = finalPath + ".part";
    const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        terminateHubSide(generation, {});
        return;
    }

    const wamp::HubTrust trust = _environment.trust();
    QNetworkRequest request{QUrl(QString::fromStdString(source.url))};
    // Redirects are not followed, so the data comes from the checked address or not at all; a
    // redirect answer fails the status check for 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // hubLogWait is in seconds and Qt expects milliseconds: 2.5 becomes 2500.
    request.setTransferTimeout(static_cast<int>(timeouts().hubLogWait * 1000));
    request.setSslConfiguration(wamp::hubSslConfiguration(trust));

    auto* manager = new QNetworkAccessManager();
    QNetworkReply* reply = manager->get(request);
    {
        std::lock_guard lock(_logsCondition);
        // Kept so that a timeout in fetchHubLog can abort the transfer, and so that logsReady sees
        // one is running.
        _download = reply;
    }
    const QList<QSslCertificate> pinned = trust.pinned;
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, trust](const QList<QSslError>& errors) {
        reply->ignoreSslErrors(wamp::pardonableErrors(errors, reply->sslConfiguration().peerCertificateChain(), trust));
    });
    // The archive goes to the file as it comes, never past the cap.
    auto received = std::make_shared<std::int64_t>(0);
    // The counters and flags are shared pointers because the handlers use them together after
    // logsReady has returned.
    auto tooLarge = std::make_shared<bool>(false);
    const std::int64_t cap = _environment.maxArchiveBytes;
    auto failed = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, tooLarge] {
        // A declared length over the cap ends the transfer early. The header may be absent, so the
        // bytes are counted as they arrive as well.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, fd, cap, received, tooLarge, failed] {
        const QByteArray chunk = reply->readAll();
        *received += chunk.size();
        // Checked before writing: with a cap of 100, 90 bytes received and a chunk of 20, the sum
        // of 110 aborts and the file stays at 90. The return matters, since aborting leads to the
        // finished handler, which closes fd.
        if (*received > cap) {
            *tooLarge = true;
            reply->abort();
            return;
        }
        if (!*failed && !writeAll(fd, chunk.constData(), static_cast<std::size_t>(chunk.size()))) {
            *failed = true;
            reply->abort();
        }
    });
    std::weak_ptr<LogCollector> weak = weak_from_this();
    const QString host = QUrl(QString::fromStdString(source.url)).host();
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [weak, generation, reply, manager, fd, partPath, finalPath, host, pinned, tooLarge, failed] {
                         const bool closed = ::close(fd) == 0;
                         // Each condition must hold: the file closed without error, no cap or
                         // write failure, no network error, status 200, and a peer certificate
                         // accepted for this host.
                         bool ok = closed && !*tooLarge && !*failed && reply->error() == QNetworkReply::NoError &&
                                   reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
                                   wamp::hubCertificateAccepted(reply->sslConfiguration().peerCertificate(), host, pinned);
                         if (!ok)
                             tlog("[SettingsViewController logsReady] The hub's log was not downloaded%s",
                                  *tooLarge ? ": too large" : "");
                         if (ok) ok = ::rename(partPath.c_str(), finalPath.c_str()) == 0;
                         if (!ok) ::unlink(partPath.c_str());
                         // deleteLater, because this handler is running inside a signal of the
                         // reply, which must not be destroyed yet.
                         reply->deleteLater();
                         manager->deleteLater();
                         auto self = weak.lock();
                         if (!self) return;
                         bool current;
                         {
                             std::lock_guard lock(self->_logsCondition);
                             // Cleared only if it still points to this reply, so another
                             // download's pointer is left alone.
                             if (self->_download == reply) self->_download = nullptr;
                             current = self->isCurrent(generation);
                         }
                         // collect may have removed the folder already or still be doing so; rmdir
                         // succeeds only on an empty folder, and its failure does not matter here.
                         if (!current) {
                             // A collection that gave up: nothing of this download stays.
                             if (ok) ::unlink(finalPath.c_str());
                             ::rmdir(finalPath.substr(0, finalPath.rfind('/')).c_str());
                             return;
                         }
                         self->terminateHubSide(generation, ok ? finalPath : std::string());
                     });
}

// Every outcome other than a timeout ends here; an empty path means there is no archive. A second
// call for the same request returns at the isCurrent check.
void LogCollector::terminateHubSide(std::uint64_t generation, const std::string& logPath)
{
    wamp::WampClientPtr session;
    {
        std::lock_guard lock(_logsCondition);
        if (!isCurrent(generation)) return;
        _logPath = logPath;
        _logReady = !logPath.empty();
        _logCallTerminated = true;
        // The session is moved out under the lock but disconnected after it is released, so a
        // callback run by disconnect can take _logsCondition without blocking.
        session = std::move(_wamp);
        _wamp.reset();
        _logsWake.notify_all();
    }
    if (session) session->disconnect();
}

}  // namespace tessura::ui
